#include "app/History.h"

#include "platform/Error.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <sqlite3.h>
#include <system_error>
#include <utility>

namespace app {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
// Pruning scans the table, so it runs once an hour of sample time, not at
// every refresh.
constexpr std::int64_t kPruneEvery = 60 * 60;
// Short: the panel's refresh must not stall behind another panel's write.
constexpr int kBusyTimeoutMs = 200;
// What a sample costs in memory, give or take, to hold memory to maxBytes.
constexpr std::int64_t kSampleBytes = 160;
// The write-ahead log is cut back to this after a checkpoint.
constexpr std::int64_t kJournalSizeLimit = 4 * 1024 * 1024;
// The mark of the panel's history in the SQLite header ("PnlH").
constexpr std::int64_t kApplicationId = 0x506E6C48;
// Every table and index the history makes.
const std::string kOwnNames[] = {"amostra", "amostra_maquina", "amostra_at", "recente"};

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS amostra (
  at INTEGER NOT NULL,
  filial TEXT NOT NULL,
  maquina TEXT NOT NULL,
  a_receber INTEGER NOT NULL,
  a_enviar INTEGER NOT NULL,
  aguardando_confirmacao INTEGER NOT NULL,
  erros_nao_revisados INTEGER NOT NULL,
  ultimo_recebimento INTEGER,
  ultimo_envio INTEGER);
CREATE INDEX IF NOT EXISTS amostra_maquina ON amostra(filial, maquina, at);
CREATE INDEX IF NOT EXISTS amostra_at ON amostra(at);
CREATE TABLE IF NOT EXISTS recente AS SELECT * FROM amostra WHERE 0;
)";

// A refresh's samples go to `recente` (amostra's columns, so the hourly
// move is a plain SELECT *), in time order without indexes: appending writes
// a page or two however large the history. Once an hour of sample time they
// move, sorted by machine, into `amostra`, whose per-machine index would
// otherwise take a page per machine at every refresh.
// The columns a sample is written and read with, in amostra's order.
const std::string kColumns = "at, filial, maquina, a_receber, a_enviar, aguardando_confirmacao,"
                             " erros_nao_revisados, ultimo_recebimento, ultimo_envio";

const std::string kInsert = "INSERT INTO recente (" + kColumns + ") VALUES (?,?,?,?,?,?,?,?,?)";

const char* const kMerge = "INSERT INTO amostra SELECT * FROM recente ORDER BY filial, maquina, at;"
                           " DELETE FROM recente";

const std::string kSelect =
    "SELECT " + kColumns +
    " FROM amostra WHERE filial = ?1 AND maquina = ?2 AND at BETWEEN ?3 AND ?4"
    " UNION ALL SELECT " +
    kColumns +
    " FROM recente WHERE filial = ?1 AND maquina = ?2 AND at BETWEEN ?3 AND ?4 ORDER BY at";

// A failed SQLite call; caught inside History, never thrown out of it.
struct SqliteError {
    int code;
    std::string message;
};
// Not SQLite's: the file is another program's database.
constexpr int kForeign = -1;

[[noreturn]] void fail(sqlite3* db, int rc) {
    throw SqliteError{rc & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

void exec(sqlite3* db, const char* sql) {
    if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        fail(db, rc);
}

struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    Statement st(raw);
    if (rc != SQLITE_OK)
        fail(db, rc);
    return st;
}

// Steps once; true while there is a row.
bool step(sqlite3* db, sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(db, rc);
    return false;
}

std::optional<std::int64_t> single(sqlite3* db, const char* sql) {
    auto st = prepare(db, sql);
    if (!step(db, st.get()) || sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st.get(), 0);
}

// Texts are bound without a copy: the strings outlive the step.
void bindText(sqlite3* db, sqlite3_stmt* st, int index, const std::string& text) {
    if (const int rc =
            sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), nullptr);
        rc != SQLITE_OK)
        fail(db, rc);
}

void bindInt(sqlite3* db, sqlite3_stmt* st, int index, std::optional<std::int64_t> value) {
    const int rc = value ? sqlite3_bind_int64(st, index, *value) : sqlite3_bind_null(st, index);
    if (rc != SQLITE_OK)
        fail(db, rc);
}

