/*
 * Exercises app::History, which stores per-machine status samples in an SQLite file and falls back
 * to memory when the file can't be used. Each test opens a History on a path in a temporary folder
 * and appends snapshots of MachineStatus at chosen times. It then reads samples back by branch,
 * machine and inclusive time range, and checks persistent(), problem() and problemSerial().
 * OtherConnection opens the same file directly through SQLite to hold locks, count rows in the
 * amostra and recente tables, or build databases History must not touch. Retention, size and
 * hourly-move checks depend on append times placed relative to kT0.
 */
#include "app/History.h"
#include "platform/Error.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using app::History;
using app::HistoryLimits;
using app::MachineStatus;
using app::Sample;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Seconds in a day, 86400, so ages and spacings read as day counts.
constexpr std::int64_t kDay = 24 * 60 * 60;
// Base time in seconds; every sample time in these tests is an offset from it.
constexpr std::int64_t kT0 = 1'700'000'000;

// The four counters are n, n+1, n+2 and n+3, so each stored sample shows which append produced it.
// For example, n = 4 gives 4, 5, 6, 7, as in the Sample checks below.
MachineStatus machine(std::string filial, std::string maquina, std::int64_t n = 0,
                      std::optional<std::int64_t> lastReceive = std::nullopt,
                      std::optional<std::int64_t> lastSend = std::nullopt) {
    MachineStatus m;
    m.filial = std::move(filial);
    m.filialNome = "Filial " + m.filial;
    m.maquina = std::move(maquina);
    m.toReceive = n;
    m.toSend = n + 1;
    m.awaitingConfirmation = n + 2;
    m.unreviewedErrors = n + 3;
    m.lastReceive = lastReceive;
    m.lastSend = lastSend;
    return m;
}

// Keeps only each sample's time, in the order returned, so whole sequences can be compared in one
// assertion.
std::vector<std::int64_t> times(const std::vector<Sample>& samples) {
    std::vector<std::int64_t> out;
    for (const auto& s : samples)
        out.push_back(s.at);
    return out;
}

// Another process's connection to the same file, straight through SQLite.
class OtherConnection {
public:
    // Opens read-write and creates the file if it is missing. db_ takes the handle before rc is
    // checked, so a handle returned with a failure is still closed.
    explicit OtherConnection(const std::string& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        db_.reset(raw);
        if (rc != SQLITE_OK)
            throw std::runtime_error("sqlite3_open_v2 failed");
    }
    // Runs one or more statements and throws with the SQL and SQLite's message, so a failing test
    // names the statement.
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    }
    // Prepares the query, steps once and returns the first column of the first row. The unique_ptr
    // finalizes the statement on every exit, including the throw when no row comes back.
    std::int64_t count(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, sqlite3_finalize);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
        return sqlite3_column_int64(st.get(), 0);
    }

private:
    // Closes the connection when the object goes away. A temporary OtherConnection(...).exec
    // therefore releases its file at the end of that statement.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, sqlite3_close};
};

TEST(History, WritesSamplesAndReadsThemBackAfterReopening) {
    TempDir dir;
    const auto path = dir.file("historico.sqlite");
    {
        // The inner block destroys this History before the file is reopened, so the reads below
        // come from a fresh open.
        auto history = History::open(path);
        ASSERT_TRUE(history->persistent()) << history->problem();
        EXPECT_EQ(history->problem(), "");
        // Out of order on purpose: reads come back by time.
        history->append(kT0 + 120, {machine("001", "CAIXA1", 5, kT0 + 100, kT0 + 110),
                                    machine("001", "", 7), machine("002", "CAIXA1", 9)});
        // Appended after the later time, yet read back first, because reads are ordered by time.
        history->append(kT0 + 60, {machine("001", "CAIXA1", 4, std::nullopt, kT0 + 50)});
        history->append(kT0 + 999, {machine("001", "CAIXA1", 6)});
    }
    auto history = History::open(path);
    ASSERT_TRUE(history->persistent()) << history->problem();

    const auto caixa = history->samples("001", "CAIXA1", kT0, kT0 + 500);
    // kT0+999 falls outside the range ending at kT0+500, so only two samples come back.
    ASSERT_EQ(times(caixa), (std::vector<std::int64_t>{kT0 + 60, kT0 + 120}));
    // Field order is time, branch, machine, the four counters, lastReceive, lastSend. n = 4 gives
    // counters 4, 5, 6, 7.
    EXPECT_EQ(caixa[0], (Sample{kT0 + 60, "001", "CAIXA1", 4, 5, 6, 7, std::nullopt, kT0 + 50}));
    EXPECT_EQ(caixa[1], (Sample{kT0 + 120, "001", "CAIXA1", 5, 6, 7, 8, kT0 + 100, kT0 + 110}));

    // An empty machine code is a machine of its own; never stays null.
    const auto noCode = history->samples("001", "", kT0, kT0 + 500);
    ASSERT_EQ(noCode.size(), 1u);
    EXPECT_EQ(noCode[0], (Sample{kT0 + 120, "001", "", 7, 8, 9, 10, std::nullopt, std::nullopt}));

    // Both ends of the range count.
    EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0 + 120, kT0 + 999)),
              (std::vector<std::int64_t>{kT0 + 120, kT0 + 999}));
    // An unknown branch gives an empty result rather than an error.
    EXPECT_TRUE(history->samples("003", "CAIXA1", kT0, kT0 + 999).empty());
}

