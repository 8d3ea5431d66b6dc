// The head office's view over a chain of 1,000 branch databases with two
// machines each, held by a Prometheus of its own on loopback.
//   fleet-bench write-fleet DIR        the samples, as TSDB blocks (once)
//   fleet-bench DIR fleet-refresh      a refresh of the window against the
//                                      same queries fetched and parsed bare
//   fleet-bench DIR fleet-memory       prints "RATIO growth per-row": the
//                                      window's resident memory after 50
//                                      refreshes over that after the first,
//                                      and the memory per row over 4 KB
#include "fleet/Fleet.h"
#include "fleet/PrometheusClient.h"
#include "windows/FleetWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

#include "BenchUtil.h"
#include "support/RawHttpServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::median;
using bench::report;
using bench::seconds;
using bench::statusKb;

constexpr int kBranches = 1000;
constexpr int kSamples = 9; // every 5 minutes over 40 minutes
constexpr std::int64_t kStep = 300;

// Formats one integer into a 64-byte buffer, which snprintf truncates if the result is longer; for
// example fmt("filial-%04d", 7) gives "filial-0007".
std::string fmt(const char* format, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, i);
    return buf;
}

// The chain: 1 in 40 endpoints out of contact, 1 in 50 with the database
// down, the rest one branch with two machines; some with errors, some late,
// some with a send queue that does not fall.
void writeFleet(const std::string& dir) {
    // Rounds the current time down to a multiple of kStep, so every sample lies on a 5-minute
    // boundary; for example 1000 becomes 900.
    const std::int64_t last = std::time(nullptr) / kStep * kStep;
    // The oldest sample lies (9 - 1) * 300 = 2400 s before the newest.
    const std::int64_t first = last - (kSamples - 1) * kStep;
    // This is the OpenMetrics text that promtool reads further down; it is deleted once the blocks
    // exist.
    std::ofstream om(dir + "/amostras.om");
    // Labels of one scrape target per branch; regiao cycles through five values by i % 5, and main
    // groups the window by that label.
    const auto endpointLabels = [](int i) {
        return "job=\"painel\",instance=\"" + fmt("filial-%04d", i) + ":9464\",instancia=\"" +
               fmt("filial-%04d", i) + "\",regiao=\"" + fmt("regiao-%d", i % 5) + "\"";
    };
    // The test i % 40 == 7 picks 25 of the 1000 branches and i % 50 == 11 picks 20. No i satisfies
    // both, so 955 branches get two machines each.
    const auto noContact = [](int i) { return i % 40 == 7; };
    const auto databaseDown = [](int i) { return i % 50 == 11; };
    const auto machines = [&](int i) { return !noContact(i) && !databaseDown(i); };
    // Writes the TYPE header once and then every branch's series, so each metric family stays
    // contiguous under its header.
    const auto family = [&](const std::string& name, auto&& each) {
        om << "# TYPE " << name << " gauge\n";
        for (int i = 0; i < kBranches; ++i)
            each(i);
    };
    // Writes kSamples lines, value(k) at first + k * kStep. A bool value streams as 1 or 0.
    const auto series = [&](const std::string& name, const std::string& labels, auto&& value) {
        for (int k = 0; k < kSamples; ++k)
            om << name << "{" << labels << "} " << value(k) << " " << first + k * kStep << "\n";
    };
    // up covers every branch and is 0 only for the branches out of contact.
    family("up",
           [&](int i) { series("up", endpointLabels(i), [&](int) { return !noContact(i); }); });
    // painel_up is written only where the endpoint answers, and it is 0 where the database is
    // down.
    family("painel_up", [&](int i) {
        if (!noContact(i))
            series("painel_up", endpointLabels(i), [&](int) { return !databaseDown(i); });
    });
    // painel_falha exists only for branches whose database is down, with a constant 1 and a reason
    // label.
    family("painel_falha", [&](int i) {
        if (databaseDown(i))
            series("painel_falha", endpointLabels(i) + ",motivo=\"banco_indisponivel\"",
                   [](int) { return 1; });
    });
    // Machine series extend the endpoint labels with branch code, branch name and a four-digit
    // machine code.
    const auto machineLabels = [&](int i, int m) {
        return endpointLabels(i) + ",filial=\"" + fmt("%04d", i) + "\",filial_nome=\"" +
               fmt("Filial %d", i) + "\",maquina=\"" + fmt("%04d", m) + "\"";
    };
    // Machine 1 of branches 5, 28, 51 and so on (i % 23 == 5) has 2 unreviewed errors.
    const auto errors = [](int i, int m) { return i % 23 == 5 && m == 1 ? 2 : 0; };
    // Machine 2 of branches 4, 17, 30 and so on (i % 13 == 4) lags by an hour.
    const auto late = [](int i, int m) { return i % 13 == 4 && m == 2; };
    // Adds a family with one series per machine of every branch that has machines; value gets
    // branch, machine and sample index.
    const auto eachMachine = [&](const std::string& name, auto&& value) {
        family(name, [&](int i) {
            if (machines(i))
                for (int m = 1; m <= 2; ++m)
                    series(name, machineLabels(i, m), [&](int k) { return value(i, m, k); });
        });
    };
    eachMachine("painel_registros_a_receber", [](int i, int, int k) { return (i + k) % 7; });
    // Machine 1 of branches with i % 17 == 3 holds a send queue fixed at 50 over all samples.
    // Every other machine cycles through 0 to 10.
    eachMachine("painel_registros_a_enviar", [](int i, int m, int k) {
        return i % 17 == 3 && m == 1 ? 50 : (i * 3 + m + k) % 11;
    });
    eachMachine("painel_registros_aguardando_confirmacao", [](int i, int, int) { return i % 3; });
    eachMachine("painel_erros_nao_conferidos", [&](int i, int m, int) { return errors(i, m); });
    // The last-receive time trails each sample by 60 s, or by 3600 s for late machines.
    eachMachine("painel_ultimo_recebimento_timestamp_seconds",
                [&](int i, int m, int k) { return first + k * kStep - (late(i, m) ? 3600 : 60); });
    eachMachine("painel_ultimo_envio_timestamp_seconds",
                [&](int i, int m, int k) { return first + k * kStep - (late(i, m) ? 3600 : 90); });
    eachMachine("painel_intervalo_seconds", [](int, int, int) { return 300; });
    eachMachine("painel_limite_atraso_seconds", [](int, int, int) { return 900; });
    // Each machine gets one series per state, 1 for its own state and 0 for the rest. Errors take
    // precedence over lateness, and sem_dados is always 0 here.
    om << "# TYPE painel_estado gauge\n";
    for (int i = 0; i < kBranches; ++i)
        if (machines(i))
            for (int m = 1; m <= 2; ++m) {
                const std::string state = errors(i, m) ? "erro" : late(i, m) ? "atrasado" : "ok";
                for (const char* s : {"ok", "atrasado", "erro", "sem_dados"})
                    series("painel_estado", machineLabels(i, m) + ",estado=\"" + s + "\"",
                           [&](int) { return state == s; });
            }
    om << "# EOF\n";
    om.close();
    // promtool turns the file into TSDB blocks under DIR/tsdb, and a nonzero exit throws before
    // the text file is removed.
    const std::string command = "promtool tsdb create-blocks-from openmetrics " + dir +
                                "/amostras.om " + dir + "/tsdb >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("promtool could not make the blocks");
    std::remove((dir + "/amostras.om").c_str());
    // The query time is 30 s past the newest sample, so instant queries land on the last samples;
    // main reads it back.
    std::ofstream(dir + "/at") << last + 30 << "\n";
}