std::string columnText(sqlite3_stmt* st, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, index)))
                : std::string();
}

std::optional<std::int64_t> columnInt(sqlite3_stmt* st, int index) {
    if (sqlite3_column_type(st, index) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st, index);
}

// BEGIN IMMEDIATE takes the write lock up front, so a second panel waits at
// the start (busy timeout) instead of failing half way; rolled back unless
// committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

std::string reason(const SqliteError& e, const std::string& path) {
    switch (e.code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "o arquivo " + path + " está em uso por outro processo";
    case SQLITE_CANTOPEN:
        return "não foi possível abrir " + path;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "sem permissão de escrita em " + path;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return path + " não é um arquivo de histórico válido";
    case kForeign:
        return path + " é um banco de outro programa e não foi alterado";
    case SQLITE_FULL:
        return "disco cheio ao gravar " + path;
    case SQLITE_IOERR:
        return "erro de leitura ou gravação em " + path;
    default:
        return "erro do SQLite em " + path + ": " + e.message;
    }
}

// Another program's database is never touched: ours carries our mark, and a
// file without it is adopted only when it holds nothing but the history's
// own tables (a new file, or one an earlier version made).
void checkOwnership(sqlite3* db) {
    const auto id = single(db, "PRAGMA application_id").value_or(0);
    if (id == kApplicationId)
        return;
    auto names = prepare(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
    bool foreign = id != 0;
    while (!foreign && step(db, names.get())) {
        const std::string name = columnText(names.get(), 0);
        foreign =
            std::find(std::begin(kOwnNames), std::end(kOwnNames), name) == std::end(kOwnNames);
    }
    if (foreign)
        throw SqliteError{kForeign, "another program's database"};
}

void setUp(sqlite3* db) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_db_readonly(db, "main") == 1)
        throw SqliteError{SQLITE_READONLY, "read-only"};
    checkOwnership(db);
    // Takes only on a new file; lets trimming hand pages back without VACUUM.
    exec(db, "PRAGMA auto_vacuum = INCREMENTAL");
    // WAL: readers (the other panel's charts) never wait for a writer.
    auto mode = prepare(db, "PRAGMA journal_mode = WAL");
    step(db, mode.get());
    mode.reset();
    // A lost last refresh on power failure is fine for a history.
    exec(db, ("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " +
              std::to_string(kJournalSizeLimit))
                 .c_str());
    Transaction t(db);
    exec(db, kSchema);
    exec(db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    t.commit();
    // A file of another shape fails here, not at the first refresh.
    prepare(db, kInsert.c_str());
    prepare(db, kSelect.c_str());
}

// A row of kColumns, in their order.
Sample sampleFrom(sqlite3_stmt* st) {
    Sample s;
    s.at = sqlite3_column_int64(st, 0);
    s.filial = columnText(st, 1);
    s.maquina = columnText(st, 2);
    s.toReceive = sqlite3_column_int64(st, 3);
    s.toSend = sqlite3_column_int64(st, 4);
    s.awaitingConfirmation = sqlite3_column_int64(st, 5);
    s.unreviewedErrors = sqlite3_column_int64(st, 6);
    s.lastReceive = columnInt(st, 7);
    s.lastSend = columnInt(st, 8);
    return s;
}

Sample sampleOf(std::int64_t at, const MachineStatus& m) {
    return Sample{at,
                  m.filial,
                  m.maquina,
                  m.toReceive,
                  m.toSend,
                  m.awaitingConfirmation,
                  m.unreviewedErrors,
                  m.lastReceive,
                  m.lastSend};
}

// Bytes the file's live pages take (freed pages left aside).
std::int64_t usedBytes(sqlite3* db) {
    const auto pages = single(db, "PRAGMA page_count").value_or(0);
    const auto free = single(db, "PRAGMA freelist_count").value_or(0);
    const auto size = single(db, "PRAGMA page_size").value_or(0);
    return (pages - free) * size;
}

} // namespace

void History::CloseDb::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

History::History(Db db, std::string path, HistoryLimits limits, std::string problem)
    : db_(std::move(db)), path_(std::move(path)), limits_(limits), openProblem_(std::move(problem)),
      problemSerial_(openProblem_.empty() ? 0 : 1) {}