// The same age bound with and without a file.
TEST(History, DropsSamplesOlderThanTheRetention) {
    TempDir dir;
    // A regular file here makes "arquivo/h.sqlite" unopenable, so the second path runs the same
    // checks on a history held in memory.
    writeFile(dir.file("arquivo"), "não é pasta");
    for (const auto& path : {dir.file("historico.sqlite"), dir.file("arquivo") + "/h.sqlite"}) {
        SCOPED_TRACE(path);
        // Zero for maxBytes and maxMemoryBytes is used in these tests as "no bound", as in the
        // unbounded file below.
        auto history = History::open(
            path, HistoryLimits{.retentionDays = 30, .maxBytes = 0, .maxMemoryBytes = 0});
        for (const std::int64_t day : {0, 10, 20, 35})
            history->append(kT0 + day * kDay, {machine("001", "CAIXA1")});
        // Once day 35 is appended, the bound is day 5, so the day-0 sample goes.
        EXPECT_EQ(times(history->samples("001", "CAIXA1", 0, kT0 + 100 * kDay)),
                  (std::vector<std::int64_t>{kT0 + 10 * kDay, kT0 + 20 * kDay, kT0 + 35 * kDay}));
        // Exactly at the bound stays: 30 days before the newest sample.
        history->append(kT0 + 40 * kDay, {machine("001", "CAIXA1")});
        // The newest sample is day 40, so the bound is day 10, and the day-10 sample sits exactly
        // on it and stays.
        EXPECT_EQ(times(history->samples("001", "CAIXA1", 0, kT0 + 100 * kDay)),
                  (std::vector<std::int64_t>{kT0 + 10 * kDay, kT0 + 20 * kDay, kT0 + 35 * kDay,
                                             kT0 + 40 * kDay}));
    }
}

TEST(History, KeepsTheFileNearItsSizeBoundByDroppingTheOldestDays) {
    TempDir dir;
    const auto bounded = dir.file("limitado.sqlite");
    const auto unbounded = dir.file("livre.sqlite");
    // A 256 KiB bound, small against what five days of ten machines produce.
    const std::int64_t maxBytes = 256 * 1024;
    std::vector<MachineStatus> machines;
    for (int i = 0; i < 10; ++i)
        machines.push_back(machine("001", "CAIXA" + std::to_string(i), i, kT0, kT0));
    const std::int64_t end = kT0 + 5 * kDay;
    {
        auto small = History::open(
            bounded, HistoryLimits{.retentionDays = 0, .maxBytes = maxBytes, .maxMemoryBytes = 0});
        auto large = History::open(
            unbounded, HistoryLimits{.retentionDays = 0, .maxBytes = 0, .maxMemoryBytes = 0});
        // One append every 600 s over five days is 721 appends of ten samples each, to both files
        // alike.
        for (std::int64_t at = kT0; at <= end; at += 600) {
            small->append(at, machines);
            large->append(at, machines);
        }
        ASSERT_EQ(small->problem(), "");
        const auto kept = times(small->samples("001", "CAIXA3", 0, end));
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), end);
        // At least the whole first day must have been dropped for the file to fit.
        EXPECT_GT(kept.front(), kT0 + kDay) << "the oldest day was not dropped";
        // The unbounded file still holds the very first sample, so the gap comes from pruning
        // alone.
        EXPECT_EQ(large->samples("001", "CAIXA3", 0, end).front().at, kT0);
    }
    // Sizes are read after both histories closed at the end of the block above.
    const auto smallSize = std::filesystem::file_size(bounded);
    const auto largeSize = std::filesystem::file_size(unbounded);
    // Pruning is hourly and the last append falls on the hour, so the file
    // is within the bound once freed pages go back (not merely reused).
    EXPECT_LE(smallSize, static_cast<std::uintmax_t>(maxBytes));
    EXPECT_GT(largeSize, 2 * smallSize) << "unbounded " << largeSize;
}