// Prometheus over the blocks, ended with the object.
class Prometheus {
public:
    explicit Prometheus(const std::string& dir) {
        // The config sets no scrape targets, so the only data is the blocks made by write-fleet.
        std::ofstream(dir + "/prometheus.yml") << "global:\n  scrape_interval: 1m\n";
        port_ = testing_support::freePort();
        // The child process becomes Prometheus, and the parent goes on to wait for it.
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen((dir + "/prometheus.log").c_str(), "w", stderr);
            const std::string config = "--config.file=" + dir + "/prometheus.yml";
            const std::string storage = "--storage.tsdb.path=" + dir + "/tsdb";
            const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
            execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(),
                   "--storage.tsdb.retention.time=100y", nullptr);
            // The child reaches this only if execlp failed. _exit leaves without running the
            // parent's destructors or atexit handlers in the child.
            _exit(127);
        }
        fleet::PrometheusSettings s;
        s.url = url();
        // Polls /-/ready every 100 ms, up to 600 times (60 s). get throws until Prometheus
        // answers, and the first success returns.
        for (int i = 0; i < 600; ++i) {
            try {
                fleet::PrometheusClient(s).get("/-/ready", {});
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        throw std::runtime_error("prometheus not ready within 60 s");
    }
    // Sends SIGTERM and waits for the child, so no process outlives the benchmark.
    ~Prometheus() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

// One refresh of the window, from the click to the grid updated; the
// longest the window thread went without answering meanwhile (ms).
double refreshOnce(windows::FleetWindow& w, double* longestPauseMs = nullptr) {
    // Records each refreshed emission. done.wait below runs the event loop until one arrives.
    QSignalSpy done(&w, &windows::FleetWindow::refreshed);
    QElapsedTimer gap;
    double longest = 0;
    // A 2 ms timer fires only when the event loop is free, so the longest gap between ticks is the
    // longest time the window thread was busy. For example, a 40 ms block shows as a gap of about
    // 42 ms.
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    const double took = seconds([&] {
        w.btAtualizarClick();
        gap.start();
        tick.start();
        // Waits up to 120 s. The first argument of the first emission is the success flag, and a
        // timeout or false throws with the summary label's text.
        if (!done.wait(120000) || !done.at(0).at(0).toBool())
            throw std::runtime_error("a refresh failed: " + w.lblResumo->text().toStdString());
    });
    // The gap after the last tick counts too.
    longest = std::max(longest, gap.nsecsElapsed() / 1e6);
    if (longestPauseMs)
        *longestPauseMs = longest;
    return took;
}

// The same HTTP queries fetched and parsed bare through the same client.
double floorOnce(const fleet::FleetSettings& settings, std::int64_t at, std::size_t* bytes) {
    // Each call builds a fresh client and runs every fleet query at the same time `at`, then the
    // active-targets request. The body sizes are summed into *bytes.
    return seconds([&] {
        fleet::PrometheusClient client(settings.prometheus);
        std::size_t total = 0;
        for (const std::string& expr : fleet::fleetQueries(settings.query)) {
            const std::string body =
                client.get("/api/v1/query", {{"query", expr}, {"time", std::to_string(at)}});
            total += body.size();
            // Every answer is parsed so the floor includes JSON parsing; a null document means the
            // answer was not JSON.
            if (QJsonDocument::fromJson(QByteArray::fromStdString(body)).isNull())
                throw std::runtime_error("the floor's answer is not JSON");
        }
        const std::string targets = client.get("/api/v1/targets", {{"state", "active"}});
        total += targets.size();
        QJsonDocument::fromJson(QByteArray::fromStdString(targets));
        *bytes = total;
    });
}

} // namespace

