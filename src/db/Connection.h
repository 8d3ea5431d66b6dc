#pragma once

#include "db/Value.h"
#include "platform/Error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// Named statement parameters; names match without regard to letter case.
using Params = std::vector<std::pair<std::string, Value>>;

// A fetched result, held whole in memory.
struct Result {
    std::vector<std::string> columns; // names as the database gives them (upper case)
    std::vector<std::vector<Value>> rows;

    // Index of a column, letter case ignored; -1 when absent.
    int indexOf(std::string_view name) const;
    // Value of a named column in a row; raises when the column does not exist.
    const Value& at(std::size_t row, std::string_view column) const;
};

// What the engine says of an attached database, for support.
struct DatabaseInfo {
    std::string engineVersion; // the server's or embedded engine's version text
    std::int64_t pageSize = 0;
    std::int64_t odsMajor = 0, odsMinor = 0; // on-disk structure version
    std::int64_t allocatedPages = 0;
    std::int64_t oldestTransaction = 0; // oldest interesting
    std::int64_t oldestActive = 0;
    std::int64_t oldestSnapshot = 0;
    std::int64_t nextTransaction = 0;
};

// The database client library's version ("3.0").
std::string clientVersion();

struct ConnectionSettings {
    std::string database; // local path, or host:path / host/port:path for a server
    std::string user;
    std::string password;
    std::string role = "AlrrQogf";
};

// What kept a database from opening, where the one who set it up can act.
enum class OpenProblem {
    Other,
    Unreachable,  // no server, no file, a network failure
    Refused,      // user, password or rights
    LockFolder,   // a local path, and the engine's lock folder is not ours to use
    HeldByServer, // a local path to a file a Firebird server has open
};

class OpenFailure : public platform::Error {
public:
    OpenFailure(OpenProblem problem, const std::string& message)
        : platform::Error(message), problem_(problem) {}
    OpenProblem problem() const { return problem_; }

private:
    OpenProblem problem_;
};

// A location the engine opens itself (a file path), as opposed to one it
// asks a server for ("host:path", "host/port:path").
bool isLocalLocation(const std::string& database);

// The one connection to the local integration database: dialect 1, no
// connection character set, read-committed transactions that wait on lock
// conflicts. Failures raise platform::Error with the client's own message.
//
// While an explicit transaction is active every statement runs inside it;
// otherwise each statement runs in a short transaction of its own that is
// committed when the statement (and the fetch of its rows) ends. A closed
// connection opens itself again, with the settings it holds, at the next
// statement.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setSettings(ConnectionSettings settings);
    const ConnectionSettings& settings() const;

    // Raises OpenFailure when the database cannot be opened.
    void open();
    void close();
    bool isOpen() const;

    // Runs a statement and fetches every row it returns (none for writes).
    Result query(std::string_view sql, const Params& params = {});
    // Runs a writing statement; returns the number of rows it touched.
    std::int64_t execute(std::string_view sql, const Params& params = {});

    // Runs a statement as it stands: no :NAME parameters (so PSQL variables
    // in EXECUTE BLOCK and triggers pass untouched) and nothing kept
    // prepared. For scripts.
    void executeDirect(std::string_view sql);

    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const;

    // Page size, structure version and transaction markers of the open
    // database, asked of the engine (opens the connection when closed).
    DatabaseInfo databaseInfo();

    // Tables and views of the database, system tables excluded, sorted.
    std::vector<std::string> tableNames();

    // How many statements were prepared since the connection opened (each
    // distinct text is prepared once and kept until releaseStatements).
    int preparedCount() const;
    // Frees the kept statements. A prepared statement keeps its tables in
    // use, so another attachment's DROP or ALTER of them would fail, and an
    // altered table would keep answering with its old columns: the panel
    // lets them go whenever it sits idle.
    void releaseStatements();

    // Creates an empty database (tests and the demo). Dialect 1 is the dialect
    // the integration databases use.
    static void createDatabase(const std::string& path, const std::string& user,
                               const std::string& password, int dialect = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace db
