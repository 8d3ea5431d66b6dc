/*
 * Exercises the application's core pieces against temporary Firebird databases and helper
 * programs. It covers the Decifra/Cifra text scrambling pair, the INI parser, the Caminho.ini
 * lookup and ConectarBanco, the transaction guards, the formatting helpers, message shortening,
 * the demo database tool and the status rows query. The anonymous-namespace helpers run built
 * executables without a shell and swap environment variables for one scope. The lookup tests
 * therefore set HOME and XDG_CONFIG_HOME through ScopedEnv before calling caminhoIni. The
 * remote-server tests skip themselves unless testing_support::remoteServer names a server. The
 * StatusRows test compares the panel's loader with db::sql::Filiais on databases that grow case by
 * case.
 */
#include "app/BranchStatus.h"
#include "app/CaminhoIni.h"
#include "app/Database.h"
#include "app/Decifra.h"
#include "app/Failures.h"
#include "app/Formats.h"
#include "app/IniFile.h"
#include "app/StatusRows.h"
#include "db/Statements.h"
#include "platform/Cp1252.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "support/Failure.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using testing_support::TempDir;
using testing_support::TestDatabase;
using testing_support::writeFile;

extern char** environ;

using testing_support::failureOf;

namespace {

// Runs a program with arguments (no shell) and returns what it printed.
std::string run(const std::vector<std::string>& args, int* status = nullptr) {
    // The pipe's write end becomes the child's standard output, so everything the program prints
    // can be read back from the read end.
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The child closes its inherited copy of the read end, leaving only the parent holding it.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn takes argv[0] as a path and does not search PATH, so callers pass the tool's
    // full build-directory path.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or read would never see end of file and the loop
    // below would block after the child exits.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reads in 4096-byte pieces until end of file, which arrives only once every holder of the
    // write end, the child included, has closed it.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    // Reaps the child so no zombie is left; the exit code is reported only when the caller asked
    // for it.
    waitpid(pid, &st, 0);
    if (status)
        *status = WEXITSTATUS(st);
    return out;
}

// Sets an environment variable for one scope (unset when `value` is null).
class ScopedEnv {
public:
    // The previous value is saved before anything changes, so the destructor can restore it
    // exactly; a variable that was unset is unset again.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    // Copying is refused because two copies would each restore the old value when destroyed.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name string must outlive the object; every caller here
    // passes a string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// The text expected for every configuration that yields no database path; its two sentences are
// separated by CRLF.
const std::string kMissingPath = "Caminho do banco de dados não configurado no \"Caminho.Ini\".\r\n"
                                 "Entre em contato com o suporte técnico.";

} // namespace

TEST(Decifra, WorkedValuesAndEdges) {
    struct Case {
        std::string scrambled, clear;
    };
    // A string of length one forms no complete pair, so it yields nothing, like the empty string.
    const Case cases[] = {
        {"", ""},        {"5", ""}, // a lone character decodes to code 0
        {"51", "\x15"},             // 5 + 16 * 1 = 21
        {"0F", "\xF0"},             // 0 + 16 * 15 = 240
        {"51X", "\x15"},            // an odd last character is dropped
        {"a1", "\x10"},             // lower case counts as "0": like "01"
        {" 1", "\x10"},             // so do blanks
        {"!1", "\x10"},             // and punctuation
        {"00", ""},                 // code 0 at once: nothing
        {"0051", ""},               // and nothing after it survives
    };
    // Each case is checked on its own, and the scrambled input is printed when it fails.
    for (const Case& c : cases)
        EXPECT_EQ(app::Decifra(c.scrambled), c.clear) << c.scrambled;
}

// Code 0 acts as a terminator, and decoding a damaged string still gives the right leading
// letters.
TEST(Decifra, AZeroPairEndsTheTextAndPrefixesAgree) {
    // Find a second pair that decodes to 0 under the state left by "51".
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // All 36 × 36 two-character pairs are tried after "51", and the first one that decodes to
    // nothing is kept. No particular pair is assumed, because the value of later pairs depends on
    // the pairs before them.
    std::string zeroPair;
    for (char a : alphabet)
        for (char b : alphabet)
            if (zeroPair.empty() && app::Decifra(std::string("51") + a + b) == "\x15")
                zeroPair = std::string{a, b};
    ASSERT_FALSE(zeroPair.empty());
    // Two more valid-looking pairs after the zero pair must add nothing to the result.
    EXPECT_EQ(app::Decifra("51" + zeroPair + "5151"), "\x15");

    const std::string base = app::Cifra("segredo");
    // "segredo" scrambles to 14 characters, and the first 8 carry its first 4 letters. Replacing
    // the last 6 with Z's must not change those 4 letters.
    EXPECT_EQ(app::Decifra(base.substr(0, 8) + "ZZZZZZ").substr(0, 4), "segr");
}

TEST(Decifra, CifraRoundTripsRandomTexts) {
    // The fixed seed makes the 2000 random cases the same on every run.
    std::mt19937 random(12345);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 39. Bytes are drawn from 1 to 255, because a zero byte would end
        // the decoded text (see the last assertion).
        std::string clear(random() % 40, ' ');
        for (char& c : clear)
            c = static_cast<char>(1 + random() % 255);
        // The second argument of Cifra comes from the generator, so the round trip must hold
        // whatever value it is given.
        const std::string scrambled = app::Cifra(clear, random());
        // Each clear byte becomes exactly two characters, all digits or upper-case letters.
        ASSERT_EQ(scrambled.size(), clear.size() * 2);
        ASSERT_EQ(scrambled.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos);
        ASSERT_EQ(app::Decifra(scrambled), clear);
        // Any prefix of the scrambled text, including the empty one and one of odd length, decodes
        // to no more characters than the whole.
        ASSERT_LE(app::Decifra(scrambled.substr(0, random() % (scrambled.size() + 1))).size(),
                  clear.size());
    }
    // Decoding of a text with an embedded zero byte stops there and returns only "ab".
    EXPECT_EQ(app::Decifra(app::Cifra(std::string("ab\0cd", 5))), "ab");
}