TEST(History, UnusablePathsKeepTheHistoryInMemory) {
    TempDir dir;
    // 4096 bytes of 'x' carry no SQLite header, so the file can't be taken for a database.
    const std::string garbage(4096, 'x');
    writeFile(dir.file("arquivo"), "texto");
    writeFile(dir.file("lixo.sqlite"), garbage);
    std::filesystem::create_directory(dir.file("pasta"));
    std::filesystem::create_directory(dir.file("somente-leitura"));
    // Read and search only: nothing can be created inside this folder.
    chmod(dir.file("somente-leitura").c_str(), 0555);

    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // Each reason is a substring expected in problem(). An empty reason matches any message, since
    // find("") returns 0.
    std::vector<Case> cases = {
        {"parent is a regular file", dir.file("arquivo") + "/historico.sqlite", "abrir"},
        {"a folder", dir.file("pasta"), ""},
        {"not a database", dir.file("lixo.sqlite"), "não é um arquivo de histórico"},
        {"no folder at all", "", "nenhuma pasta"},
    };
    // Permissions do not hold root back.
    if (geteuid() != 0)
        cases.push_back(
            {"read-only folder", dir.file("somente-leitura") + "/historico.sqlite", "abrir"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<History> history;
        // open never throws for a bad path; it returns a History that keeps its samples in memory.
        ASSERT_NO_THROW(history = History::open(c.path));
        EXPECT_FALSE(history->persistent());
        // rfind at position 0 checks that the message starts with this prefix.
        EXPECT_EQ(history->problem().rfind("Histórico mantido só na memória: ", 0), 0u)
            << history->problem();
        EXPECT_NE(history->problem().find(c.reason), std::string::npos) << history->problem();
        ASSERT_NO_THROW(history->append(kT0, {machine("001", "CAIXA1", 1)}));
        ASSERT_NO_THROW(history->append(kT0 + 60, {machine("001", "CAIXA1", 2)}));
        const auto kept = history->samples("001", "CAIXA1", kT0, kT0 + 60);
        // The in-memory history keeps the same ordering and inclusive range rules as the file.
        ASSERT_EQ(times(kept), (std::vector<std::int64_t>{kT0, kT0 + 60}));
        EXPECT_EQ(kept[1].toReceive, 2);
    }
    // The non-database file must keep its exact bytes after being rejected.
    EXPECT_EQ(readFile(dir.file("lixo.sqlite")), garbage) << "a foreign file was written";
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("pasta")));
}

TEST(History, AFileLockedAtOpeningKeepsTheHistoryInMemory) {
    TempDir dir;
    const auto path = dir.file("historico.sqlite");
    // The file and a table are created, then locked exclusively, before History opens it.
    OtherConnection other(path);
    other.exec("CREATE TABLE outra (x INTEGER)");
    other.exec("BEGIN EXCLUSIVE");

    auto history = History::open(path);
    history->append(kT0, {machine("001", "CAIXA1", 1)});

    EXPECT_FALSE(history->persistent());
    EXPECT_NE(history->problem().find("em uso por outro processo"), std::string::npos)
        << history->problem();
    EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0)), (std::vector<std::int64_t>{kT0}));
    // Releases the lock so the file can be cleaned up.
    other.exec("ROLLBACK");
}

