/*
 * Tests for the database layer: the named-parameter parser, the Windows-1252 conversions,
 * db::Connection against a real database, and the script splitter. Connection tests use the
 * ConnectionTest fixture, which gives each test a fresh TestDatabase and its open connection. A
 * second db::Connection built from the same settings shows what other attachments can see, so it
 * separates committed work from pending work. failureOf runs a callable and returns the error
 * text, or "(no failure)" when nothing was thrown. The remote test needs a running server and the
 * gfix tool, and it skips when no server is configured.
 */
#include "db/Connection.h"
#include "db/NamedSql.h"
#include "db/Script.h"
#include "platform/Cp1252.h"
#include "platform/Error.h"
#include "support/Failure.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using testing_support::TestDatabase;

using testing_support::failureOf;

namespace {} // namespace

// Each :NAME outside quotes and comments becomes a ? and its name is recorded in order. Repeats
// are recorded each time they appear, so values can later be bound by position.
TEST(NamedSql, ParametersOutsideQuotesAndComments) {
    struct Case {
        const char* text;
        const char* sql;
        std::vector<std::string> names;
    };
    // Worked cases: "::" collapses to a literal single colon, not a parameter. A doubled '' stays
    // inside the string, so :X is not taken. An unclosed quote protects everything after it. A
    // colon with no name after it is kept as it is.
    const Case cases[] = {
        {"select * from t where a = :PA", "select * from t where a = ?", {"PA"}},
        {"where a = :P and b = :Q or c = :P", "where a = ? and b = ? or c = ?", {"P", "Q", "P"}},
        {"where a = ':P' and b = \":Q\"", "where a = ':P' and b = \":Q\"", {}},
        {"where a = 'it''s :X' and b = :Y", "where a = 'it''s :X' and b = ?", {"Y"}},
        {"/* :A */ select :B -- :C\n, :D", "/* :A */ select ? -- :C\n, ?", {"B", "D"}},
        {"select a::b, x from t", "select a:b, x from t", {}},
        {"where a=:P_1$x)", "where a=?)", {"P_1$x"}},
        {"ends with :", "ends with :", {}},
        {"unclosed 'quote :P", "unclosed 'quote :P", {}},
    };
    for (const Case& c : cases) {
        const db::NamedSql parsed = db::parseNamedSql(c.text);
        EXPECT_EQ(parsed.sql, c.sql) << c.text;
        EXPECT_EQ(parsed.names, c.names) << c.text;
    }
}

TEST(Cp1252, EveryCodeRoundTrips) {
    // All 256 byte values, NUL included, must convert to UTF-8 and back unchanged.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string utf8 = platform::cp1252ToUtf8(all);
    EXPECT_EQ(platform::utf8ToCp1252(utf8), all);
    EXPECT_EQ(platform::cp1252ToUtf8("\x80\xe7\xe3"), "€çã");
    EXPECT_EQ(platform::utf8ToCp1252("Não €"), "N\xe3o \x80");
    // No Windows-1252 code for these: a stand-in, never a cut.
    EXPECT_EQ(platform::utf8ToCp1252("a\xe4\xb8\xad"
                                     "b\xff"
                                     "c"),
              "a?b?c");
}

// database is declared before cn so that it is built first. The reference is bound to that
// object's connection.
class ConnectionTest : public ::testing::Test {
protected:
    TestDatabase database;
    db::Connection& cn = database.connection();
};

TEST_F(ConnectionTest, OpensInDialectOneWithDoubleQuotedLiterals) {
    // In dialect 1, double quotes delimit a string, so "literal" is read as a text and not as an
    // identifier. The unquoted alias texto comes back upper-cased.
    const db::Result r = cn.query("select mon$sql_dialect, \"literal\" as texto from mon$database");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].toInt(), 1);
    EXPECT_EQ(r.at(0, "TEXTO").toText(), "literal");
    EXPECT_EQ(r.columns, (std::vector<std::string>{"MON$SQL_DIALECT", "TEXTO"}));
    // The connection asks for the role every branch database grants.
    const db::Result role = cn.query("select mon$role from mon$attachments "
                                     "where mon$attachment_id = current_connection");
    const std::string roleName = role.rows[0][0].toText();
    EXPECT_TRUE(roleName.rfind("NONE", 0) == 0 || roleName.rfind("ALRRQOGF", 0) == 0) << roleName;
}