TEST(Decifra, ToolRoundTripsRandomTexts) {
    // PAINEL_BUILD_DIR points at the build tree, where the painel-cifra tool sits next to the
    // tests.
    const std::string tool = PAINEL_BUILD_DIR "/painel-cifra";
    std::mt19937 random(777);
    // The pieces mix multibyte UTF-8, quotes, backslash, dollar and printf-like text. run passes
    // them unchanged because no shell sees them.
    const std::vector<std::string> pieces = {"a",  "Z", "9", " ",  "ç",     "ã",      "€", "!",
                                             "\"", "'", "$", "\\", "senha", "SYSDBA", "-", "%s"};
    for (int i = 0; i < 40; ++i) {
        std::string clear;
        for (unsigned k = 1 + random() % 10; k > 0; --k)
            clear += pieces[random() % pieces.size()];
        std::string scrambled = run({tool, clear});
        ASSERT_FALSE(scrambled.empty());
        // The tool ends its output with one newline, which is removed before the text is fed back
        // to --decifra.
        scrambled.pop_back(); // newline
        EXPECT_EQ(run({tool, "--decifra", scrambled}), clear + "\n") << clear;
    }
    int status = 0;
    // Called with no argument at all, the tool must exit with status 2.
    run({tool}, &status);
    EXPECT_EQ(status, 2);
}

TEST(IniFile, FormatRules) {
    // This input exercises several parsing rules. A key before any section is kept apart from the
    // sections. Section names are trimmed of blanks and matched without regard to case. Lines
    // starting with ';' are comments. Keys and values are trimmed, and CRLF is accepted. Only the
    // first '=' splits a line. A key without '=' reads as empty. A later section does not leak
    // into an earlier one.
    const app::IniFile ini = app::IniFile::parse("CAMINHO=antes\n"
                                                 "[ databaseEstoque ]\r\n"
                                                 "  ; CAMINHO=comentario\n"
                                                 "  caminho  =  /dados/banco.fdb  \r\n"
                                                 "USUARIO=a=b\n"
                                                 "SENHA\n"
                                                 "Vazio=\n"
                                                 "[Outra]\n"
                                                 "CAMINHO=outra\n");
    EXPECT_EQ(ini.value("DATABASEESTOQUE", "CAMINHO"), "/dados/banco.fdb");
    EXPECT_EQ(ini.value("databaseestoque", "Usuario"), "a=b");
    EXPECT_EQ(ini.value("DATABASEESTOQUE", "SENHA"), "");
    EXPECT_EQ(ini.value("DATABASEESTOQUE", "Vazio"), "");
    EXPECT_EQ(ini.value("Outra", "CAMINHO"), "outra");
    // An absent section gives an empty string rather than a failure.
    EXPECT_EQ(ini.value("Nenhuma", "CAMINHO"), "");
}

