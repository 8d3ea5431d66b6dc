#include "CentralServer.h"

#include "db/Statements.h"
#include "platform/Error.h"
#include "server/Http.h"
#include "server/Soap.h"
#include "server/Wsdl.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace central {

using namespace server;
namespace {

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(table[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6)
        out.push_back(table[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4)
        out.push_back('=');
    return out;
}

// Request bodies are bounded like responses.
constexpr std::size_t kLargestRequest = kLargestResponse;
// A client that sends nothing for this long, between requests or in the
// middle of one, is dropped.
constexpr time_t kReadTimeoutSeconds = 5;
// Each open connection holds a worker until it ends (at most the read
// time-out once idle); this many leave room for a crowd of idle clients.
constexpr std::size_t kWorkers = 32;

// Request bodies being read and decoded at once share this many bytes (a
// body costs about twice its size while it is decoded), so a crowd of large
// requests cannot take the machine's memory. One that finds no room waits at
// most the read time-out and is then turned away with 503; bodies under
// kSmallBody never wait.
constexpr std::size_t kBodyBudget = 2 * kLargestRequest;
constexpr std::size_t kSmallBody = 1024 * 1024;

class BodyBudget {
public:
    // Holds `bytes` of the budget until it dies.
    class Share {
    public:
        explicit Share(BodyBudget& budget) : budget_(budget) {}
        ~Share() {
            if (bytes_)
                budget_.give(bytes_);
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        bool take(std::size_t bytes) {
            if (bytes < kSmallBody)
                return true;
            if (!budget_.take(bytes))
                return false;
            bytes_ = bytes;
            return true;
        }

    private:
        BodyBudget& budget_;
        std::size_t bytes_ = 0;
    };

    // Wakes every waiter; nothing more is granted until open() again.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }

private:
    bool take(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(kReadTimeoutSeconds),
                          [&] { return closed_ || free_ >= bytes; });
        if (closed_ || free_ < bytes)
            return false;
        free_ -= bytes;
        return true;
    }
    void give(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        free_ += bytes;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t free_ = kBodyBudget;
    bool closed_ = false;
};

// cpp-httplib's Server reads, routes and answers each request, but the
// connections are served here, with its time-outs: so that stop() can cut
// every open connection at once (an idle keep-alive client or a half-sent
// request would otherwise hold stop() for the whole time-out), and so that a
// connection whose body was refused unread ends after its answer.
// Waits up to `ms` for `events` on `fd`; true when they came.
bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int n;
    do
        n = ::poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

class HttpServer : public httplib::Server {
public:
    // The library listens with a backlog of 5, too short for a burst of
    // clients; listening again on the same socket widens it.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

    // From now on no connection is served; those open are cut.
    void cutConnections() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }

    // Ends the listening loop, whether or not it has begun: the loop runs
    // only while the listening socket is there. (The library's own stop()
    // does nothing before the loop has started.)
    void closeListener() {
        const int fd = svr_sock_.exchange(INVALID_SOCKET);
        if (fd != INVALID_SOCKET) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    void allowConnections() {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }

    // Set by a handler that answers before reading the body: the rest of the
    // body is never read, so the connection ends with that answer.
    static inline thread_local bool bodyLeftUnread = false;

private:
    class SocketStream final : public httplib::Stream {
    public:
        SocketStream(int fd, const HttpServer& server) : fd_(fd), server_(server) {}
        bool is_readable() const override {
            return begin_ < end_ ||
                   waitFor(fd_, POLLIN,
                           milliseconds(server_.read_timeout_sec_, server_.read_timeout_usec_));
        }
        bool is_writable() const override {
            return waitFor(fd_, POLLOUT,
                           milliseconds(server_.write_timeout_sec_, server_.write_timeout_usec_));
        }
        // Request lines are read a byte at a time: they come from a buffer.
        ssize_t read(char* ptr, size_t size) override {
            if (begin_ == end_) {
                if (!is_readable())
                    return -1;
                ssize_t n;
                do
                    n = ::recv(fd_, buffer_, sizeof buffer_, 0);
                while (n < 0 && errno == EINTR);
                if (n <= 0)
                    return n;
                begin_ = 0;
                end_ = static_cast<std::size_t>(n);
            }
            const std::size_t n = std::min(size, end_ - begin_);
            std::memcpy(ptr, buffer_ + begin_, n);
            begin_ += n;
            return static_cast<ssize_t>(n);
        }
        ssize_t write(const char* ptr, size_t size) override {
            if (!is_writable())
                return -1;
            ssize_t n;
            do
                n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
            return n;
        }
        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            address(::getpeername, ip, port);
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            address(::getsockname, ip, port);
        }
        ::socket_t socket() const override { return fd_; }
        // Bytes of a next request already read (a client may send several at once).
        bool buffered() const { return begin_ < end_; }

    private:
        static int milliseconds(time_t seconds, time_t microseconds) {
            return static_cast<int>(seconds * 1000 + microseconds / 1000);
        }
        void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            char text[INET6_ADDRSTRLEN] = "";
            if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.ss_family == AF_INET) {
                const auto& in = reinterpret_cast<const sockaddr_in&>(a);
                ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
                port = ntohs(in.sin_port);
            }
            ip = text;
        }

        int fd_;
        const HttpServer& server_;
        char buffer_[4096];
        std::size_t begin_ = 0, end_ = 0;
    };