TEST_F(ConnectionTest, NamedParametersTakeTheirValueAtEveryOccurrence) {
    // Parameter names match regardless of case: :p and :n take the values given as "P" and "N".
    // nullptr stores NULL.
    cn.execute("insert into Filiais values (:P, :N)", {{"P", "01"}, {"N", "Matriz"}});
    cn.execute("insert into Filiais values (:p, :n)", {{"P", "02"}, {"N", nullptr}});
    const db::Result r =
        cn.query("select CodEmpresa, NomeEmpresa, ':P' as q from Filiais "
                 "where CodEmpresa = :PCod or NomeEmpresa = :PCod or CodEmpresa = :POutra",
                 {{"PCod", "01"}, {"POutra", "02"}});
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][2].toText(), ":P");
    EXPECT_TRUE(r.at(1, "NomeEmpresa").isNull());
    // A name in the SQL with no value supplied fails with this message instead of binding NULL.
    EXPECT_EQ(failureOf([&] { cn.query("select * from Filiais where CodEmpresa = :PX"); }),
              "Parameter 'PX' not found");
}

TEST_F(ConnectionTest, FixedTextKeepsBlanksAndValuesKeepTheirKinds) {
    database.run("insert into IgfMaquina values ('01', 'A', '10', 7, '2026-05-03 14:05:09', "
                 "'2026-05-03', 99);");
    const db::Result r = cn.query("select Maquina, MaquinaECF || '|', QtdRegReceb, UltReceb, "
                                  "UltEnvio, cast('x' as char(4)) from IgfMaquina");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].toText(), "01");
    // A char(4) cast keeps its trailing blanks, so 'x' comes back padded to "x   ".
    EXPECT_EQ(r.rows[0][5].toText(), "x   ");
    EXPECT_EQ(r.rows[0][1].toText(), "A|");
    EXPECT_TRUE(r.rows[0][2].isInteger());
    EXPECT_EQ(r.rows[0][2].toInt(), 7);
    const db::Timestamp* t = r.rows[0][3].timestamp();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ((std::vector<int>{t->year, t->month, t->day, t->hour, t->minute, t->second}),
              (std::vector<int>{2026, 5, 3, 14, 5, 9}));
    // UltEnvio was stored from a date with no time, so it reads back at midnight.
    EXPECT_TRUE(r.rows[0][4].timestamp()->isMidnight());
    // Timestamps go in as parameters too.
    db::Timestamp when{2025, 12, 31, 23, 59, 58, 0, true, true};
    cn.execute("update IgfMaquina set UltEnvio = :PQuando", {{"PQuando", when}});
    // The timestamp parameter must read back equal in every field that Timestamp compares.
    EXPECT_EQ(*cn.query("select UltEnvio from IgfMaquina").rows[0][0].timestamp(), when);
}

TEST_F(ConnectionTest, EveryByteCodeSurvivesTheDatabaseEdge) {
    // Codes 1..255 (0 ends a text at the client) in a text blob and a
    // column without character set; a blob larger than one segment.
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        bytes += static_cast<char>(c);
    const std::string text = platform::cp1252ToUtf8(bytes);
    database.run("create table Bytes (t varchar(300) character set none, b blob sub_type 1);");
    std::string big;
    // The text is repeated until there are at least 300000 bytes, which is enough to need more
    // than one blob segment.
    while (big.size() < 300000)
        big += text;
    cn.execute("insert into Bytes values (:T, :B)", {{"T", text}, {"B", big}});
    const db::Result r = cn.query("select t, b from Bytes");
    // Comparing inside EXPECT_TRUE keeps a failure from printing strings that are hundreds of
    // kilobytes long.
    EXPECT_TRUE(r.rows[0][0].toText() == text);
    EXPECT_EQ(r.rows[0][1].toText().size(), big.size());
    EXPECT_TRUE(r.rows[0][1].toText() == big);
}

