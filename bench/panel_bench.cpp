// Panel refresh benchmarks, measured against floors in the same run.
//   panel-bench DATABASE panel-refresh|panel-speedup|panel-memory
#include "app/StatusRows.h"
#include "db/Statements.h"
#include "windows/TFPainel.h"

#include <QApplication>

#include "BenchUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::report;
using bench::seconds;
using bench::statusKb;

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: panel-bench DATABASE NAME\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string path = argv[1];
    const std::string name = argv[2];
    // If the path has no '/', rfind returns npos and substr(0, npos) yields the whole path.
    const std::string folder = path.substr(0, path.rfind('/'));

    windows::TFPainel painel(QString::fromStdString(folder));
    // The floor connection uses the panel's own connection settings, so both read the same
    // database.
    db::Connection floor;
    floor.setSettings(painel.cnTarvesk().settings());
    // Warm the page cache and the prepared statements before measuring.
    painel.AtualizarPainel();
    // The floor's statements are run once, as a warm-up, before any timing.
    floor.query(db::sql::FiliaisFila);
    floor.query(db::sql::FiliaisMaquinas);

    // Both modes time a panel refresh. panel-refresh compares it with the two statements fetched
    // bare; panel-speedup compares it with the Filiais statement, against a target of 0.05.
    if (name == "panel-refresh" || name == "panel-speedup") {
        std::vector<double> ratios;
        for (int i = 0; i < 5; ++i) {
            const double panel = seconds([&] { painel.AtualizarPainel(); });
            const double base = name == "panel-refresh"
                                    ? seconds([&] {
                                          floor.query(db::sql::FiliaisFila);
                                          floor.query(db::sql::FiliaisMaquinas);
                                      })
                                    : seconds([&] { floor.query(db::sql::Filiais); });
            // The row count printed is the panel's dataset after its refresh.
            std::printf("  run %d: panel %.3f s, %s %.3f s (%zu rows)\n", i + 1, panel,
                        name == "panel-refresh" ? "bare fetch" : "reference statement", base,
                        painel.cdsPainel().size());
            std::fflush(stdout);
            ratios.push_back(panel / base);
        }
        report(name.c_str(), median(ratios), name == "panel-refresh" ? 1.2 : 0.05);
        return 0;
    }
    // Each of five runs takes resident memory after one refresh and again after 20 more. The
    // median of after / first is reported against 1.10.
    if (name == "panel-memory") {
        std::vector<double> ratios;
        for (int i = 0; i < 5; ++i) {
            painel.AtualizarPainel();
            const long first = statusKb("VmRSS:");
            for (int k = 0; k < 20; ++k)
                painel.AtualizarPainel();
            const long after = statusKb("VmRSS:");
            std::printf("  run %d: resident %ld kB after one refresh, %ld kB after 20 more\n",
                        i + 1, first, after);
            ratios.push_back(static_cast<double>(after) / static_cast<double>(first));
        }
        report("panel-memory", median(ratios), 1.10);
        return 0;
    }
    std::fprintf(stderr, "unknown benchmark %s\n", name.c_str());
    return 2;
}