    bool process_and_close_socket(::socket_t fd) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return false;
            }
            open_.insert(fd);
        }
        const bool served = serve(fd);
        {
            std::lock_guard lock(mutex_);
            open_.erase(fd); // before the number can be reused
        }
        ::close(fd);
        return served;
    }

    bool serve(int fd) {
        SocketStream stream(fd, *this);
        bool served = false;
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!stream.buffered() &&
                !waitFor(fd, POLLIN, static_cast<int>(keep_alive_timeout_sec_ * 1000)))
                break; // an idle connection ends after the keep-alive time
            bool closed = false;
            bodyLeftUnread = false;
            served = process_request(stream, left == 1, closed, nullptr);
            if (bodyLeftUnread) {
                lingeringClose(fd);
                break;
            }
            if (!served || closed)
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
        return served;
    }

    // Closing a socket with unread data resets the connection, which can
    // destroy the answer before the client reads it: the client is told
    // first that nothing more comes, and what it still sends is discarded
    // for a moment.
    void lingeringClose(int fd) {
        ::shutdown(fd, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        char discard[16384];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitFor(fd, POLLIN, static_cast<int>(left.count())) ||
                ::recv(fd, discard, sizeof discard, 0) <= 0)
                return;
        }
    }

    std::mutex mutex_;
    std::set<int> open_;
    bool stopping_ = false;
};

} // namespace

struct CentralServer::Impl {
    Options options;
    HttpServer http;
    std::thread thread;
    BodyBudget budget;
    std::mutex dbMutex;
    db::Connection connection;
    int port = 0;

    SoapValue metadata(const std::vector<std::string>& tables) {
        TColMetaDadosTabelas out;
        std::lock_guard lock(dbMutex);
        for (const std::string& name : tables) {
            const db::Result r = connection.query(db::sql::SqlTabelas, {{"NomeTabela", name}});
            if (r.rows.empty())
                continue; // a table it lacks is left out
            auto t = std::make_shared<TMetaDadosTabela>();
            t->NomeTabela = name;
            for (const auto& row : r.rows) {
                std::vector<std::string> entry;
                for (const auto& v : row)
                    entry.push_back(v.toText()); // as the statement returns it, blanks included
                t->ColecaoMetadadosCampos.push_back(std::move(entry));
            }
            out.push_back(std::move(t));
        }
        return toSoap(out);
    }

    void log(const httplib::Request& req, const std::string& name, int status) const {
        if (options.log)
            std::fprintf(stderr, "servidor-central: %s %s %s-> %d\n", req.method.c_str(),
                         req.path.c_str(), name.empty() ? "" : (name + " ").c_str(), status);
    }

    // Reads the request body while it stays within kLargestRequest and its
    // share of the budget. A larger one is answered 413 at once, before any of
    // it is read when its length is announced; the rest of it is never read.
    bool receive(const httplib::Request& req, const httplib::ContentReader& reader,
                 BodyBudget::Share& share, std::string& body, httplib::Response& res) {
        bool tooLarge = false;
        const bool announced = req.has_header("Content-Length");
        std::size_t expected = kLargestRequest; // unknown length: the most it may take
        if (announced) {
            const auto length = req.get_header_value<std::uint64_t>("Content-Length");
            tooLarge = length > kLargestRequest;
            if (!tooLarge)
                expected = static_cast<std::size_t>(length);
        }
        if (!tooLarge && !share.take(expected)) {
            HttpServer::bodyLeftUnread = true;
            res.status = 503;
            res.set_header("Connection", "close");
            res.set_header("Retry-After", "1");
            log(req, "", res.status);
            return false;
        }
        if (!tooLarge && announced)
            body.reserve(expected); // never doubles while it arrives
        const bool complete = !tooLarge && reader([&](const char* data, std::size_t n) {
            tooLarge = n > kLargestRequest - body.size();
            if (!tooLarge)
                body.append(data, n);
            return !tooLarge;
        });
        if (complete)
            return true;
        HttpServer::bodyLeftUnread = true;
        if (tooLarge) {
            res.status = 413;
            res.set_header("Connection", "close");
        } // otherwise the library answers the broken or stalled body with 400
        log(req, "", res.status);
        return false;
    }