// Each kind of value goes in as itself, null included: a number sent as
// another kind would arrive changed.
TEST_F(ConnectionTest, EveryKindOfParameterArrivesAsItself) {
    database.run("create table Kinds (k integer, n integer, d double precision, "
                 "t varchar(40), b blob sub_type 1, w date);");
    const db::Timestamp when{2024, 2, 29, 7, 8, 9, 0, true, true};
    const std::string longText(40000, 'x'); // too long for a VARCHAR parameter
    const std::vector<std::pair<const char*, db::Value>> cases = {
        {"n", std::int64_t{-2147483647}},
        {"n", 0},
        {"d", 2.5},
        {"d", -1e300},
        {"t", "Não €"},
        {"t", ""},
        {"b", longText},
        {"w", when},
        {"n", nullptr},
        {"d", nullptr},
        {"t", nullptr},
        {"b", nullptr},
        {"w", nullptr},
    };
    // Each case inserts a row keyed by its index into the named column, reads the same row back,
    // and compares it with the original Value, including null.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [column, value] = cases[i];
        const std::string key = std::to_string(i);
        cn.execute(std::string("insert into Kinds (k, ") + column + ") values (:K, :V)",
                   {{"K", static_cast<std::int64_t>(i)}, {"V", value}});
        const db::Result r =
            cn.query(std::string("select ") + column + " from Kinds where k = :K", {{"K", key}});
        ASSERT_EQ(r.rows.size(), 1u) << key;
        EXPECT_EQ(r.rows[0][0], value) << column << " " << key;
    }
}

// A statement outside an explicit transaction commits or rolls back on its
// own; inside one it neither commits nor ends it, not even when it fails.
TEST_F(ConnectionTest, StatementsEndTheirOwnTransactionButNeverTheExplicitOne) {
    db::Connection other;
    other.setSettings(cn.settings());
    const auto count = [&] {
        return other.query("select count(*) from Filiais").rows[0][0].toInt();
    };
    // Failed statements outside a transaction must leave no transaction open, which the next check
    // confirms.
    EXPECT_NE(failureOf([&] { cn.query("select * from NaoExiste"); }), "(no failure)");
    EXPECT_NE(failureOf([&] { cn.executeDirect("insert into NaoExiste values (1)"); }),
              "(no failure)");
    EXPECT_FALSE(cn.inTransaction());
    // This insert commits by itself, so the other attachment sees 1 row.
    cn.executeDirect("insert into Filiais values ('01', 'Matriz')");
    EXPECT_EQ(count(), 1);

    cn.startTransaction();
    cn.executeDirect("insert into Filiais values ('02', 'Campinas')");
    cn.execute("insert into Filiais values ('03', 'Santos')");
    // '01' is already stored, so this insert is expected to fail. The failure must not end the
    // explicit transaction.
    EXPECT_NE(failureOf([&] { cn.execute("insert into Filiais values ('01', 'Outra')"); }),
              "(no failure)");
    EXPECT_NE(failureOf([&] { cn.executeDirect("insert into NaoExiste values (1)"); }),
              "(no failure)");
    EXPECT_TRUE(cn.inTransaction());
    // Nothing inside the transaction is committed yet, so the other attachment still counts only
    // '01'.
    EXPECT_EQ(count(), 1);
    // The rollback discards both '02' and '03', including the one added through executeDirect.
    cn.rollback();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
}

TEST_F(ConnectionTest, TablesAndViewsWithoutSystemTables) {
    database.run("create view VFiliais as select * from Filiais;");
    // Names come back upper-case and in alphabetical order. Views are included and system tables
    // are left out.
    const auto names = cn.tableNames();
    EXPECT_EQ(names,
              (std::vector<std::string>{"FILIAIS", "IGFMAQUINA", "INTEGERRO", "INTEGRECEB",
                                        "MVINTEGGERAL", "PARAOFFLINE", "PARAWEB", "VFILIAIS"}));
}

TEST_F(ConnectionTest, ExplicitTransactionHoldsStatementsUntilCommitOrRollback) {
    db::Connection other;
    other.setSettings(cn.settings());
    cn.startTransaction();
    cn.execute("insert into Filiais values ('01', 'Matriz')");
    // The transaction sees its own pending insert, but the other attachment does not.
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
    EXPECT_EQ(other.query("select count(*) from Filiais").rows[0][0].toInt(), 0);
    cn.rollback();
    EXPECT_FALSE(cn.inTransaction());
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 0);

    cn.startTransaction();
    cn.execute("insert into Filiais values ('02', 'Filial')");
    cn.commit();
    EXPECT_EQ(other.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
    // Without an explicit transaction every statement commits by itself.
    cn.execute("insert into Filiais values ('03', 'Outra')");
    EXPECT_EQ(other.query("select count(*) from Filiais").rows[0][0].toInt(), 2);
}

