#include "central/CentralServer.h"
#include "server/Http.h"
#include "server/Soap.h"
#include "support/Memory.h"
#include "support/RawHttpServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <barrier>
#include <chrono>
#include <fstream>
#include <sstream>

extern char** environ;

using testing_support::connectLoopback;
using testing_support::receiveAll;
using testing_support::sendAll;
using testing_support::TestDatabase;

namespace {

using testing_support::kMiB;
using testing_support::resetPeakMemory;
using testing_support::statusBytes;

const std::string kSoapPath = "/soap/IServidorOffLine";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string testaConexao() {
    return server::encodeRequest(server::operation("FTestaConexao"), {},
                                 server::kInterfaceNamespace);
}

std::string metadataRequest(const std::vector<std::string>& tables) {
    return server::encodeRequest(server::operation("FRetornaMetaDadosTabelas"),
                                 {server::toSoap(server::TListaTabelas(tables))},
                                 server::kInterfaceNamespace);
}

// The head of a POST to the SOAP endpoint; `extra` adds header lines.
std::string postHead(const std::string& extra) {
    return "POST " + kSoapPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
           extra + "\r\n";
}

std::string post(const std::string& body) {
    return postHead("Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n") +
           body;
}

// build/servidor-central over a database, its log thrown away.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& database) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string binary = PAINEL_BUILD_DIR "/servidor-central";
        std::string portArg = "--porta", zero = "0", dbArg = "--banco", db = database;
        char* argv[] = {binary.data(), portArg.data(), zero.data(),
                        dbArg.data(),  db.data(),      nullptr};
        const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + binary);
        }
        // The first line names the description: http://127.0.0.1:PORT/wsdl/...
        const std::string line = firstLine(out[0]);
        ::close(out[0]); // it prints nothing more
        const auto colon = line.find(':', 5);
        port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        if (port_ <= 0)
            throw std::runtime_error("servidor-central did not start: " + line);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Sends `signal` and waits for the end: the seconds it took and the wait
    // status, or -1 when it still ran after five seconds (it is killed then).
    double stop(int signal, int& status) {
        const auto start = std::chrono::steady_clock::now();
        ::kill(pid_, signal);
        while (secondsSince(start) < 5) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return secondsSince(start);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

private:
    static std::string firstLine(int fd) {
        std::string line;
        const auto start = std::chrono::steady_clock::now();
        char c = 0;
        while (c != '\n' && secondsSince(start) < 10) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && ::read(fd, &c, 1) != 1)
                break;
            if (p.revents & POLLIN)
                line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace

// SIGTERM or SIGINT ends the process within a second whatever it is doing,
// with status 0 and the database released: the next process opens it at
// once. The database client installs handlers of its own when it first
// attaches, which once left the server spinning after a metadata request, so
// that state is tried several times.
TEST(CentralServerProcess, StopsAtOnceOnASignalInEveryState) {
    TestDatabase database;
    database.connection().close(); // the server's process must be the only one with it
    enum State { Idle, HalfSent, AfterMetadata };
    struct Case {
        const char* name;
        State state;
        int signal;
    };
    const Case cases[] = {
        {"idle, just started", Idle, SIGTERM},
        {"a request half sent", HalfSent, SIGTERM},
        {"after a metadata request, connection kept", AfterMetadata, SIGTERM},
        {"after a metadata request, connection kept (again)", AfterMetadata, SIGTERM},
        {"after a metadata request, connection kept (once more)", AfterMetadata, SIGTERM},
        {"after a metadata request, SIGINT", AfterMetadata, SIGINT},
        {"a request half sent, SIGINT", HalfSent, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess process(database.path());
        server::HttpConnection keptOpen;
        int halfSent = -1;
        if (c.state == HalfSent) {
            halfSent = connectLoopback(process.port());
            ASSERT_TRUE(sendAll(halfSent, postHead("Content-Length: 1000\r\n") + "<SOAP-ENV:"));
        } else if (c.state == AfterMetadata) {
            const std::string answer =
                keptOpen.post(process.url(kSoapPath), "urn:x#FRetornaMetaDadosTabelas",
                              metadataRequest({"FILIAIS"}), {});
            const auto tables = server::metaDadosTabelasFrom(
                server::decodeResponse(server::operation("FRetornaMetaDadosTabelas"), answer));
            ASSERT_EQ(tables.size(), 1u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // sitting idle
        int status = 0;
        const double seconds = process.stop(c.signal, status);
        if (halfSent >= 0)
            ::close(halfSent);
        ASSERT_GE(seconds, 0) << "still running five seconds after the signal";
        EXPECT_LT(seconds, 1.0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        db::Connection next;
        next.setSettings(database.connection().settings());
        EXPECT_EQ(next.query("select count(*) from Filiais").rows.size(), 1u);
    }
}

// Stopped right after it starts (its listener may not have begun yet), or
// with a client connected and silent, the server stops and frees its port;
// a hang here is the fault.
TEST(CentralServer, StopsWhetherOrNotItsListenerHasBegun) {
    TestDatabase database;
    for (const bool withClient : {false, true})
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(std::string(withClient ? "with a client, " : "") + "round " +
                         std::to_string(round + 1));
            int port = 0;
            int fd = -1;
            {
                central::CentralServer central({database.path(), "", "", false});
                port = central.start();
                if (withClient)
                    fd = connectLoopback(port);
            }
            if (fd >= 0)
                ::close(fd);
            central::CentralServer again({database.path(), "", "", false});
            EXPECT_EQ(again.start(port), port);
        }
}

// A burst of simultaneous clients is queued by the system, not refused:
// every one of 200 gets its answer, burst after burst.
TEST(CentralServer, ABurstOf200ConnectionsIsAnsweredWhole) {
    TestDatabase database;
    central::CentralServer central({database.path(), "", "", false});
    central.start();
    const std::string request = post(testaConexao());
    constexpr int clients = 200;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("burst " + std::to_string(round + 1));
        std::atomic<int> answered{0};
        std::barrier together(clients);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&] {
                together.arrive_and_wait();
                const int fd = connectLoopback(central.port());
                if (fd < 0)
                    return;
                const std::string answer =
                    sendAll(fd, request) ? receiveAll(fd, 30) : std::string();
                ::close(fd);
                if (answer.rfind("HTTP/1.1 200", 0) == 0 &&
                    answer.find("FTestaConexaoResponse") != std::string::npos)
                    ++answered;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(answered, clients);
    }
}

// A body over 64 MiB is answered 413 at once, without waiting for the rest of
// it, whether its length is announced or it comes in chunks; the server
// answers the next client as usual.
TEST(CentralServer, OversizedBodiesAreRefusedUnread) {
    TestDatabase database;
    central::CentralServer central({database.path(), "", "", false});
    central.start();
    struct Case {
        const char* name;
        std::string head;
        bool chunked;
    };
    const Case cases[] = {
        {"announced 70 MiB", postHead("Content-Length: " + std::to_string(70 * kMiB) + "\r\n"),
         false},
        {"chunks without end", postHead("Transfer-Encoding: chunked\r\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectLoopback(central.port());
        ASSERT_GE(fd, 0);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(sendAll(fd, c.head));
        std::atomic<bool> done{false};
        std::thread sender([&] {
            const std::string piece(64 * 1024, '<');
            std::ostringstream chunk;
            chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
            // A little of the body, or chunks until the server stops reading.
            do
                if (!sendAll(fd, c.chunked ? chunk.str() : piece))
                    break;
            while (c.chunked && !done);
        });
        const std::string answer = receiveAll(fd, 10);
        done = true;
        ::shutdown(fd, SHUT_RDWR);
        sender.join();
        ::close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
        EXPECT_LT(secondsSince(start), 4.0); // not the 5-second read time-out
    }
    server::HttpConnection next;
    EXPECT_NE(next.post("http://127.0.0.1:" + std::to_string(central.port()) + kSoapPath,
                        "urn:x#FTestaConexao", testaConexao(), {})
                  .find("FTestaConexaoResponse"),
              std::string::npos);
}

// Eight simultaneous 50 MB bodies (under the limit) are all answered, but only
// a few are held at once: the process never holds much more than two of the
// largest bodies, each about twice its size while decoded.
TEST(CentralServer, LargeBodiesShareABoundedAmountOfMemory) {
    TestDatabase database;
    central::CentralServer central({database.path(), "", "", false});
    central.start();
    const std::size_t before = statusBytes("VmRSS");
    const bool peakKept = resetPeakMemory();
    const std::size_t size = 50 * 1000 * 1000;
    const std::string piece(kMiB, 'x');
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            const int fd = connectLoopback(central.port());
            if (fd < 0)
                return;
            bool sent = sendAll(fd, postHead("Connection: close\r\nContent-Length: " +
                                             std::to_string(size) + "\r\n"));
            for (std::size_t at = 0; sent && at < size; at += piece.size())
                sent = sendAll(fd, piece.substr(0, std::min(piece.size(), size - at)));
            const std::string answer = sent ? receiveAll(fd, 60) : std::string();
            ::close(fd);
            // Not SOAP at all: the client's fault.
            if (answer.rfind("HTTP/1.1 500", 0) == 0 &&
                answer.find("<faultcode>SOAP-ENV:Client</faultcode>") != std::string::npos)
                ++answered;
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered, 8);
    const std::size_t peak = statusBytes("VmHWM");
    if (peakKept && before && peak) {
        const std::size_t grew = peak - std::min(peak, before);
        EXPECT_LT(grew, 4 * server::kLargestResponse + 64 * kMiB)
            << "grew " << grew / kMiB << " MiB";
    }
}

// Requests sent back to back on one connection are each answered in turn,
// without waiting for more from the client.
TEST(CentralServer, RequestsSentTogetherAreAnsweredInTurn) {
    TestDatabase database;
    central::CentralServer central({database.path(), "", "", false});
    central.start();
    const std::string body = testaConexao();
    const std::string keepAlive =
        postHead("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
    const int fd = connectLoopback(central.port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendAll(fd, keepAlive + keepAlive + post(body)));
    const std::string answers = receiveAll(fd, 10);
    ::close(fd);
    std::size_t count = 0;
    for (auto at = answers.find("HTTP/1.1 200"); at != std::string::npos;
         at = answers.find("HTTP/1.1 200", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_LT(secondsSince(start), 3.0); // not a keep-alive wait
}

// A connection that sends nothing, or stops in the middle of a request, is
// dropped after the 5-second read time-out; even when such connections
// outnumber the workers, another client waits no longer than that.
TEST(CentralServer, IdleAndHalfSentConnectionsAreDropped) {
    TestDatabase database;
    central::CentralServer central({database.path(), "", "", false});
    central.start();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(connectLoopback(central.port()));
    const int halfSent = connectLoopback(central.port());
    ASSERT_TRUE(sendAll(halfSent, postHead("Content-Length: 1000\r\n") + "<SOAP-ENV:"));
    server::HttpConnection other;
    EXPECT_NE(other
                  .post("http://127.0.0.1:" + std::to_string(central.port()) + kSoapPath,
                        "urn:x#FTestaConexao", testaConexao(), {})
                  .find("FTestaConexaoResponse"),
              std::string::npos);
    EXPECT_LT(secondsSince(start), 9.0); // about one read time-out
    // Both wait a read time-out for a worker, then one more: about 10 seconds.
    const std::string refused = receiveAll(halfSent, 15);
    EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 200);
    pollfd p{idle.back(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char byte;
    EXPECT_EQ(::recv(idle.back(), &byte, 1, 0), 0); // closed without a word
    EXPECT_LT(secondsSince(start), 15.0);
    for (int fd : idle)
        ::close(fd);
    ::close(halfSent);
}

// The log shows each answer's real status, and a request that cannot be read
// is the client's fault.
TEST(CentralServer, LogsRealStatusesAndBlamesUnreadableRequests) {
    TestDatabase database;
    central::CentralServer central({database.path(), "", "", true});
    central.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(central.port()) + kSoapPath;
    testing::internal::CaptureStderr();
    server::HttpConnection connection;
    connection.post(url, "urn:x#FTestaConexao", testaConexao(), {});
    for (const std::string body : {"", "not xml", "<x/>",
                                   "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://"
                                   "schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><Nada/>"
                                   "</SOAP-ENV:Body></SOAP-ENV:Envelope>"}) {
        const std::string answer = connection.post(url, "urn:x#", body, {});
        EXPECT_NE(answer.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << body;
        EXPECT_NE(answer.find("<faultstring>Invalid SOAP request</faultstring>"), std::string::npos)
            << body;
    }
    const int fd = connectLoopback(central.port());
    sendAll(fd, postHead("Content-Length: " + std::to_string(70 * kMiB) + "\r\n"));
    receiveAll(fd, 5);
    ::close(fd);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("servidor-central: POST " + kSoapPath + " FTestaConexao -> 200\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("servidor-central: POST " + kSoapPath + " ? -> 500\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("servidor-central: POST " + kSoapPath + " -> 413\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("-> -1"), std::string::npos) << log;
}