    void fault(httplib::Response& res, const char* code, const std::string& text) {
        res.status = 500;
        res.set_content(encodeFault(code, text), "text/xml; charset=utf-8");
    }

    void answer(const httplib::Request& req, const std::string& body, httplib::Response& res) {
        std::vector<SoapValue> args;
        const Operation* op = nullptr;
        try {
            op = &decodeRequest(body, args);
        } catch (const platform::Error&) {
            fault(res, "SOAP-ENV:Client", "Invalid SOAP request"); // what it sent cannot be read
            log(req, "?", res.status);
            return;
        } catch (const std::exception& e) {
            fault(res, "SOAP-ENV:Server", e.what());
            log(req, "?", res.status);
            return;
        }
        try {
            SoapValue result;
            if (op->name == "FTestaConexao")
                result = true;
            else if (op->name == "FRetornaMetaDadosTabelas")
                result = metadata(stringsFrom(args.at(0)));
            else
                throw platform::Error("Operação " + op->name +
                                      " não é atendida por este servidor central.");
            res.status = 200;
            res.set_content(encodeResponse(*op, result, kInterfaceNamespace),
                            "text/xml; charset=utf-8");
        } catch (const std::exception& e) {
            fault(res, "SOAP-ENV:Server", e.what());
        }
        log(req, op->name, res.status);
    }

    bool authorized(const httplib::Request& req, httplib::Response& res) {
        if (options.user.empty())
            return true;
        const std::string expected = "Basic " + base64(options.user + ":" + options.password);
        if (req.get_header_value("Authorization") == expected)
            return true;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"servidor-central\"");
        log(req, "", res.status);
        return false;
    }
};

CentralServer::CentralServer(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    d->connection.setSettings({d->options.database, "SYSDBA", "masterkey"});
    d->http.set_read_timeout(kReadTimeoutSeconds);
    d->http.set_keep_alive_timeout(kReadTimeoutSeconds);
    d->http.set_payload_max_length(kLargestRequest); // bodies of other requests
    d->http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    d->http.Get("/wsdl/IServidorOffLine",
                [this](const httplib::Request& req, httplib::Response& res) {
                    if (!d->authorized(req, res))
                        return;
                    res.status = 200;
                    res.set_content(describeService("http://127.0.0.1:" + std::to_string(d->port) +
                                                    "/soap/IServidorOffLine"),
                                    "text/xml; charset=utf-8");
                    d->log(req, "", res.status);
                });
    d->http.Post("/soap/IServidorOffLine",
                 [this](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
                     BodyBudget::Share share(d->budget); // until the answer is made
                     std::string body;
                     if (d->receive(req, reader, share, body, res) && d->authorized(req, res))
                         d->answer(req, body, res);
                 });
}

CentralServer::~CentralServer() {
    stop();
}

int CentralServer::start(int port) {
    d->port = port == 0 ? d->http.bind_to_any_port("127.0.0.1")
                        : (d->http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (d->port <= 0)
        throw platform::Error("não foi possível abrir a porta " + std::to_string(port));
    d->http.widenBacklog();
    d->http.allowConnections();
    d->budget.open();
    d->thread = std::thread([this] { d->http.listen_after_bind(); });
    return d->port;
}

void CentralServer::stop() {
    if (!d->thread.joinable())
        return;
    d->http.cutConnections();
    d->budget.close();
    d->http.closeListener();
    d->thread.join();
    std::lock_guard lock(d->dbMutex);
    d->connection.close(); // the database is free for other processes at once
}

int CentralServer::port() const {
    return d->port;
}

std::string CentralServer::descriptionUrl() const {
    return "http://127.0.0.1:" + std::to_string(d->port) + "/wsdl/IServidorOffLine";
}

} // namespace central
