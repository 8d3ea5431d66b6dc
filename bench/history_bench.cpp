// Panel history benchmarks, on 30 days of 100 machines refreshed every 15 s.
//   history-bench write-history FILE   generates that history (once)
//   history-bench panel-history FILE
//     panel-history        one refresh's samples appended to the full
//                          history against the same append to an empty one
//     panel-history-chart  one machine's 7 days of samples, against 0.2 s
// The history is opened with a retention of 31 days and no size bound: the
// panel's defaults (30 days, 2 GiB) would trim some of it away.
#include "app/BranchStatus.h"
#include "app/History.h"

#include <sqlite3.h>

#include "BenchUtil.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::report;
using bench::seconds;

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::int64_t kEvery = 15;       // seconds between refreshes
constexpr std::int64_t kDays = 30;        // of history generated
constexpr int kBranches = 50;             // of two machines each
constexpr std::int64_t kEnd = 1796947200; // the last generated refresh, 2026-12-11 00:00 UTC
constexpr std::int64_t kStart = kEnd - kDays * kDay + kEvery;
constexpr std::int64_t kRefreshes = kDays * kDay / kEvery;
constexpr double kChartTarget = 0.2; // seconds

const app::HistoryLimits kLimits{31, 0, 0};

std::string code(int n, int width) {
    std::string s = std::to_string(n);
    return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
}

// Deterministic values, so two generated files hold the same samples.
struct Numbers {
    std::uint64_t state = 88172645463325252ull;
    std::int64_t next(std::int64_t below) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::int64_t>(state % static_cast<std::uint64_t>(below));
    }
};

// One refresh of the 100 machines: branches "01".."50", machines "0001" and
// "0002"; the second machine of a branch has never sent.
std::vector<app::MachineStatus> refresh(std::int64_t at, Numbers& numbers) {
    std::vector<app::MachineStatus> machines;
    for (int b = 1; b <= kBranches; ++b)
        for (int m = 1; m <= 2; ++m) {
            app::MachineStatus s;
            s.filial = code(b, 2);
            s.maquina = code(m, 4);
            s.toReceive = numbers.next(40);
            s.toSend = numbers.next(40);
            s.awaitingConfirmation = numbers.next(10);
            s.unreviewedErrors = numbers.next(20) == 0 ? 1 + numbers.next(3) : 0;
            s.lastReceive = at - numbers.next(600);
            if (m == 1)
                s.lastSend = at - numbers.next(600);
            machines.push_back(std::move(s));
        }
    return machines;
}

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db openDb(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errstr(rc));
    return db;
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(sql.substr(0, 60) + ": " + message);
    }
}

struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sql).substr(0, 60) + ": " + sqlite3_errmsg(db));
    return Statement(raw);
}

std::int64_t single(sqlite3* db, const char* sql) {
    auto st = prepare(db, sql);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
    return sqlite3_column_int64(st.get(), 0);
}

void removeDb(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}

// History creates the file, so its pragmas and schema are the panel's own;
// the rows then go in through SQLite directly, in refresh order as appends
// would put them, with the indexes built once at the end: through
// History::append, at some 2 ms a refresh, the 172,800 refreshes take over
// 6 minutes. The indexes come out more tightly packed than grown ones; the
// table is the same.
void writeHistory(const std::string& path) {
    removeDb(path);
    {
        auto history = app::History::open(path, kLimits);
        if (!history->persistent())
            throw std::runtime_error(history->problem());
    }
    Db db = openDb(path);
    std::vector<std::string> indexes;
    {
        auto st = prepare(db.get(), "SELECT name, sql FROM sqlite_master WHERE type = 'index'"
                                    " AND tbl_name = 'amostra' AND sql IS NOT NULL");
        std::vector<std::string> names;
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1)));
        }
        st.reset();
        for (const auto& name : names)
            exec(db.get(), "DROP INDEX " + name);
    }
    exec(db.get(), "PRAGMA synchronous = OFF; PRAGMA cache_size = -262144");

    // Fails here, not half way, if History's table has changed shape.
    auto insert = prepare(db.get(), "INSERT INTO amostra (at, filial, maquina, a_receber,"
                                    " a_enviar, aguardando_confirmacao, erros_nao_revisados,"
                                    " ultimo_recebimento, ultimo_envio)"
                                    " VALUES (?,?,?,?,?,?,?,?,?)");
    Numbers numbers;
    const double insertTime = seconds([&] {
        for (std::int64_t r = 0; r < kRefreshes; ++r) {
            if (r % (kDay / kEvery) == 0) {
                if (r > 0)
                    exec(db.get(), "COMMIT");
                exec(db.get(), "BEGIN");
            }
            const std::int64_t at = kStart + r * kEvery;
            for (const auto& m : refresh(at, numbers)) {
                sqlite3_stmt* st = insert.get();
                sqlite3_bind_int64(st, 1, at);
                sqlite3_bind_text(st, 2, m.filial.data(), static_cast<int>(m.filial.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, m.maquina.data(), static_cast<int>(m.maquina.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int64(st, 4, m.toReceive);
                sqlite3_bind_int64(st, 5, m.toSend);
                sqlite3_bind_int64(st, 6, m.awaitingConfirmation);
                sqlite3_bind_int64(st, 7, m.unreviewedErrors);
                if (m.lastReceive)
                    sqlite3_bind_int64(st, 8, *m.lastReceive);
                else
                    sqlite3_bind_null(st, 8);
                if (m.lastSend)
                    sqlite3_bind_int64(st, 9, *m.lastSend);
                else
                    sqlite3_bind_null(st, 9);
                if (sqlite3_step(st) != SQLITE_DONE)
                    throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db.get()));
                sqlite3_reset(st);
            }
        }
        exec(db.get(), "COMMIT");
    });
    insert.reset();
    const double indexTime = seconds([&] {
        for (const auto& sql : indexes)
            exec(db.get(), sql);
    });
    exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("  %lld samples written through the SQLite API into History's own schema in "
                "%.1f s, %zu indexes built in %.1f s\n",
                static_cast<long long>(kRefreshes * 2 * kBranches), insertTime, indexes.size(),
                indexTime);
}

