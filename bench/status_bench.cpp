// Status endpoint benchmarks, measured against floors in the same run.
//   status-bench DATABASE status-scrape
// The folder of DATABASE holds its Caminho.ini. The endpoint runs here, as
// painel-status --servir runs it but re-reading on every scrape, and is
// scraped over loopback HTTP.
//   status-scrape         one GET of /metrics against the statements it
//                         runs, fetched bare through the same layer
//   status-scrape-memory  resident memory after 200 scrapes over that after
//                         the first
//   status-bench DATABASE status-scrape-tls CERTS
//   status-scrape-tls     a scrape over TLS with basic auth (the connection
//                         kept, as the monitoring server keeps it) against a
//                         plain one, median of 20 each; CERTS holds
//                         painel-status.crt and .key
//   status-bench DATABASE status-slow-clients
//   status-slow-clients   a scrape from 127.0.0.2 while 100 clients on
//                         127.0.0.1 trickle their headers, against one alone
#include "app/BranchStatus.h"
#include "app/Database.h"
#include "db/Connection.h"
#include "db/Statements.h"
#include "monitoring/StatusEndpoint.h"
#include "monitoring/StatusReport.h"

#include <httplib.h>

#include <crypt.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchUtil.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

using bench::median;
using bench::report;
using bench::seconds;
using bench::statusKb;

// What painel-status reads for each scrape.
monitoring::Snapshot readStatus(db::Connection& connection, const std::string& folder) {
    // Builds one snapshot per scrape, and the settings are re-read every time.
    monitoring::Snapshot s;
    s.takenAt = static_cast<std::int64_t>(std::time(nullptr));
    try {
        const app::StatusSettings settings = app::readStatusSettings(folder);
        // Reconnects only when the connection is closed. Any exception records its message, leaves
        // up false and closes the connection, so the next scrape opens a fresh one.
        if (!connection.isOpen())
            app::ConectarBanco(connection, folder);
        s.machines = app::loadMachineStatuses(connection, s.takenAt, settings);
        s.up = true;
    } catch (const std::exception& e) {
        s.error = e.what();
        connection.close();
    }
    return s;
}

// One GET of /metrics; a scrape that did not read the database is no
// measurement.
void scrape(httplib::Client& client) {
    // Requires status 200 and a full "painel_up 1" line. The newlines on both sides rule out
    // values such as 10.
    const auto res = client.Get("/metrics");
    if (!res || res->status != 200)
        throw std::runtime_error("GET /metrics failed");
    if (res->body.find("\npainel_up 1\n") == std::string::npos)
        throw std::runtime_error("the endpoint could not read the database: " +
                                 res->body.substr(0, 300));
}

// A kept libcurl handle that scrapes /metrics as the monitoring server
// does: one connection for every scrape.
class Scraper {
public:
    // One libcurl easy handle serves every call, so libcurl can keep the connection open between
    // scrapes.
    Scraper(const std::string& url, const std::string& caFile = "", const std::string& user = "",
            const std::string& from = "")
        : curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Scraper::write);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        // Caps each transfer at 60 s.
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        if (!caFile.empty())
            curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile.c_str());
        if (!user.empty()) {
            curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(curl_, CURLOPT_USERPWD, user.c_str());
        }
        if (!from.empty())
            curl_easy_setopt(curl_, CURLOPT_INTERFACE, ("host!" + from).c_str());
    }
    ~Scraper() { curl_easy_cleanup(curl_); }
    Scraper(const Scraper&) = delete;
    Scraper& operator=(const Scraper&) = delete;
    void operator()() {
        body_.clear();
        long code = 0;
        // `code` stays 0 when the transfer itself failed, and that 0 appears in the message.
        if (curl_easy_perform(curl_) != CURLE_OK ||
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200)
            throw std::runtime_error("GET /metrics failed (" + std::to_string(code) + ")");
        if (body_.find("\npainel_up 1\n") == std::string::npos)
            throw std::runtime_error("the endpoint could not read the database");
    }