// Each test gets a fresh database, an empty temporary folder standing in for the program's folder,
// and a closed connection.
class ConectarBancoTest : public ::testing::Test {
protected:
    TestDatabase database;
    TempDir folder;
    db::Connection connection;

    // Writing the file again replaces its whole content, so each call sets the complete
    // configuration.
    void ini(const std::string& content) { writeFile(folder.file("Caminho.ini"), content); }
    std::string connect() {
        // failureOf returns the failure's message, or "(no failure)" when ConectarBanco returns
        // normally.
        return failureOf([&] { app::ConectarBanco(connection, folder.path().string()); });
    }
};

TEST_F(ConectarBancoTest, OpensTheConfiguredDatabaseWithDescrambledCredentials) {
    // The path is followed by blanks that must be trimmed. The credentials are scrambled with
    // different second arguments (3 and 9), and both must decode back to the clear texts.
    ini("[DATABASEESTOQUE]\nCAMINHO = " + database.path() +
        "  \nUSUARIO=" + app::Cifra("SYSDBA", 3) + "\nSENHA=" + app::Cifra("masterkey", 9) + "\n");
    EXPECT_EQ(connect(), "(no failure)");
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.settings().user, "SYSDBA");
    EXPECT_EQ(connection.settings().password, "masterkey");
    // The role is set even though the file names no role at all.
    EXPECT_EQ(connection.settings().role, "AlrrQogf");
    EXPECT_EQ(connection.query("select current_user from rdb$database").rows[0][0].toText(),
              "SYSDBA");
}

TEST_F(ConectarBancoTest, WithoutCredentialsTheyAreEmpty) {
    ini("[DATABASEESTOQUE]\nCAMINHO=" + database.path() + "\n");
    // The outcome is ignored on purpose; only the settings built from the file are checked.
    connect(); // the embedded engine may accept or refuse an empty user
    EXPECT_EQ(connection.settings().user, "");
    EXPECT_EQ(connection.settings().password, "");
}

TEST_F(ConectarBancoTest, BadConfigurationGivesTheMissingPathMessage) {
    static const char junkBytes[] = "\x00\xff\xfe[\x01=\x02\n\x80\x81\x00=";
    // Building from the array with sizeof − 1 drops the literal's terminator but keeps the
    // embedded zero bytes. A string built from a char* would stop at the first zero byte.
    const std::string junk(junkBytes, sizeof junkBytes - 1);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"binary junk", junk},
        {"no section", "CAMINHO=" + database.path() + "\n"},
        {"other section", "[OUTRA]\nCAMINHO=" + database.path() + "\n"},
        {"key without value", "[DATABASEESTOQUE]\nCAMINHO=\n"},
        {"key without =", "[DATABASEESTOQUE]\nCAMINHO\n"},
    };
    // The same connection is reused across cases, so each case checks that it was left closed.
    for (const auto& [name, content] : cases) {
        ini(content);
        EXPECT_EQ(connect(), kMissingPath) << name;
        EXPECT_FALSE(connection.isOpen()) << name;
    }
    // With no file anywhere the message also names every place looked in.
    TempDir config;
    // The user's configuration folder points at an empty directory, so no real file on this
    // machine can be found.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    std::filesystem::remove(folder.file("Caminho.ini"));
    const std::string message = connect();
    // rfind(…, 0) == 0 tests for a prefix. The list of places goes on after the last comma with
    // the system place, whose path is not fixed in this test.
    EXPECT_EQ(message.rfind(kMissingPath +
                                "\r\nCaminho.ini procurado em: " + folder.file("Caminho.ini") +
                                ", " + config.file("painel-integracao/Caminho.ini") + ", ",
                            0),
              0u)
        << message;
}