int main(int argc, char** argv) {
    // write-fleet needs neither Qt nor Prometheus, so it returns before either starts.
    if (argc == 3 && std::string(argv[1]) == "write-fleet") {
        writeFleet(argv[2]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: fleet-bench DIR fleet-refresh|fleet-memory\n"
                             "       fleet-bench write-fleet DIR\n");
        return 2;
    }
    // The offscreen platform lets the window be created and shown without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string dir = argv[1];
    const std::string name = argv[2];
    std::int64_t at = 0;
    // `at` is the query time that write-fleet stored, and it stays 0 if the file is missing.
    std::ifstream(dir + "/at") >> at;
    Prometheus prometheus(dir);
    fleet::FleetSettings settings;
    settings.prometheus.url = prometheus.url();
    settings.prometheus.requestTimeoutSeconds = 120;
    // Groups by the region label, which the generated data spreads over five values.
    settings.query.groupBy = "regiao";
    const QDateTime clock = QDateTime::fromSecsSinceEpoch(at);

    // The window's clock is pinned to `at`, so its idea of now matches the generated samples.
    windows::FleetWindow w(settings, [clock] { return clock; });
    w.notify = [](const fleet::FleetEvent&) {};
    // Stopping the timer leaves only the refreshes this benchmark triggers.
    w.Timer->stop();
    w.show();
    QCoreApplication::processEvents();

    if (name == "fleet-refresh") {
        std::size_t bytes = 0;
        // Warm Prometheus' caches and the page cache first.
        refreshOnce(w);
        // Also a warm-up, and it fills `bytes` for the line below.
        floorOnce(settings, at, &bytes);
        std::printf("%zu rows, %zu answer bytes a refresh\n", w.snapshot().rows.size(), bytes);
        std::vector<double> ratios, pauses;
        // Five rounds, each a window refresh then the bare queries. The median ratio is reported
        // against 1.3.
        for (int i = 0; i < 5; ++i) {
            double pause = 0;
            const double window = refreshOnce(w, &pause);
            const double floor = floorOnce(settings, at, &bytes);
            std::printf("refresh %.1f ms, bare queries %.1f ms, ratio %.3f, longest pause of "
                        "the window %.1f ms\n",
                        window * 1000, floor * 1000, window / floor, pause);
            ratios.push_back(window / floor);
            pauses.push_back(pause);
        }
        std::printf("the window answers within %.1f ms while a refresh runs (median of the "
                    "longest pauses)\n",
                    median(pauses));
        report("fleet-refresh", median(ratios), 1.3);
        return 0;
    }
    if (name == "fleet-memory") {
        // Resident memory before any refresh, so first - empty is what one refresh's rows cost.
        const long empty = statusKb("VmRSS:");
        refreshOnce(w);
        const long first = statusKb("VmRSS:");
        const std::size_t rows = w.snapshot().rows.size();
        // Counting from 1 gives 49 more refreshes, 50 in all.
        for (int i = 1; i < 50; ++i)
            refreshOnce(w);
        const long after = statusKb("VmRSS:");
        // For example, 8000 kB over 1910 rows gives 8000 * 1024 / 1910 ≈ 4289 bytes a row. That
        // prints 1.047 against 4 KB.
        const double perRow = double(first - empty) * 1024 / double(rows);
        std::printf("empty window %ld kB, after 1 refresh %ld kB, after 50 %ld kB; %zu rows, "
                    "%.0f bytes a row\n",
                    empty, first, after, rows, perRow);
        std::printf("RATIO %.3f %.3f\n", double(after) / double(first), perRow / 4096);
        return 0;
    }
    std::fprintf(stderr, "unknown benchmark: %s\n", name.c_str());
    return 2;
}