private:
    // Returning size * n tells libcurl every byte was taken.
    static size_t write(char* p, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, size * n);
        return size * n;
    }
    CURL* curl_;
    std::string body_;
};

int scrapeTls(const std::string& folder, const std::string& certs) {
    // Makes a bcrypt salt with cost 10 and hashes the collection password for the web config's
    // basic-auth user.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt);
    crypt_data data{};
    const std::string hash = crypt_r("senha-da-coleta", salt, &data);
    const std::string config = certs + "/web-config.yml";
    std::FILE* f = std::fopen(config.c_str(), "w");
    // Cert and key are named relative to the config, which is written into CERTS beside them.
    std::fprintf(f,
                 "tls_server_config:\n  cert_file: painel-status.crt\n  key_file: "
                 "painel-status.key\nbasic_auth_users:\n  prometheus: %s\n",
                 hash.c_str());
    std::fclose(f);

    // Each endpoint has its own database connection, so the two never share one.
    db::Connection plainConnection, tlsConnection;
    monitoring::StatusEndpoint plain([&] { return readStatus(plainConnection, folder); }, 0);
    monitoring::StatusEndpoint secured([&] { return readStatus(tlsConnection, folder); }, 0);
    secured.useWebConfig(config);
    // The endpoint is started with port 0, and the URL uses the port that start returns.
    Scraper plainScrape("http://127.0.0.1:" + std::to_string(plain.start("127.0.0.1", 0)) +
                        "/metrics");
    Scraper tlsScrape("https://127.0.0.1:" + std::to_string(secured.start("127.0.0.1", 0)) +
                          "/metrics",
                      certs + "/painel-status.crt", "prometheus:senha-da-coleta");
    // The first of each opens its connection (and checks the password once).
    plainScrape();
    tlsScrape();
    std::vector<double> ratios;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> p, t;
        // Plain and TLS scrapes alternate, so both see the same conditions. Each run compares the
        // medians of 20, and the median of five runs is reported against 1.5.
        for (int i = 0; i < 20; ++i) {
            p.push_back(seconds([&] { plainScrape(); }));
            t.push_back(seconds([&] { tlsScrape(); }));
        }
        std::printf("  run %d: median scrape %.2f ms plain, %.2f ms over TLS with basic auth\n",
                    run + 1, median(p) * 1000, median(t) * 1000);
        std::fflush(stdout);
        ratios.push_back(median(t) / median(p));
    }
    report("status-scrape-tls", median(ratios), 1.5);
    return 0;
}