// Caminho.ini beside the executable, in the user's configuration folder and
// in the system's: the first that exists wins; a relative XDG_CONFIG_HOME is
// ignored for ~/.config.
TEST(CaminhoIni, TheFirstPlaceThatHasTheFileWins) {
    TempDir root;
    const std::string program = root.file("bin"), xdg = root.file("xdg"), home = root.file("home"),
                      etc = root.file("etc");
    const std::string inProgram = program + "/Caminho.ini",
                      inXdg = xdg + "/painel-integracao/Caminho.ini",
                      inHome = home + "/.config/painel-integracao/Caminho.ini",
                      inEtc = etc + "/Caminho.ini";
    // present lists the files to create before a lookup; places is the full list of paths the
    // lookup reports having tried, in order.
    struct Case {
        const char* name;
        std::optional<std::string> xdgValue; // none: unset
        std::vector<std::string> present;
        std::string expected; // empty: none found
        std::vector<std::string> places;
    };
    // In "none" a file exists under ~/.config, but XDG_CONFIG_HOME is set, so that file is not one
    // of the places looked in.
    const Case cases[] = {
        {"all three", xdg, {inProgram, inXdg, inEtc}, inProgram, {inProgram, inXdg, inEtc}},
        {"user and system", xdg, {inXdg, inEtc}, inXdg, {inProgram, inXdg, inEtc}},
        {"system only", xdg, {inEtc}, inEtc, {inProgram, inXdg, inEtc}},
        {"none", xdg, {inHome}, "", {inProgram, inXdg, inEtc}},
        {"XDG unset: ~/.config", std::nullopt, {inHome, inEtc}, inHome, {inProgram, inHome, inEtc}},
        {"XDG empty: ~/.config", "", {inHome}, inHome, {inProgram, inHome, inEtc}},
        {"XDG relative: ~/.config", "relativo", {inHome}, inHome, {inProgram, inHome, inEtc}},
        {"a folder named Caminho.ini counts",
         xdg,
         {inProgram + "/"},
         inProgram,
         {inProgram, inXdg, inEtc}},
    };
    // HOME points into the temporary tree so ~/.config resolves there.
    ScopedEnv homeVar("HOME", home.c_str());
    for (const Case& c : cases) {
        // Each case starts from an empty tree, so files from earlier cases cannot satisfy the
        // lookup.
        std::filesystem::remove_all(root.path());
        for (const std::string& file : c.present) {
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            // A path ending in '/' only gets its directory created, which produces a directory
            // named Caminho.ini instead of a file.
            if (file.back() != '/')
                writeFile(file, "[DATABASEESTOQUE]\n");
        }
        // Declared inside the loop, so each case's XDG value is undone before the next case.
        ScopedEnv xdgVar("XDG_CONFIG_HOME", c.xdgValue ? c.xdgValue->c_str() : nullptr);
        // The program and system folders are passed in, so the lookup never touches the real
        // system configuration.
        const app::CaminhoIni lookup = app::caminhoIni(program, etc);
        EXPECT_EQ(lookup.path, c.expected) << c.name;
        EXPECT_EQ(lookup.places, c.places) << c.name;
    }
    // Without HOME the user's folder is left out.
    ScopedEnv noHome("HOME", nullptr);
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    // With HOME and XDG_CONFIG_HOME both unset, only the program's folder and the system folder
    // remain.
    EXPECT_EQ(app::caminhoIni(program, etc).places, (std::vector<std::string>{inProgram, inEtc}));
}

// The connection and the [PAINEL] settings read the file the lookup chose.
TEST_F(ConectarBancoTest, UsesTheUsersCaminhoIniWhenNoneIsBesideTheProgram) {
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    std::filesystem::create_directories(config.file("painel-integracao"));
    writeFile(config.file("painel-integracao/Caminho.ini"),
              "[DATABASEESTOQUE]\nCAMINHO=" + database.path() +
                  "\n[PAINEL]\nPARADA_MINUTOS=7\nNOTIFICACOES=N\n");
    // The test folder has no Caminho.ini, so the one in the user's folder is read.
    EXPECT_EQ(connect(), "(no failure)");
    EXPECT_TRUE(connection.isOpen());
    // PARADA_MINUTOS is given in minutes and read back in seconds: 7 → 420.
    EXPECT_EQ(app::readStatusSettings(folder.path().string()).stuckAfterSeconds, 7 * 60);
    EXPECT_FALSE(app::notificationsEnabled(folder.path().string()));
    // One beside the program still comes first.
    ini("[PAINEL]\nPARADA_MINUTOS=9\n");
    EXPECT_EQ(app::readStatusSettings(folder.path().string()).stuckAfterSeconds, 9 * 60);
    EXPECT_TRUE(app::notificationsEnabled(folder.path().string()));
}