TEST(History, SamplesHeldBackByAnotherWriterReachTheFileLater) {
    TempDir dir;
    const auto path = dir.file("historico.sqlite");
    auto history = History::open(path);
    ASSERT_TRUE(history->persistent()) << history->problem();
    history->append(kT0, {machine("001", "CAIXA1", 1)});

    OtherConnection other(path);
    // The lock is taken after History has opened the file, so only later writes fail.
    other.exec("BEGIN EXCLUSIVE");
    ASSERT_NO_THROW(history->append(kT0 + 60, {machine("001", "CAIXA1", 2)}));
    // The sample the lock held back is still readable, served from memory.
    EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0 + 600)),
              (std::vector<std::int64_t>{kT0, kT0 + 60}));
    EXPECT_NE(history->problem().find("1 amostra(s) ainda não gravada(s)"), std::string::npos)
        << history->problem();
    EXPECT_NE(history->problem().find("em uso por outro processo"), std::string::npos);
    // Only the first sample reached the file, counted across both tables.
    EXPECT_EQ(other.count("SELECT (SELECT COUNT(*) FROM amostra) + (SELECT COUNT(*) FROM recente)"),
              1);
    other.exec("ROLLBACK");

    // With the lock gone, this append writes the waiting sample and the new one, and the problem
    // clears.
    history->append(kT0 + 120, {machine("001", "CAIXA1", 3)});
    EXPECT_EQ(history->problem(), "");
    EXPECT_EQ(other.count("SELECT (SELECT COUNT(*) FROM amostra) + (SELECT COUNT(*) FROM recente)"),
              3);
    // Written once each: nothing left in memory to show twice.
    EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0 + 600)),
              (std::vector<std::int64_t>{kT0, kT0 + 60, kT0 + 120}));
}

// A refresh's samples wait in time order and move, sorted by machine, to
// the indexed table once an hour: reads see them all the while.
TEST(History, RecentSamplesMoveToTheMachineIndexOnceAnHour) {
    TempDir dir;
    auto history = History::open(dir.file("h.sqlite"));
    OtherConnection other(dir.file("h.sqlite"));
    // Returns the row counts of the indexed table and the recent table, in that order.
    const auto where = [&] {
        return std::make_pair(other.count("SELECT COUNT(*) FROM amostra"),
                              other.count("SELECT COUNT(*) FROM recente"));
    };
    history->append(kT0, {machine("001", "CAIXA1"), machine("002", "CAIXA1")});
    // The first append goes straight to amostra, leaving recente empty.
    EXPECT_EQ(where(), std::make_pair(std::int64_t{2}, std::int64_t{0})); // the first prunes
    // Appends at minutes 15, 30 and 45 give 3 × 2 = 6 rows waiting in recente.
    for (int minute = 15; minute < 60; minute += 15)
        history->append(kT0 + minute * 60, {machine("001", "CAIXA1"), machine("002", "CAIXA1")});
    EXPECT_EQ(where(), std::make_pair(std::int64_t{2}, std::int64_t{6}));
    // One sample from amostra plus three from recente: reads merge both tables.
    EXPECT_EQ(history->samples("001", "CAIXA1", 0, kT0 + 3600).size(), 4u);
    history->append(kT0 + 3600, {machine("001", "CAIXA1"), machine("002", "CAIXA1")});
    // One hour after the first append, the 6 waiting rows and this append's 2 join the first 2 in
    // amostra: 10 rows, none recent.
    EXPECT_EQ(where(), std::make_pair(std::int64_t{10}, std::int64_t{0}));
    EXPECT_EQ(times(history->samples("002", "CAIXA1", 0, kT0 + 3600)),
              (std::vector<std::int64_t>{kT0, kT0 + 900, kT0 + 1800, kT0 + 2700, kT0 + 3600}));
}

TEST(History, TwoPanelsShareOneFile) {
    TempDir dir;
    const auto path = dir.file("historico.sqlite");
    // Two History objects on one file; each must read the other's writes and report no problem.
    auto first = History::open(path);
    auto second = History::open(path);
    ASSERT_TRUE(first->persistent()) << first->problem();
    ASSERT_TRUE(second->persistent()) << second->problem();
    first->append(kT0, {machine("001", "CAIXA1", 1)});
    second->append(kT0 + 30, {machine("001", "CAIXA1", 2)});
    first->append(kT0 + 60, {machine("001", "CAIXA1", 3)});
    for (const auto* history : {first.get(), second.get()}) {
        EXPECT_EQ(history->problem(), "");
        EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0 + 60)),
                  (std::vector<std::int64_t>{kT0, kT0 + 30, kT0 + 60}));
    }
}

