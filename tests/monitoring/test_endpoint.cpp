// The status endpoint against hostile clients with real sockets, a reading
// that hangs, and the exporters' web configuration against a real curl.
#include "monitoring/StatusEndpoint.h"
#include "monitoring/WebConfig.h"
#include "platform/Error.h"
#include "support/Failure.h"
#include "support/RawHttpServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <crypt.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using testing_support::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A socket from `source` (127.0.0.1 is the attacker, 127.0.0.2 the
// monitoring server) to the endpoint, or -1.
int connectFrom(const char* source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to = testing_support::loopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the returned descriptor and must close it.
    return fd;
}

// One whole GET from the monitoring server's address: the answer.
std::string scrape(int port, const std::string& path = "/metrics", const std::string& extra = "") {
    const int fd = connectFrom("127.0.0.2", port);
    // An empty answer makes the callers' find() checks fail with a readable message instead of
    // reading from a bad descriptor.
    if (fd < 0)
        return "";
    // `extra` is spliced between header lines, so it must end with its own CRLF. Connection: close
    // makes the server end the stream after the answer, which lets receiveAll stop at end of
    // stream.
    testing_support::sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra +
                                     "Connection: close\r\n\r\n");
    const std::string answer = testing_support::receiveAll(fd, 30);
    ::close(fd);
    return answer;
}

// Whether the peer closed `fd` within `seconds` (bytes it sends are read
// and dropped).
bool closedWithin(int fd, double seconds) {
    // Polls in 50 ms slices until `seconds` pass. A recv of 0 (orderly close) or below 0 (error
    // such as a reset) counts as closed. Data is read and thrown away, so a server that writes an
    // error page before closing is still seen closing. With 0.05 s this makes about one poll.
    const auto start = Clock::now();
    char buf[4096];
    while (since(start) < seconds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const auto n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }
    return false;
}

// One healthy snapshot with a single machine, so a correct /metrics answer contains "painel_up 1".
monitoring::Snapshot fixedReading() {
    monitoring::Snapshot s;
    s.up = true;
    app::MachineStatus m;
    m.filial = "02";
    m.filialNome = "Campinas";
    m.maquina = "0001";
    m.toSend = 5;
    s.machines.push_back(m);
    return s;
}

// Short limits, so each bound shows within a test's time.
monitoring::EndpointLimits testLimits() {
    // Header and reading deadlines of 1 s; every other limit keeps its default. The tests below
    // rely on these: tricklers cut after about 1 s, and a hung reading answered between 0.9 s and
    // 2 s.
    monitoring::EndpointLimits l;
    l.headerSeconds = 1;
    l.readingSeconds = 1;
    return l;
}

} // namespace

TEST(StatusEndpointHostile, SlowAndIdleClientsFromOneAddressNeverSilenceAScrape) {
    monitoring::StatusEndpoint endpoint(fixedReading, 0, testLimits());
    const int port = endpoint.start("127.0.0.1", 0);
    ASSERT_NE(scrape(port).find("painel_up 1"), std::string::npos);

    // 100 idle connections and 12 that trickle a header line every 0.3 s,
    // all from one address.
    std::vector<int> idle;
    // Connections that fail are skipped, so `idle` may hold fewer than 100; the final check then
    // covers only the ones that were accepted.
    for (int i = 0; i < 100; ++i)
        if (const int fd = connectFrom("127.0.0.1", port); fd >= 0)
            idle.push_back(fd);
    std::atomic<bool> done = false;
    std::atomic<int> cut = 0;
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 12; ++i)
        tricklers.emplace_back([&] {
            const int fd = connectFrom("127.0.0.1", port);
            if (fd < 0 || !testing_support::sendAll(fd, "GET /metrics HTTP/1.1\r\n"))
                return;
            for (int n = 0; !done; ++n) {
                if (!testing_support::sendAll(fd, "X-" + std::to_string(n) + ": y\r\n")) {
                    ++cut;
                    break;
                }
                std::this_thread::sleep_for(300ms);
            }
            ::close(fd);
        });
    // Lets the tricklers connect and send their first line before the timed scrape starts.
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    const std::string answer = scrape(port);
    EXPECT_LT(since(start), 1.0) << "a scrape from another address waited on the attackers";
    EXPECT_NE(answer.find("painel_up 1"), std::string::npos) << answer;

    // Past the header deadline every trickler has been cut, however steadily
    // it kept sending; the idle ones too.
    std::this_thread::sleep_for(2500ms);
    // Stops tricklers the server never cut. Those do not count in `cut`, so the EXPECT_EQ(cut, 12)
    // below would fail.
    done = true;
    for (auto& t : tricklers)
        t.join();
    EXPECT_EQ(cut, 12);
    int open = 0;
    for (int fd : idle) {
        // 0.05 s is enough because the close should already have happened; each descriptor still
        // open counts in `open`.
        open += !closedWithin(fd, 0.05);
        ::close(fd);
    }
    EXPECT_EQ(open, 0);
}