TEST_F(ConectarBancoTest, UnreadableFileIsAClearError) {
    // A directory under that name counts as found by the lookup but cannot be read, so the message
    // must carry both the file name and the system's reason.
    std::filesystem::create_directory(folder.file("Caminho.ini"));
    const std::string message = connect();
    EXPECT_NE(message.find("Caminho.ini"), std::string::npos) << message;
    EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
}

TEST_F(ConectarBancoTest, ConnectFailureNamesLocationAndReason) {
    // A database file that does not exist makes the engine fail. The message is built as lead,
    // then the engine's reason, then the support tail.
    const std::string location = folder.file("nao-existe.fdb");
    ini("[DATABASEESTOQUE]\nCAMINHO=" + location + "\n");
    const std::string message = connect();
    const std::string lead = "Falha ao conectar banco de dados " + location + ". Motivo: ";
    EXPECT_EQ(message.substr(0, lead.size()), lead) << message;
    EXPECT_NE(message.find("I/O error"), std::string::npos) << message;
    const std::string tail = "\r\nEntre em contato com o suporte técnico.";
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

TEST(AjustarColunaMaquinaECF, OnlyAnExactSShowsTheColumn) {
    TestDatabase database;
    db::Connection& cn = database.connection();
    // The cases are: no row, upper-case S, lower-case s, N, and a stored null. Only the exact "S"
    // shows the column.
    const std::vector<std::pair<const char*, bool>> cases = {
        {nullptr, false}, {"S", true}, {"s", false}, {"N", false}, {"NULL", false}};
    for (const auto& [value, shown] : cases) {
        // The table is emptied first, so it holds at most one row per case.
        cn.execute("delete from PARAWEB");
        if (value && std::string(value) == "NULL")
            cn.execute("insert into PARAWEB values (null)");
        else if (value)
            cn.execute("insert into PARAWEB values (:P)", {{"P", value}});
        EXPECT_EQ(app::AjustarColunaMaquinaECF(cn), shown) << (value ? value : "no row");
    }
    cn.close(); // its prepared statements hold the table
    cn.execute("drop table PARAWEB");
    // Once the table is gone, the call fails with a message that names PARAWEB.
    EXPECT_NE(failureOf([&] { app::AjustarColunaMaquinaECF(cn); }).find("PARAWEB"),
              std::string::npos);
}

TEST(TransactionGuards, RefuseMisuseAndKeepTheActiveTransaction) {
    TestDatabase database;
    db::Connection& cn = database.connection();
    app::TransactionGuards guards(cn);
    // Confirming or cancelling with no transaction open fails with the guard's message and touches
    // nothing.
    EXPECT_EQ(failureOf([&] { guards.ConfirmarTransacao(); }),
              "Detectada falha no controle de confirma transação: Transação não aberta.");
    EXPECT_EQ(failureOf([&] { guards.CancelarTransacao(); }),
              "Detectada falha no controle de cancelamento de transação: Transação não aberta.");
    guards.IniciarTransacao();
    // The first transaction started through the guards gets descriptor id 1.
    EXPECT_EQ(guards.descriptor().id, 1u);
    cn.execute("insert into Filiais values ('01', 'Matriz')");
    // Starting a second transaction fails, and the one already open stays active, as the next
    // check shows.
    EXPECT_EQ(failureOf([&] { guards.IniciarTransacao(); }),
              "Detectada falha no controle de inicia transação: Transação não fechada.");
    EXPECT_TRUE(cn.inTransaction());
    guards.CancelarTransacao();
    // Cancelling rolls back the insert made inside the transaction, so the count is 0.
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 0);
    guards.IniciarTransacao();
    cn.execute("insert into Filiais values ('01', 'Matriz')");
    guards.ConfirmarTransacao();
    EXPECT_FALSE(cn.inTransaction());
    EXPECT_EQ(cn.query("select count(*) from Filiais").rows[0][0].toInt(), 1);
}