// Another program's SQLite file, or a link to one, is never modified: the
// history stays in memory and says why.
TEST(History, AnotherProgramsDatabaseKeepsItsBytes) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string setUp; // SQL run in the foreign file
        bool throughLink;
    };
    // Each case builds a different foreign database that History must recognise and leave
    // unchanged.
    const std::vector<Case> cases = {
        {"tables of its own", "CREATE TABLE clientes (id INTEGER); INSERT INTO clientes VALUES (1)",
         false},
        {"reached through a link", "CREATE TABLE clientes (id INTEGER)", true},
        {"its own mark over tables named like ours",
         "PRAGMA application_id = 7; CREATE TABLE amostra (x INTEGER)", false},
        {"in WAL mode", "PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER)", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string foreign = dir.file("outro" + std::to_string(i) + ".db");
        // The temporary connection closes at the end of this statement, so the file is complete
        // before its bytes are read.
        OtherConnection(foreign).exec(c.setUp);
        std::string path = foreign;
        if (c.throughLink) {
            path = dir.file("historico" + std::to_string(i) + ".sqlite");
            std::filesystem::create_symlink(foreign, path);
        }
        const std::string before = readFile(foreign);
        auto history = History::open(path);
        history->append(kT0, {machine("001", "CAIXA1", 1)});
        EXPECT_FALSE(history->persistent());
        EXPECT_NE(history->problem().find("é um banco de outro programa e não foi alterado"),
                  std::string::npos)
            << history->problem();
        EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0)),
                  (std::vector<std::int64_t>{kT0}));
        // Destroying the History first means anything written while closing would show in the
        // comparison.
        history.reset();
        EXPECT_EQ(readFile(foreign), before) << "the foreign file was written";
    }
}

// A history file an earlier version made (its tables, no mark) is adopted,
// marked, and keeps its samples.
TEST(History, AnEarlierHistoryFileIsAdoptedAndMarked) {
    TempDir dir;
    const auto path = dir.file("historico.sqlite");
    {
        auto history = History::open(path);
        history->append(kT0, {machine("001", "CAIXA1", 1)});
    }
    // Clearing application_id makes the file look like one written before the mark existed.
    OtherConnection(path).exec("PRAGMA application_id = 0");
    auto history = History::open(path);
    ASSERT_TRUE(history->persistent()) << history->problem();
    history->append(kT0 + 60, {machine("001", "CAIXA1", 2)});
    EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0 + 60)),
              (std::vector<std::int64_t>{kT0, kT0 + 60}));
    // Reopening set a nonzero application_id on the adopted file.
    EXPECT_NE(OtherConnection(path).count("PRAGMA application_id"), 0);
}

// Writes that start failing after the file was opened are a problem of
// their own, said once; the samples wait in memory (what its bound drops is
// said too) and reach the file exactly once when writing works again.
TEST(History, WritesThatFailAreSaidAndTheSamplesLandLater) {
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"another writer holds the file", "em uso por outro processo"},
                          Case{"the file may not grow (a full disk)", ""}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.file("historico.sqlite");
        // Room in memory for three samples.
        auto history = History::open(path, HistoryLimits{.maxMemoryBytes = 3 * 160});
        ASSERT_TRUE(history->persistent()) << history->problem();
        history->append(kT0, {machine("001", "CAIXA1", 0)});
        EXPECT_EQ(history->problem(), "");
        // The serial lets the test tell a newly reported problem from one already reported.
        const auto serialBefore = history->problemSerial();

        OtherConnection other(path);
        rlimit unlimited{};
        // The case is chosen by its name containing "full".
        const bool full = std::string(c.name).find("full") != std::string::npos;
        if (full) {
            // The current file-size limit is set to the present size, so any growth fails. SIGXFSZ
            // is ignored so the write returns an error instead of ending the process.
            getrlimit(RLIMIT_FSIZE, &unlimited);
            signal(SIGXFSZ, SIG_IGN);
            rlimit small = unlimited;
            small.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path));
            setrlimit(RLIMIT_FSIZE, &small);
        } else {
            other.exec("BEGIN EXCLUSIVE");
        }
        // Enough samples that every page must grow the file.
        std::vector<MachineStatus> many;
        // 200 samples for branch 002 are far more than the three the memory bound holds, so some
        // must be dropped.
        for (int m = 0; m < 200; ++m) {
            // Appended rather than "M" + ...: GCC 12 warns wrongly (-Wrestrict) on that.
            std::string name = "M";
            name += std::to_string(m);
            many.push_back(machine("002", name));
        }
        history->append(kT0 + 60, many);
        // The full-disk case has an empty reason, so its message text is not checked.
        if (!full) {
            EXPECT_NE(history->problem().find(c.reason), std::string::npos) << history->problem();
        }
        EXPECT_NE(history->problem().find("ainda não gravada(s)"), std::string::npos)
            << history->problem();
        const auto failing = history->problemSerial();
        EXPECT_NE(failing, serialBefore);
        EXPECT_NE(history->problem().find("amostra(s) mais antiga(s) descartada(s)"),
                  std::string::npos)
            << history->problem();
        history->append(kT0 + 120, {machine("001", "CAIXA1", 2)});
        history->append(kT0 + 180, {machine("001", "CAIXA1", 3)});
        // Two more failing appends keep the same serial: the ongoing failure is not reported as
        // new.
        EXPECT_EQ(history->problemSerial(), failing) << "a problem already said is not new";

        // The limit or lock is lifted so the next append can write.
        if (full)
            setrlimit(RLIMIT_FSIZE, &unlimited);
        else
            other.exec("ROLLBACK");
        history->append(kT0 + 240, {machine("001", "CAIXA1", 4)});
        EXPECT_EQ(history->problem(), "");
        // The three kept in memory and the new one, each once.
        EXPECT_EQ(times(history->samples("001", "CAIXA1", kT0, kT0 + 600)),
                  (std::vector<std::int64_t>{kT0, kT0 + 120, kT0 + 180, kT0 + 240}));
        // Five rows in the file: the first sample, the three memory held, and the new one.
        EXPECT_EQ(
            other.count("SELECT (SELECT COUNT(*) FROM amostra) + (SELECT COUNT(*) FROM recente)"),
            5);
    }
}