History::~History() = default;

std::unique_ptr<History> History::open(const std::string& path, HistoryLimits limits) {
    const auto inMemory = [&](const std::string& why) {
        return std::unique_ptr<History>(
            new History(Db{}, path, limits, "Histórico mantido só na memória: " + why));
    };
    // An empty name would make SQLite open a private temporary file.
    if (path.empty())
        return inMemory("nenhuma pasta de dados do usuário");
    try {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        Db db(raw);
        if (rc != SQLITE_OK)
            fail(raw, rc);
        setUp(db.get());
        return std::unique_ptr<History>(new History(std::move(db), path, limits, {}));
    } catch (const SqliteError& e) {
        return inMemory(reason(e, path));
    } catch (const std::exception& e) {
        return inMemory(e.what());
    }
}

std::string History::defaultPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        return {};
    const std::string dir = folder.toStdString();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir + "/historico.sqlite";
}

std::string History::problem() const {
    if (!openProblem_.empty())
        return openProblem_;
    if (!writeProblem_.empty() && !memory_.empty())
        return "Histórico com " + std::to_string(memory_.size()) +
               " amostra(s) ainda não gravada(s): " + writeProblem_ +
               (dropped_ > 0
                    ? "; " + std::to_string(dropped_) + " amostra(s) mais antiga(s) descartada(s)"
                    : std::string());
    if (!readProblem_.empty())
        return "Histórico incompleto: " + readProblem_;
    return {};
}

void History::append(std::int64_t at, const std::vector<MachineStatus>& machines) {
    try {
        for (const auto& m : machines)
            memory_.push_back(sampleOf(at, m));
        const bool prune = !lastPrune_ || at - *lastPrune_ >= kPruneEvery || at < *lastPrune_;
        if (db_ && (!memory_.empty() || prune)) {
            try {
                write(memory_, at, prune);
                memory_.clear();
                writeProblem_.clear();
                dropped_ = 0;
                if (prune)
                    lastPrune_ = at;
                return;
            } catch (const SqliteError& e) {
                // Kept for the next append: the lock of another panel is brief.
                if (writeProblem_.empty())
                    ++problemSerial_;
                writeProblem_ = reason(e, path_);
            }
        }
        pruneMemory(at, prune);
        if (prune)
            lastPrune_ = at;
    } catch (...) {
        // Out of memory at worst: this refresh goes unrecorded.
    }
}