TEST(Formats, EndingFailuresAndGridDates) {
    // Matching ignores case and finds the words inside longer text. Two spaces in "connection
    // lost" or a space in "shut down" do not match.
    const std::vector<std::pair<std::string, bool>> ending = {
        {"connection shutdown", true}, {"Database is ShutDown", true},
        {"xxSHUTDOWNxx", true},        {"Error: Connection Lost to database", true},
        {"connection  lost", false},   {"shut down", false},
        {"Table unknown", false},
    };
    for (const auto& [text, ends] : ending)
        EXPECT_EQ(app::isEndingFailure(text), ends) << text;

    // At midnight with a zero fraction, only the date is shown.
    EXPECT_EQ(app::formatGridDate(db::Timestamp{2026, 3, 7, 0, 0, 0, 0, true, true}), "07/03/2026");
    EXPECT_EQ(app::formatGridDate(db::Timestamp{2026, 3, 7, 9, 5, 1, 0, true, true}),
              "07/03/2026 09:05:01");
    // A nonzero fraction alone is enough to show the time, even though the time reads 00:00:00.
    EXPECT_EQ(app::formatGridDate(db::Timestamp{2026, 3, 7, 0, 0, 0, 1, true, true}),
              "07/03/2026 00:00:00");
    // A null value formats as an empty string.
    EXPECT_EQ(app::formatGridDate(db::Value()), "");
}

// The demo's database maker never destroys a file it was not told to.
TEST(DemoDatabaseTool, RefusesToTouchWhatItWasNotToldToReplace) {
    const std::string tool = PAINEL_BUILD_DIR "/painel-demo-db";
    TempDir dir;
    const std::string script = dir.file("tabela.sql"), database = dir.file("demo.fdb");
    const std::string sql = "create table T (A integer); insert into T values (7);";
    writeFile(script, sql);
    // Each call opens a new connection, so no handle stays open while the tool runs.
    const auto rowsOf = [&](const std::string& path) {
        db::Connection cn;
        cn.setSettings({path, "SYSDBA", "masterkey"});
        return cn.query("select count(*) from T").rows[0][0].toInt();
    };
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 0 means done, 1 means refused, and 2 means bad usage. The cases run in order: the
    // first creates the database, and every later one must leave the script and its single row as
    // they were.
    const std::vector<std::pair<const char*, Case>> cases = {
        {"new database", {{database, script}, 0}},
        {"existing database", {{database, script}, 1}},
        {"arguments swapped", {{script, database}, 1}},
        {"arguments swapped, replacing", {{"--substituir", script, database}, 1}},
        {"script missing", {{"--substituir", database, script, dir.file("falta.sql")}, 1}},
        {"no database named", {{"--substituir"}, 2}},
    };
    for (const auto& [name, c] : cases) {
        std::vector<std::string> args{tool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = -1;
        run(args, &status);
        EXPECT_EQ(status, c.status) << name;
        EXPECT_EQ(testing_support::readFile(script), sql) << name;
        EXPECT_EQ(rowsOf(database), 1) << name;
    }
    {
        db::Connection cn;
        cn.setSettings({database, "SYSDBA", "masterkey"});
        cn.execute("insert into T values (8)");
    }
    int status = -1;
    {
        // Open in another process (here): not pulled from under it.
        db::Connection holder;
        holder.setSettings({database, "SYSDBA", "masterkey"});
        // The holder keeps the database attached while the tool runs in its own process. The tool
        // must refuse with status 1 and leave both rows in place.
        holder.open();
        run({tool, "--substituir", database, script}, &status);
        EXPECT_EQ(status, 1);
    }
    EXPECT_EQ(rowsOf(database), 2);
    // Once the holder is closed, the same command succeeds and rebuilds the database from the
    // script.
    run({tool, "--substituir", database, script}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rowsOf(database), 1); // made anew
}

TEST(Messages, ShortenedAtACharacterWithTheCountOfTheRest) {
    // The limit counts characters, not bytes. "ação útil" has 9 characters, so a limit of 3 keeps
    // "açã" and reports 6 omitted.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"curto", 5, "curto"},
        {"abcdef", 4, "abcd… (2 caracteres omitidos)"},
        {"ação útil", 3, "açã… (6 caracteres omitidos)"}, // two-byte letters count once
        {"a\xF0\x9F\x98\x80"
         "b",
         2, "a\xF0\x9F\x98\x80… (1 caracteres omitidos)"}, // four bytes
        {"", 0, ""},
    };
    for (const auto& [text, limit, expected] : cases)
        EXPECT_EQ(platform::shortenedUtf8(text, limit), expected) << text;
}