TEST(History, DefaultPathIsInTheUserDataFolder) {
    TempDir dir;
    // The variable is saved and restored right after defaultPath, so other tests see the
    // environment unchanged.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const auto path = History::defaultPath();
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    EXPECT_EQ(path.rfind(dir.path().string() + "/", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::path(path).filename(), "historico.sqlite");
    // The folder holding the default path already exists once defaultPath returns.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
    EXPECT_TRUE(History::open(path)->persistent());
}

} // namespace

// The support bundle reads every machine's recent samples without touching
// the file, thinned to a bound (the last of each interval kept), and only
// from the panel's own history.
TEST(History, ReadSinceThinsEveryMachineToTheBound) {
    TempDir dir;
    const std::string path = dir.file("h.sqlite");
    {
        // The History closes at the end of this block, before readSince opens the file.
        auto h = History::open(path);
        // Two machines every 60 s for a day; the first hour is older than asked.
        for (std::int64_t t = 0; t <= kDay; t += 60)
            h->append(kT0 + t, {machine("01", "0001", t / 60), machine("02", "0001", t / 60)});
    }
    // The file's modification time, to show that reading did not write.
    const auto before = std::filesystem::last_write_time(path);
    std::int64_t step = 0;
    // A bound of 10,000 exceeds the samples since kT0+3600, so the step is 1 and nothing is
    // thinned.
    const auto all = History::readSince(path, kT0 + 3600, 10'000, &step);
    EXPECT_EQ(step, 1);
    // From 3600 to 86400 s inclusive gives 82800/60 + 1 = 1381 samples per machine; for two
    // machines that is 2762.
    EXPECT_EQ(all.size(), 2u * (kDay - 3600) / 60 + 2);
    // Results run by branch, then time: the first is branch 01 at the start time and the last is
    // branch 02.
    EXPECT_EQ(all.front().filial, "01");
    EXPECT_EQ(all.front().at, kT0 + 3600);
    EXPECT_EQ(all.back().filial, "02");

    // A bound of 1,000 yields a 300 s step, giving at least 2 × 82800/300 = 552 samples and at
    // most the bound.
    const auto thinned = History::readSince(path, kT0 + 3600, 1'000, &step);
    EXPECT_EQ(step, 300);
    EXPECT_LE(thinned.size(), 1'000u);
    EXPECT_GE(thinned.size(), 2u * (kDay - 3600) / 300);
    // Each interval gives its last sample, with that sample's own values.
    const Sample& last = thinned.back();
    EXPECT_EQ(last.at, kT0 + kDay);
    // The last interval keeps the sample at t = 86400, whose toReceive is 86400/60 = 1440.
    EXPECT_EQ(last.toReceive, kDay / 60);
    EXPECT_EQ(last.toSend, last.toReceive + 1);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);

    // A missing file throws platform::Error, and a null step pointer is accepted.
    EXPECT_THROW(History::readSince(dir.file("nenhum.sqlite"), 0, 10, nullptr), platform::Error);
    // An empty file, made into an SQLite database holding only a foreign table, is also refused
    // with platform::Error.
    writeFile(dir.file("outro.sqlite"), "");
    {
        OtherConnection other(dir.file("outro.sqlite"));
        other.exec("CREATE TABLE clientes (nome TEXT)");
    }
    EXPECT_THROW(History::readSince(dir.file("outro.sqlite"), 0, 10, nullptr), platform::Error);
}