// Takes the samples a run appended past the generated days back out, so the
// next run starts from the same history.
void trim(const std::string& path) {
    Db db = openDb(path);
    sqlite3_busy_timeout(db.get(), 5000);
    exec(db.get(), "DELETE FROM amostra WHERE at > " + std::to_string(kEnd));
    // The newest samples wait in `recente` until the hourly move.
    if (single(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'recente'") > 0)
        exec(db.get(), "DELETE FROM recente WHERE at > " + std::to_string(kEnd));
    exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
}

void panelHistory(const std::string& path) {
    trim(path);
    {
        Db db = openDb(path);
        const auto first = single(db.get(), "SELECT MIN(at) FROM amostra");
        const auto last = single(db.get(), "SELECT MAX(at) FROM amostra");
        const auto pageSize = single(db.get(), "PRAGMA page_size");
        const auto pages = single(db.get(), "PRAGMA page_count");
        if (first != kStart || last != kEnd)
            throw std::runtime_error(path + " does not hold the generated days; remove it");
        std::printf("  history of %lld refreshes of %d machines (%lld samples), %.0f MiB;"
                    " opened with retention %lld days and no size bound (defaults 30 days,"
                    " 2 GiB) so the generated days stay\n",
                    static_cast<long long>(kRefreshes), 2 * kBranches,
                    static_cast<long long>(kRefreshes * 2 * kBranches),
                    static_cast<double>(pageSize * pages) / (1024.0 * 1024.0),
                    static_cast<long long>(kLimits.retentionDays));
    }

    const std::string emptyPath = path + ".vazio";
    removeDb(emptyPath);
    std::vector<double> appendRatios;
    std::vector<double> chartTimes;
    {
        auto full = app::History::open(path, kLimits);
        auto empty = app::History::open(emptyPath, kLimits);
        if (!full->persistent() || !empty->persistent())
            throw std::runtime_error(full->problem() + empty->problem());

        // The chart first: the first query finds SQLite's cache cold, as the
        // panel's first chart after start would.
        const std::string filial = code(kBranches / 2, 2);
        const std::string maquina = code(2, 4);
        std::size_t count = 0;
        for (int i = 0; i < 5; ++i) {
            chartTimes.push_back(seconds(
                [&] { count = full->samples(filial, maquina, kEnd - 7 * kDay, kEnd).size(); }));
            std::printf("  chart run %d: %zu samples of %s/%s over 7 days in %.4f s\n", i + 1,
                        count, filial.c_str(), maquina.c_str(), chartTimes.back());
            std::fflush(stdout);
        }
        if (count != static_cast<std::size_t>(7 * kDay / kEvery + 1))
            throw std::runtime_error("the chart query returned " + std::to_string(count) +
                                     " samples");

        // The first append of each also prunes by age (once an hour of
        // sample time); the timed ones that follow do not.
        Numbers numbers;
        const auto machines = refresh(kEnd + kEvery, numbers);
        const double fullPrune = seconds([&] { full->append(kEnd + kEvery, machines); });
        const double emptyPrune = seconds([&] { empty->append(kEnd + kEvery, machines); });
        std::printf("  first append, with the age prune: full %.4f s, empty %.4f s\n", fullPrune,
                    emptyPrune);
        for (int i = 0; i < 5; ++i) {
            const std::int64_t at = kEnd + (i + 2) * kEvery;
            const auto next = refresh(at, numbers);
            const double fullTime = seconds([&] { full->append(at, next); });
            const double emptyTime = seconds([&] { empty->append(at, next); });
            std::printf("  append run %d: 100 samples to the full history %.5f s,"
                        " to an empty one %.5f s\n",
                        i + 1, fullTime, emptyTime);
            std::fflush(stdout);
            appendRatios.push_back(fullTime / emptyTime);
        }
        if (!full->problem().empty() || !empty->problem().empty())
            throw std::runtime_error(full->problem() + empty->problem());
    }
    removeDb(emptyPath);
    trim(path);

    const double chart = median(chartTimes);
    std::printf("  chart query median %.4f s (target under %.1f s)\n", chart, kChartTarget);
    report("panel-history", median(appendRatios), 1.2);
    report("panel-history-chart", chart / kChartTarget, 1);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "write-history" && mode != "panel-history") {
        std::fprintf(stderr, "usage: history-bench write-history|panel-history FILE\n");
        return 2;
    }
    try {
        if (mode == "write-history")
            writeHistory(argv[2]);
        else
            panelHistory(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