// The remote path: a real Firebird server on localhost, started by scripts/test.
class RemoteServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped when no server address is configured, so local runs without a server
        // still pass.
        if (testing_support::remoteServer().empty())
            GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
    }
};

TEST_F(RemoteServerTest, ConnectsThroughCaminhoIniAndReportsTheServersReason) {
    TestDatabase database;
    TempDir folder;
    ::chmod(database.dir().path().c_str(), 0777);
    // A "host:path" location sends the attachment through the server rather than the embedded
    // engine.
    const std::string location = testing_support::remoteServer() + ":" + database.path();
    auto writeIni = [&](const std::string& password) {
        writeFile(folder.file("Caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=" + location +
                                                  "\nUSUARIO=" + app::Cifra("SYSDBA", 1) +
                                                  "\nSENHA=" + app::Cifra(password, 2) + "\n");
    };
    database.connection().close(); // the server opens the file on its own
    writeIni(testing_support::remotePassword());
    db::Connection cn;
    EXPECT_EQ(failureOf([&] { app::ConectarBanco(cn, folder.path().string()); }), "(no failure)");
    // A remote protocol starting with "TCPv" shows that the attachment went over TCP.
    EXPECT_EQ(cn.query("select mon$remote_protocol from mon$attachments "
                       "where mon$attachment_id = current_connection")
                  .rows[0][0]
                  .toText()
                  .substr(0, 4),
              "TCPv");
    cn.close();

    // With a wrong password, the server's own reason must appear unchanged between the lead and
    // the support tail.
    writeIni("senha-errada");
    const std::string message = failureOf([&] { app::ConectarBanco(cn, folder.path().string()); });
    EXPECT_EQ(message, "Falha ao conectar banco de dados " + location +
                           ". Motivo: Your user name and password are not defined. Ask your "
                           "database administrator to set up a Firebird login.\r\n"
                           "Entre em contato com o suporte técnico.");
}

// A Windows-1252 branch database through the server: the panel's status
// rows, and every letter of the character set written and read back.
TEST_F(RemoteServerTest, StatusRowsAndEveryWindows1252LetterThroughTheServer) {
    TestDatabase database;
    database.run("insert into Filiais values ('01', 'São João da Boa Vista');"
                 "insert into IgfMaquina values ('01', '0001', '00:05', 4, null, null, 10);");
    database.connection().close();
    ::chmod(database.dir().path().c_str(), 0777);
    db::Connection cn;
    cn.setSettings({testing_support::remoteServer() + ":" + database.path(), "SYSDBA",
                    testing_support::remotePassword()});
    // The branch name is stored through the Windows-1252 database and must come back as the same
    // UTF-8 text.
    const db::Result rows = app::loadStatusRows(cn);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.at(0, "NOME").toText(), "01 - São João da Boa Vista");

    std::string all;
    // Every byte from 0x20 to 0xFF is included except DEL and the five positions that Windows-1252
    // leaves undefined.
    for (int c = 0x20; c < 0x100; ++c)
        if (c != 0x7F && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D)
            all += static_cast<char>(c);
    const std::string text = platform::cp1252ToUtf8(all);
    cn.execute("insert into IntegErro (CodEmpresa, IdIntegErro, MsgErro) values ('01', 1, :M)",
               {{"M", text}});
    // The last 30 characters of the range are used as the branch name, which covers the accented
    // letters.
    const std::string name = platform::cp1252ToUtf8(all.substr(all.size() - 30));
    cn.execute("update Filiais set NomeEmpresa = :N", {{"N", name}});
    EXPECT_EQ(cn.query("select MsgErro from IntegErro").rows[0][0].toText(), text);
    EXPECT_EQ(cn.query("select NomeEmpresa from Filiais").rows[0][0].toText(), name);
}