void History::write(const std::deque<Sample>& batch, std::int64_t at, bool prune) {
    sqlite3* db = db_.get();
    Transaction t(db);
    auto insert = prepare(db, kInsert.c_str());
    for (const auto& s : batch) {
        sqlite3_stmt* st = insert.get();
        bindInt(db, st, 1, s.at);
        bindText(db, st, 2, s.filial);
        bindText(db, st, 3, s.maquina);
        bindInt(db, st, 4, s.toReceive);
        bindInt(db, st, 5, s.toSend);
        bindInt(db, st, 6, s.awaitingConfirmation);
        bindInt(db, st, 7, s.unreviewedErrors);
        bindInt(db, st, 8, s.lastReceive);
        bindInt(db, st, 9, s.lastSend);
        step(db, st);
        sqlite3_reset(st);
    }
    bool deleted = false;
    if (prune)
        exec(db, kMerge);
    if (prune && limits_.retentionDays > 0) {
        auto del = prepare(db, "DELETE FROM amostra WHERE at < ?");
        bindInt(db, del.get(), 1, at - limits_.retentionDays * kDay);
        step(db, del.get());
        deleted = sqlite3_changes(db) > 0;
    }
    if (prune && limits_.maxBytes > 0) {
        // Whole days from the oldest, but never the newest day.
        while (usedBytes(db) > limits_.maxBytes) {
            const auto oldest = single(db, "SELECT MIN(at) FROM amostra");
            const auto newest = single(db, "SELECT MAX(at) FROM amostra");
            if (!oldest || !newest || *oldest + kDay > *newest)
                break;
            auto del = prepare(db, "DELETE FROM amostra WHERE at < ?");
            bindInt(db, del.get(), 1, *oldest + kDay);
            step(db, del.get());
            deleted = true;
        }
    }
    t.commit();
    // Hands freed pages back to the file system; harmless when it cannot.
    if (deleted)
        sqlite3_exec(db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
}

void History::pruneMemory(std::int64_t at, bool byAge) {
    if (byAge && limits_.retentionDays > 0) {
        const auto cutoff = at - limits_.retentionDays * kDay;
        std::erase_if(memory_, [&](const Sample& s) { return s.at < cutoff; });
    }
    if (limits_.maxMemoryBytes > 0) {
        const auto cap = static_cast<std::size_t>(
            std::max<std::int64_t>(limits_.maxMemoryBytes / kSampleBytes, 1));
        while (memory_.size() > cap) {
            memory_.pop_front();
            // Samples waiting for the file are lost here: said once.
            if (db_ && dropped_++ == 0)
                ++problemSerial_;
        }
    }
}

std::vector<Sample> History::samples(const std::string& filial, const std::string& maquina,
                                     std::int64_t from, std::int64_t to) const {
    std::vector<Sample> out;
    try {
        readProblem_.clear();
        if (db_) {
            sqlite3* db = db_.get();
            try {
                auto st = prepare(db, kSelect.c_str());
                bindText(db, st.get(), 1, filial);
                bindText(db, st.get(), 2, maquina);
                bindInt(db, st.get(), 3, from);
                bindInt(db, st.get(), 4, to);
                while (step(db, st.get())) {
                    out.push_back(sampleFrom(st.get()));
                }
            } catch (const SqliteError& e) {
                readProblem_ = reason(e, path_);
            }
        }
        for (const auto& s : memory_)
            if (s.filial == filial && s.maquina == maquina && s.at >= from && s.at <= to)
                out.push_back(s);
        std::stable_sort(out.begin(), out.end(),
                         [](const Sample& a, const Sample& b) { return a.at < b.at; });
    } catch (...) {
        // Out of memory at worst: what was gathered so far.
    }
    return out;
}

std::vector<Sample> History::readSince(const std::string& path, std::int64_t from,
                                       std::size_t maxSamples, std::int64_t* stepSeconds) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw platform::Error("nenhum histórico em " + path);
    try {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        Db db(raw);
        if (rc != SQLITE_OK)
            fail(raw, rc);
        sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
        if (single(db.get(), "PRAGMA application_id").value_or(0) != kApplicationId)
            throw SqliteError{kForeign, "another program's database"};
        const std::string both = " FROM (SELECT * FROM amostra WHERE at >= ?1"
                                 " UNION ALL SELECT * FROM recente WHERE at >= ?1)"
                                 " GROUP BY filial, maquina, at / ?2";
        // The shortest interval that leaves at most maxSamples.
        std::int64_t interval = 1;
        for (const std::int64_t candidate : {1, 60, 300, 900, 3600, 4 * 3600, 24 * 3600}) {
            interval = candidate;
            auto count = prepare(db.get(), ("SELECT COUNT(*) FROM (SELECT 1" + both + ")").c_str());
            bindInt(db.get(), count.get(), 1, from);
            bindInt(db.get(), count.get(), 2, candidate);
            step(db.get(), count.get());
            if (maxSamples == 0 ||
                static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0)) <= maxSamples)
                break;
        }
        if (stepSeconds)
            *stepSeconds = interval;
        // SQLite takes a bare column's values from the row MAX() chose.
        auto st = prepare(db.get(), ("SELECT MAX(at), filial, maquina, a_receber, a_enviar,"
                                     " aguardando_confirmacao, erros_nao_revisados,"
                                     " ultimo_recebimento, ultimo_envio" +
                                     both + " ORDER BY filial, maquina, 1")
                                        .c_str());
        bindInt(db.get(), st.get(), 1, from);
        bindInt(db.get(), st.get(), 2, interval);
        std::vector<Sample> out;
        while (step(db.get(), st.get())) {
            out.push_back(sampleFrom(st.get()));
        }
        return out;
    } catch (const SqliteError& e) {
        throw platform::Error(reason(e, path));
    }
}

} // namespace app