TEST(StatusEndpointHostile, RangesAndHeaderFloodsCostLittle) {
    monitoring::StatusEndpoint endpoint(fixedReading, 60, testLimits());
    const int port = endpoint.start("127.0.0.1", 0);
    const std::string whole = scrape(port);
    ASSERT_NE(whole.find("HTTP/1.1 200"), std::string::npos);

    // Thousands of ranges: the whole small document, once.
    std::string ranges = "Range: bytes=0-";
    // Builds "bytes=0-,0-,0-,..." with 2701 ranges. The expected answer is a plain 200 with the
    // same body as the unranged scrape, not a multipart 206.
    for (int i = 0; i < 2700; ++i)
        ranges += ",0-";
    const std::string ranged = scrape(port, "/metrics", ranges + "\r\n");
    EXPECT_NE(ranged.find("HTTP/1.1 200"), std::string::npos) << ranged.substr(0, 200);
    const auto body = [](const std::string& answer) {
        // Compares only from the header/body separator onward, so header lines that may differ
        // between the two answers do not matter.
        return answer.substr(answer.find("\r\n\r\n"));
    };
    EXPECT_EQ(body(ranged), body(whole));

    // Header lines without end: refused before many of them are read.
    const int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    testing_support::sendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n");
    // Each line is 5 + 8180 + 2 = 8187 bytes, so 20000 of them would be about 164 MB. The loop
    // ends at the first failed send; finishing below 20000 shows the server closed the connection
    // before reading anywhere near that much.
    const std::string line = "X-F: " + std::string(8180, 'a') + "\r\n";
    int sent = 0;
    while (sent < 20000 && testing_support::sendAll(fd, line))
        ++sent;
    EXPECT_LT(sent, 20000);
    ::close(fd);
    // The flood must leave the endpoint serving ordinary scrapes.
    EXPECT_NE(scrape(port).find("painel_up 1"), std::string::npos);
}