// The panel's status rows must be exactly those of the reference statement.
TEST(StatusRows, EqualTheReferenceStatementInEveryCase) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"no machine", ""},
        {"machine without branch",
         "insert into Filiais values ('01', 'Matriz');"
         "insert into IgfMaquina values ('09', '0001', '5', 1, null, null, 0);"},
        {"branch with two machines, errors of each",
         "insert into Filiais values ('02', 'Campinas');"
         "insert into IgfMaquina values ('02', '0001', '10', 3, '2026-01-02 10:00:00', "
         "'2026-01-02', 5);"
         "insert into IgfMaquina values ('02', '0002', '10', 0, null, null, 5);"
         "insert into IntegErro values ('02', 1, 'now', 'x', 'N', '0002');"},
        {"error of another machine, reviewed error, null machine",
         "insert into Filiais values ('03', 'Santos');"
         "insert into Filiais values ('04', 'Curitiba');"
         "insert into IgfMaquina values ('03', '0001', null, null, null, null, null);"
         "insert into IgfMaquina values ('04', null, '1', 2, null, null, null);"
         "insert into IntegErro values ('03', 1, 'now', 'x', 'N', '0009');"
         "insert into IntegErro values ('03', 2, 'now', 'x', 'S', '0001');"
         "insert into IntegErro values ('04', 1, 'now', 'x', 'N', null);"},
        {"null branch name, several branches and a queue",
         "insert into Filiais values ('05', null);"
         "insert into Filiais values ('06', 'Alfa');"
         "insert into Filiais values ('07', 'Zeta');"
         "insert into IgfMaquina values ('07', '0001', '1', 0, null, null, 0);"
         "insert into IgfMaquina values ('05', '0001', '1', 0, null, null, 0);"
         "insert into IgfMaquina values ('06', '0001', '1', 0, null, null, 0);"
         "insert into IntegErro values ('06', 1, 'now', 'x', 'N', '0001');"
         "insert into MvIntegGeral (Ordem, Tabela) values (1, 'A');"
         "insert into MvIntegGeral (Ordem, Tabela, DataEnvio) values (2, 'A', 'now');"
         "insert into MvIntegGeral (Ordem, Tabela, DataEnvio) values (3, 'A', 'now');"
         "insert into MvIntegGeral (Ordem, Tabela, DataEnvio, DataSinc) values (4, 'A', 'now', "
         "'now');"
         "insert into MvIntegGeral (Ordem, Tabela, DataSinc) values (5, 'A', 'now');"},
    };
    std::string all;
    for (const auto& [name, script] : cases) {
        // Each case's script runs on a fresh database together with all the scripts before it.
        all += script; // each case adds to the ones before it
        TestDatabase fresh;
        fresh.run(all);
        // The reference statement's rows are the expected output; both the column names and the
        // row values must match.
        const db::Result reference = fresh.connection().query(db::sql::Filiais);
        const db::Result panel = app::loadStatusRows(fresh.connection());
        EXPECT_EQ(panel.columns, reference.columns) << name;
        EXPECT_EQ(panel.rows, reference.rows) << name;
    }
    // What the last case shows, spelled out.
    TestDatabase last;
    last.run(all);
    const db::Result r = app::loadStatusRows(last.connection());
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < r.rows.size(); ++i)
        seen.push_back(r.at(i, "NOME").toText() + "|" + r.at(i, "MAQUINAECF").toText() + "|" +
                       r.at(i, "STATUSERRO").toText() + "|" + r.at(i, "QTDREGENVIAR").toText() +
                       "|" + r.at(i, "QTDREGACONFIRMAR").toText());
    // Only branches that have machines appear. "01 - Matriz" has none and is absent, and machine
    // '09' has no branch and is absent too. An error counts only for its own machine when not
    // reviewed ('N'): Santos' 0001 stays "Não" because its error names 0009 or is already
    // reviewed.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "|0001|Não|2|2", // null name sorts first and shows empty
                        "06 - Alfa|0001|Sim|2|2",
                        "02 - Campinas|0001|Não|2|2",
                        "02 - Campinas|0002|Sim|2|2",
                        "04 - Curitiba||Não|2|2", // null machine never "Sim"
                        "03 - Santos|0001|Não|2|2",
                        "07 - Zeta|0001|Não|2|2",
                    }));
}
