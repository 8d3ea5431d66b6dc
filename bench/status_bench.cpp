// Status endpoint benchmarks, measured against floors in the same run.
//   status-bench DATABASE status-scrape
// The folder of DATABASE holds its Caminho.ini. The endpoint runs here, as
// painel-status --servir runs it but re-reading on every scrape, and is
// scraped over loopback HTTP.
//   status-scrape         one GET of /metrics against the statements it
//                         runs, fetched bare through the same layer
//   status-scrape-memory  resident memory after 200 scrapes over that after
//                         the first
#include "app/BranchStatus.h"
#include "app/Database.h"
#include "db/Connection.h"
#include "db/Statements.h"
#include "monitoring/StatusEndpoint.h"
#include "monitoring/StatusReport.h"

#include <httplib.h>

#include "BenchUtil.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::report;
using bench::seconds;
using bench::statusKb;

// What painel-status reads for each scrape.
monitoring::Snapshot readStatus(db::Connection& connection, const std::string& folder) {
    monitoring::Snapshot s;
    s.takenAt = static_cast<std::int64_t>(std::time(nullptr));
    try {
        const app::StatusSettings settings = app::readStatusSettings(folder);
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
    const auto res = client.Get("/metrics");
    if (!res || res->status != 200)
        throw std::runtime_error("GET /metrics failed");
    if (res->body.find("\npainel_up 1\n") == std::string::npos)
        throw std::runtime_error("the endpoint could not read the database: " +
                                 res->body.substr(0, 300));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[2]) != "status-scrape") {
        std::fprintf(stderr, "usage: status-bench DATABASE status-scrape\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string folder = path.substr(0, path.rfind('/'));
    try {
        db::Connection connection;
        monitoring::StatusEndpoint endpoint([&] { return readStatus(connection, folder); }, 0);
        const int port = endpoint.start("127.0.0.1", 0);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(600, 0);

        // Memory first, while the endpoint is alone in the process; the first
        // scrape also warms the page cache and the prepared statements.
        scrape(client);
        const long first = statusKb("VmRSS:");
        std::printf("  resident %ld kB after the first scrape", first);
        for (int n = 2; n <= 200; ++n) {
            scrape(client);
            if (n % 50 == 0) {
                std::printf(", %ld kB after %d", statusKb("VmRSS:"), n);
                std::fflush(stdout);
            }
        }
        const long after = statusKb("VmRSS:");
        std::printf("\n");

        db::Connection floor;
        app::ConectarBanco(floor, folder);
        const auto bare = [&] {
            floor.query(db::sql::FiliaisFila);
            floor.query(db::sql::FiliaisMaquinas);
            floor.query(db::sql::ErrosNaoConferidos);
        };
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
        std::printf("  %d readings of the database by the endpoint\n", endpoint.readings());
        endpoint.stop();
        report("status-scrape", median(ratios), 1.2);
        report("status-scrape-memory", static_cast<double>(after) / static_cast<double>(first),
               1.10);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "status-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