TEST(StatusEndpointHostile, AHungReadingAnswersAtItsDeadlineAndLaterScrapesDoNotQueue) {
    // Shared with the reading thread, which outlives the endpoint (and this
    // test's body) until it is let go.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        std::atomic<int> started = 0;
    };
    // Held through a shared_ptr captured by value, so the reading thread keeps the gate alive
    // after the endpoint and this block are gone. `started` refers into it and stays valid while
    // `gate` lives.
    const auto gate = std::make_shared<Gate>();
    std::atomic<int>& started = gate->started;
    {
        monitoring::StatusEndpoint endpoint(
            [gate] {
                // Counts how many readings began, so the test can check that three scrapes started
                // only one.
                ++gate->started;
                std::unique_lock lock(gate->m);
                // Blocks until the test sets `release` at the end, which makes the reading hang
                // for the whole test.
                gate->cv.wait(lock, [&] { return gate->release; });
                return fixedReading();
            },
            0, testLimits());
        const int port = endpoint.start("127.0.0.1", 0);

        auto start = Clock::now();
        // /healthz must answer at once without calling the reading.
        EXPECT_NE(scrape(port, "/healthz").find("\r\n\r\nok\n"), std::string::npos);
        EXPECT_LT(since(start), 0.5) << "/healthz waited on the database";

        start = Clock::now();
        // The first /metrics waits for the 1 s reading deadline, then answers with painel_up 0 and
        // the reason tempo_esgotado; hence the 0.9 to 2.0 s bounds.
        std::string answer = scrape(port);
        EXPECT_NE(answer.find("\npainel_up 0\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\npainel_falha{motivo=\"tempo_esgotado\"} 1\n"), std::string::npos)
            << answer;
        EXPECT_GE(since(start), 0.9);
        EXPECT_LT(since(start), 2.0);

        // Still hung: the next scrapes answer at once, with one reading
        // under way.
        start = Clock::now();
        // While the first reading still hangs, later scrapes answer at once with 503 and do not
        // start a second reading, so `started` stays 1.
        answer = scrape(port, "/status.json");
        EXPECT_LT(since(start), 0.5);
        EXPECT_NE(answer.find("HTTP/1.1 503"), std::string::npos) << answer;
        EXPECT_NE(answer.find("{\"erro\":\"tempo esgotado\"}"), std::string::npos) << answer;
        EXPECT_EQ(started, 1);

        // Stopping does not wait for it.
        start = Clock::now();
        // The test expects false here, while a reading is still hung, and expects stop() to return
        // within 1 s rather than wait for that thread.
        EXPECT_FALSE(endpoint.stop());
        EXPECT_LT(since(start), 1.0);
    }
    // The reading thread outlives the endpoint and ends on its own.
    std::lock_guard lock(gate->m);
    gate->release = true;
    gate->cv.notify_all();
}

namespace {

// Certificates made with the openssl tool: an authority, a server
// certificate for 127.0.0.1 and a client certificate it signed, and a client
// certificate nobody signed.
struct Pki {
    TempDir dir;
    // Path of `name` inside this Pki's own directory.
    std::string at(const std::string& name) const { return dir.file(name); }

    Pki() {
        const std::string d = dir.path().string();
        testing_support::writeFile(
            dir.file("pki.sh"),
            "set -e\ncd " + d +
                "\nreq() { k=$1; n=$2; shift 2; openssl req -newkey rsa:2048 -nodes -keyout $k.key "
                "-subj /CN=$n \"$@\"; }"
                "\nreq ca ca -x509 -out ca.crt -days 2"
                "\nreq server 127.0.0.1 -out server.csr"
                "\nprintf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
                "\nopenssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
                "-out server.crt -days 2 -extfile san.ext"
                "\nreq client prometheus -out client.csr"
                "\nopenssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
                "-out client.crt -days 2"
                "\nreq stranger stranger -x509 -out stranger.crt -days 2\n");
        const auto r = testing_support::runProgram("sh " + dir.file("pki.sh") + " 2>&1");
        if (r.status != 0)
            throw std::runtime_error("openssl: " + r.out);
    }
};

std::string bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // "$2b$" selects bcrypt. Cost 4 is the lowest bcrypt allows, which keeps hashing fast in
    // tests.
    crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt);
    // crypt_r needs its work area zeroed before the first call.
    crypt_data data{};
    return crypt_r(password.c_str(), salt, &data);
}

struct Curl {
    // curl prints 000 when no HTTP answer came (refused TLS, wrong protocol, time-out), and atoi
    // turns that into 0.
    int code = 0; // 0: no HTTP answer
    std::string headers;
};

Curl curl(const std::string& args) {
    // -o /dev/null drops the body, -D - writes the headers to standard output, and -w appends the
    // status code after them, so the code is the text after the last newline. Example:
    // "...\r\n\r\n401" gives 401. -m 10 caps each call at 10 s.
    const auto r =
        testing_support::runProgram("curl -s -o /dev/null -D - -m 10 -w '%{http_code}' " + args);
    Curl c;
    const auto last = r.out.find_last_of('\n');
    c.code = std::atoi(r.out.substr(last == std::string::npos ? 0 : last + 1).c_str());
    c.headers = r.out;
    return c;
}

} // namespace