// The other attachment holds the row lock in an open transaction and releases it after 300 ms.
// cn's update must block until then rather than raise a conflict. The elapsed time of at least 250
// ms shows that it really waited.
TEST_F(ConnectionTest, WaitsOnALockConflictInsteadOfFailing) {
    cn.execute("insert into Filiais values ('01', 'Matriz')");
    db::Connection other;
    other.setSettings(cn.settings());
    other.startTransaction();
    other.execute("update Filiais set NomeEmpresa = 'A'");
    const auto start = std::chrono::steady_clock::now();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.rollback();
    });
    // Blocks until the other transaction ends, then succeeds.
    std::string failure;
    try {
        // execute returns the number of rows affected: here the single Filiais row.
        EXPECT_EQ(cn.execute("update Filiais set NomeEmpresa = 'B'"), 1);
    } catch (const platform::Error& e) {
        failure = e.what();
    }
    releaser.join();
    EXPECT_EQ(failure, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(cn.query("select NomeEmpresa from Filiais").rows[0][0].toText(), "B");
}

TEST_F(ConnectionTest, AStatementIsPreparedOnce) {
    // The statement cache is keyed by SQL text. Twenty executions with different values must add
    // exactly one prepared statement.
    const int before = cn.preparedCount();
    for (int i = 0; i < 20; ++i)
        cn.execute("insert into Filiais values (:P, 'x')", {{"P", std::to_string(10 + i)}});
    EXPECT_EQ(cn.preparedCount(), before + 1);
}

// The integration service alters its tables while the panel runs: kept
// statements must not hold them once the panel lets them go.
TEST_F(ConnectionTest, ReleasedStatementsLetAnotherAttachmentAlterTheirTable) {
    const std::string all = "select * from IntegErro";
    // The IntegErro table has 6 columns to start with.
    EXPECT_EQ(cn.query(all).columns.size(), 6u);
    db::Connection other;
    other.setSettings(database.connection().settings());
    other.executeDirect("alter table IntegErro add Extra integer");
    EXPECT_EQ(cn.query(all).columns.size(), 6u); // a kept statement keeps the old columns
    // Releasing the kept statements makes the next query prepare again, so it picks up the added
    // column.
    cn.releaseStatements();
    EXPECT_EQ(cn.query(all).columns.size(), 7u);

    // A kept statement holds the table: the other attachment's DROP waits
    // until it is let go, then goes through.
    std::atomic<bool> dropped = false;
    std::string dropFailure;
    std::thread drop([&] {
        dropFailure = failureOf([&] { other.executeDirect("drop table IntegErro"); });
        dropped = true;
    });
    // After 500 ms the drop must still be blocked, because cn still holds a prepared statement on
    // IntegErro.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(dropped);
    cn.releaseStatements();
    drop.join();
    EXPECT_EQ(dropFailure, "(no failure)");
    // Once the table is dropped, the query fails and its message names the table.
    EXPECT_NE(failureOf([&] { cn.query(all); }).find("INTEGERRO"), std::string::npos);
}

// Names with accents, given in UTF-8 or as the bytes of a Caminho.ini saved
// as UTF-8, whatever the process's locale.
TEST(ConnectionFileNames, AccentedFoldersOpenAsWritten) {
    testing_support::TempDir dir;
    const std::string folder = dir.file("Filial São João ç€");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/estoque.fdb";
    db::Connection::createDatabase(path, "SYSDBA", "x");
    EXPECT_TRUE(std::filesystem::exists(path)); // the name on disk is the UTF-8 one
    // The second location converts the UTF-8 bytes of the path again, as if they were
    // Windows-1252. Both spellings must reach the same file.
    for (const std::string& location : {path, platform::cp1252ToUtf8(path)}) {
        db::Connection cn;
        cn.setSettings({location, "SYSDBA", "x"});
        EXPECT_EQ(failureOf([&] { cn.query("select 1 from rdb$database"); }), "(no failure)")
            << location;
    }
}