int slowClients(const std::string& folder) {
    db::Connection connection;
    monitoring::StatusEndpoint endpoint([&] { return readStatus(connection, folder); }, 0);
    const int port = endpoint.start("127.0.0.1", 0);
    Scraper scrape("http://127.0.0.1:" + std::to_string(port) + "/metrics", "", "", "127.0.0.2");
    scrape();
    // Shared with all client threads, which stop when it is set.
    std::atomic<bool> done = false;
    // Starts 100 threads. Each sends a request line, then one header line every 300 ms and never
    // ends the headers. Once a send fails, it closes the socket, waits 100 ms and reconnects.
    const auto attack = [&] {
        std::vector<std::thread> clients;
        for (int i = 0; i < 100; ++i)
            clients.emplace_back([&] {
                while (!done) { // reconnects whenever it is cut or refused
                    const int fd = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(static_cast<uint16_t>(port));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    // MSG_NOSIGNAL makes a send on a closed connection return an error instead of
                    // raising SIGPIPE.
                    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        send(fd, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL) > 0)
                        for (int n = 0; !done; ++n) {
                            if (send(fd, "X: y\r\n", 6, MSG_NOSIGNAL) <= 0)
                                break;
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        }
                    ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        return clients;
    };
    std::vector<double> ratios;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> alone, besieged;
        for (int i = 0; i < 20; ++i)
            alone.push_back(seconds([&] { scrape(); }));
        done = false;
        auto clients = attack();
        // One second lets the slow clients connect before the timed scrapes.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < 20; ++i)
            besieged.push_back(seconds([&] { scrape(); }));
        // Each thread sees `done` within one 300 ms sleep, so the joins end quickly.
        done = true;
        for (auto& c : clients)
            c.join();
        std::printf("  run %d: median scrape %.2f ms alone, %.2f ms beside 100 slow clients\n",
                    run + 1, median(alone) * 1000, median(besieged) * 1000);
        std::fflush(stdout);
        ratios.push_back(median(besieged) / median(alone));
    }
    report("status-slow-clients", median(ratios), 2.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[2] : "";
    if (!((argc == 3 && (mode == "status-scrape" || mode == "status-slow-clients")) ||
          (argc == 4 && mode == "status-scrape-tls"))) {
        std::fprintf(stderr, "usage: status-bench DATABASE status-scrape | status-slow-clients | "
                             "status-scrape-tls CERTS\n");
        return 2;
    }
    // The TLS and slow-clients modes share this path; libcurl is initialised before any handle is
    // made.
    if (mode != "status-scrape") {
        const std::string path = argv[1];
        try {
            curl_global_init(CURL_GLOBAL_DEFAULT);
            return mode == "status-scrape-tls" ? scrapeTls(path.substr(0, path.rfind('/')), argv[3])
                                               : slowClients(path.substr(0, path.rfind('/')));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "status-bench: %s\n", e.what());
            return 1;
        }
    }
    const std::string path = argv[1];
    const std::string folder = path.substr(0, path.rfind('/'));
    try {
        db::Connection connection;
        monitoring::StatusEndpoint endpoint([&] { return readStatus(connection, folder); }, 0);
        const int port = endpoint.start("127.0.0.1", 0);
        httplib::Client client("127.0.0.1", port);
        // A read timeout of 600 s keeps a slow scrape from being cut off as a failure.
        client.set_read_timeout(600, 0);

        // Memory first, while the endpoint is alone in the process; the first
        // scrape also warms the page cache and the prepared statements.
        scrape(client);
        // The baseline is taken after the first scrape, so connection and statement setup are
        // already in it.
        const long first = statusKb("VmRSS:");
        std::printf("  resident %ld kB after the first scrape", first);
        for (int n = 2; n <= 200; ++n) {
            scrape(client);
            // Prints resident memory every 50 scrapes, at 50, 100, 150 and 200.
            if (n % 50 == 0) {
                std::printf(", %ld kB after %d", statusKb("VmRSS:"), n);
                std::fflush(stdout);
            }
        }
        const long after = statusKb("VmRSS:");
        std::printf("\n");

        // The floor runs the three statements through its own connection, opened the way the
        // endpoint opens its own.
        db::Connection floor;
        app::ConectarBanco(floor, folder);
        const auto bare = [&] {
            floor.query(db::sql::FiliaisFila);
            floor.query(db::sql::FiliaisMaquinas);
            floor.query(db::sql::ErrosNaoConferidos);
        };
        // Run once untimed as a warm-up.
        bare();
        std::vector<double> ratios;
        for (int i = 0; i < 5; ++i) {
            const double endpointTime = seconds([&] { scrape(client); });
            const double floorTime = seconds(bare);
            std::printf("  run %d: scrape %.3f s, bare fetch %.3f s\n", i + 1, endpointTime,
                        floorTime);
            std::fflush(stdout);
            ratios.push_back(endpointTime / floorTime);
        }
        // The count shows whether every scrape read the database.
        std::printf("  %d readings of the database by the endpoint\n", endpoint.readings());
        endpoint.stop();
        report("status-scrape", median(ratios), 1.2);
        // The memory ratio comes from one pass of 200 scrapes, not a median, and is reported
        // against 1.10.
        report("status-scrape-memory", static_cast<double>(after) / static_cast<double>(first),
               1.10);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "status-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