// Each case writes web.yml and starts a fresh endpoint, so each configuration is read on its own.
// Relative names such as server.crt are expected beside web.yml, where Pki wrote them.
TEST(WebConfig, TlsClientCertificatesBasicAuthAndHeadersAgainstCurl) {
    Pki pki;
    const std::string alice = bcrypt("segredo");
    struct Case {
        const char* name;
        std::string yaml;
        std::string args; // curl arguments before the URL
        int code;
        const char* header; // expected in the answer, when not null
    };
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const std::string verify = tls + "  client_auth_type: RequireAndVerifyClientCert\n"
                                     "  client_ca_file: ca.crt\n";
    const std::string users = "basic_auth_users:\n  alice: " + alice + "\n";
    const std::string ca = "--cacert " + pki.at("ca.crt") + " ";
    const std::string client =
        ca + "--cert " + pki.at("client.crt") + " --key " + pki.at("client.key") + " ";
    const std::string stranger =
        ca + "--cert " + pki.at("stranger.crt") + " --key " + pki.at("stranger.key") + " ";
    const Case cases[] = {
        {"TLS only", tls, ca, 200, nullptr},
        {"TLS only, certificate not trusted", tls, "", 0, nullptr},
        {"plain HTTP to a TLS endpoint", tls, "--http1.1 -k PLAIN", 0, nullptr},
        {"client certificate required, none given", verify, ca, 403, nullptr},
        {"client certificate from the authority", verify, client, 200, nullptr},
        {"client certificate nobody signed", verify, stranger, 403, nullptr},
        {"basic auth, right password", tls + users, ca + "-u alice:segredo ", 200, nullptr},
        {"basic auth, wrong password", tls + users, ca + "-u alice:errada ", 401,
         "WWW-Authenticate: Basic"},
        {"basic auth, unknown user", tls + users, ca + "-u bob:segredo ", 401, nullptr},
        {"basic auth, none given", tls + users, ca, 401, "WWW-Authenticate: Basic"},
        {"headers, over plain HTTP with users",
         users + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n"
                 "    Content-Security-Policy: default-src 'none'\n",
         "-u alice:segredo PLAIN", 200, "X-Frame-Options: deny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(pki.at("web.yml"), c.yaml);
        monitoring::StatusEndpoint endpoint(fixedReading, 60, testLimits());
        endpoint.useWebConfig(pki.at("web.yml"));
        const int port = endpoint.start("127.0.0.1", 0);
        std::string args = c.args;
        const bool plain = args.find("PLAIN") != std::string::npos;
        if (plain)
            args.erase(args.find("PLAIN"));
        const std::string url = std::string(plain ? "http" : "https") +
                                "://127.0.0.1:" + std::to_string(port) + "/metrics";
        const Curl r = curl(args + url);
        // A 403 or 401 means the TLS handshake finished and the refusal came as an HTTP answer; 0
        // means no HTTP answer at all, as when curl lacks --cacert or speaks plain HTTP to TLS.
        EXPECT_EQ(r.code, c.code) << r.headers;
        if (c.header) {
            EXPECT_NE(r.headers.find(c.header), std::string::npos) << r.headers;
        }
    }
}

TEST(WebConfig, RefusalsNameTheKeyAndUnappliedKeysAreWarned) {
    Pki pki;
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    struct Case {
        std::string yaml;
        const char* named; // in the message
    };
    const Case refused[] = {
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  foo: 1\n",
         "tls_server_config.foo"},
        {"tsl_server_config: {}\n", "tsl_server_config"},
        {"tls_server_config:\n  cert_file: server.crt\n", "key_file"},
        {"tls_server_config:\n  cert_file: nada.crt\n  key_file: server.key\n", "cert_file"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: ca.key\n", "não servem"},
        {tls + "  min_version: TLS13\n  max_version: TLS12\n", "min_version"},
        {tls + "  min_version: TLS9\n", "min_version"},
        {tls + "  client_auth_type: Talvez\n", "client_auth_type"},
        {tls + "  client_ca_file: ca.crt\n", "client_ca_file"},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n", "client_ca_file"},
        {"basic_auth_users:\n  alice: segredo\n", "basic_auth_users.alice"},
        {"http_server_config:\n  headers:\n    Content-Type: x\n", "Content-Type"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n", "X-Frame-Options"},
        {"http_server_config:\n  http2: talvez\n", "http2"},
        {"basic_auth_users: [\n", "YAML"},
    };
    // failureOf returns the message of what useWebConfig threw. Each refusal must name the
    // offending key, or the reason such as a key that does not match the certificate or a password
    // that is not a hash.
    for (const Case& c : refused) {
        testing_support::writeFile(pki.at("web.yml"), c.yaml);
        monitoring::StatusEndpoint endpoint(fixedReading);
        const std::string message =
            testing_support::failureOf([&] { endpoint.useWebConfig(pki.at("web.yml")); });
        EXPECT_NE(message.find(c.named), std::string::npos) << c.yaml << " -> " << message;
    }
    testing_support::writeFile(pki.at("web.yml"), tls +
                                                      "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"
                                                      "http_server_config:\n  http2: false\n");
    // An accepted file returns the keys it could not apply as warnings, in the order they appear
    // in the file.
    monitoring::StatusEndpoint endpoint(fixedReading);
    EXPECT_EQ(
        endpoint.useWebConfig(pki.at("web.yml")),
        (std::vector<std::string>{"tls_server_config.cipher_suites", "http_server_config.http2"}));
}

TEST(WebConfig, ARenewedCertificateAndUserListTakeEffectWithoutARestart) {
    // Two PKIs with different authorities: `renewed` supplies the certificate that replaces the
    // one first served.
    Pki pki, renewed;
    testing_support::writeFile(pki.at("web.yml"),
                               "tls_server_config:\n  cert_file: server.crt\n  key_file: "
                               "server.key\nbasic_auth_users:\n  alice: " +
                                   bcrypt("velha") + "\n");
    monitoring::StatusEndpoint endpoint(fixedReading, 60, testLimits());
    endpoint.useWebConfig(pki.at("web.yml"));
    const int port = endpoint.start("127.0.0.1", 0);
    const std::string url = " https://127.0.0.1:" + std::to_string(port) + "/metrics";
    const auto as = [&](const Pki& authority, const char* password) {
        return curl("--cacert " + authority.at("ca.crt") + " -u alice:" + password + url).code;
    };
    EXPECT_EQ(as(pki, "velha"), 200);
    testing_support::writeFile(pki.at("web.yml.new"),
                               "tls_server_config:\n  cert_file: server.crt\n  key_file: "
                               "server.key\nbasic_auth_users:\n  alice: " +
                                   bcrypt("nova") + "\n");
    // Rename replaces web.yml in one step, so the endpoint never reads a half-written file. The
    // next requests must follow the new user list without restarting the endpoint.
    std::filesystem::rename(pki.at("web.yml.new"), pki.at("web.yml"));
    EXPECT_EQ(as(pki, "velha"), 401);
    EXPECT_EQ(as(pki, "nova"), 200);

    for (const char* f : {"server.crt", "server.key"})
        std::filesystem::copy_file(renewed.at(f), pki.at(std::string(f) + ".new"));
    // The key is replaced before the certificate; both are renamed in, as web.yml was.
    std::filesystem::rename(pki.at("server.key.new"), pki.at("server.key"));
    std::filesystem::rename(pki.at("server.crt.new"), pki.at("server.crt"));
    // Once the new certificate is served, curl trusting only the old authority gets no HTTP
    // answer, and curl trusting the new one succeeds.
    EXPECT_EQ(as(pki, "nova"), 0) << "still the old certificate";
    EXPECT_EQ(as(renewed, "nova"), 200);

    // A file changed into something invalid leaves the last good one.
    testing_support::writeFile(pki.at("web.yml"), "basic_auth_users:\n  alice: x\n");
    EXPECT_EQ(as(renewed, "nova"), 200);
}