TEST_F(ConnectionTest, FailuresCarryTheClientsMessageAndAClosedConnectionReopens) {
    const std::string message = failureOf([&] { cn.query("select * from NaoExiste"); });
    EXPECT_NE(message.find("Table unknown"), std::string::npos) << message;
    EXPECT_NE(message.find("NAOEXISTE"), std::string::npos) << message;
    // A query on a closed connection opens it again by itself.
    cn.close();
    EXPECT_FALSE(cn.isOpen());
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows.size(), 1u);
    EXPECT_TRUE(cn.isOpen());

    db::Connection missing;
    missing.setSettings({database.dir().file("nao-existe.fdb"), "SYSDBA", "x"});
    // Opening a missing file fails with a message naming the file, and the connection stays
    // closed.
    const std::string open = failureOf([&] { missing.open(); });
    EXPECT_NE(open.find("nao-existe.fdb"), std::string::npos) << open;
    EXPECT_FALSE(missing.isOpen());
}

// A database shut down under the connection: the attachment, its kept
// statements and its transaction are let go, and the next statement once the
// database is back opens a new one.
TEST(RemoteConnection, ALostAttachmentIsLetGoAndTheNextStatementOpensANewOne) {
    const std::string server = testing_support::remoteServer();
    // An empty server address means no remote server is configured, so the test is skipped.
    if (server.empty())
        GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
    TestDatabase database;
    database.connection().close(); // the server opens the file on its own
    // Wide permissions let the separate server process open the database file.
    std::filesystem::permissions(database.dir().path(), std::filesystem::perms::all);
    const std::string location = server + ":" + database.path();
    // Runs gfix on the remote location and returns std::system's status, which is 0 on success.
    const auto gfix = [&](const std::string& args) {
        return std::system(("gfix -user SYSDBA -password '" + testing_support::remotePassword() +
                            "' " + args + " '" + location + "'")
                               .c_str());
    };
    db::Connection cn;
    cn.setSettings({location, "SYSDBA", testing_support::remotePassword()});
    cn.execute("insert into Filiais values ('01', 'Matriz')");
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
    // An open transaction is left pending so that the shutdown cuts across it.
    cn.startTransaction();
    ASSERT_EQ(gfix("-shut full -force 0"), 0);

    // After a forced shutdown, the next statement fails with the server's shutdown message. The
    // connection is then marked closed and outside any transaction.
    const std::string message = failureOf([&] { cn.query("select count(*) from Filiais"); });
    EXPECT_NE(message.find("shutdown"), std::string::npos) << message;
    EXPECT_FALSE(cn.isOpen());
    EXPECT_FALSE(cn.inTransaction());
    // With the attachment already gone, releasing statements must not fail.
    cn.releaseStatements(); // nothing left to free

    ASSERT_EQ(gfix("-online"), 0);
    // Once the database is back online, the next query attaches again and sees the committed row.
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
    EXPECT_TRUE(cn.isOpen());

    // Kept statements the server can no longer free are let go as well.
    ASSERT_EQ(gfix("-shut full -force 0"), 0);
    // The statements were kept while the server was up and it is now shut down. Releasing them and
    // closing must still succeed without it.
    cn.releaseStatements();
    cn.close();
    EXPECT_FALSE(cn.isOpen());
    ASSERT_EQ(gfix("-online"), 0);
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
}

TEST(Script, SplitsAtTheTerminatorOutsideQuotesAndComments) {
    // The split happens at ; unless the ; is inside quotes or comments. SET TERM switches the
    // terminator to ^ and back, and the SET TERM lines are not returned as parts. Terminators are
    // dropped from each part.
    const auto parts = db::splitScript(
        "create table a (x int); -- a; comment\ninsert into a values (';');\n"
        "SET TERM ^ ;\ncreate trigger t for a before insert as begin new.x = 1; end^\n"
        "SET TERM ; ^\n/* ; */ select 1 from rdb$database;");
    ASSERT_EQ(parts.size(), 4u);
    // The line comment before the insert is not part of this piece, while the block comment stays
    // in the last one.
    EXPECT_EQ(parts[1], "insert into a values (';')");
    EXPECT_EQ(parts[2], "create trigger t for a before insert as begin new.x = 1; end");
    EXPECT_EQ(parts[3], "/* ; */ select 1 from rdb$database");
}
