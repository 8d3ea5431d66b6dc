// The status per machine, painel-status in each of its modes, and the
// metrics endpoint, over a real database.
#include "app/BranchStatus.h"
#include "app/Database.h"
#include "app/Decifra.h"
#include "app/StuckWatch.h"
#include "db/Statements.h"
#include "monitoring/StatusEndpoint.h"
#include "monitoring/StatusReport.h"
#include "platform/Error.h"
#include "support/Failure.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing_support::TempDir;
using testing_support::TestDatabase;

namespace {

// The status rows' columns, as the Filiais statement gives them.
db::Result statusRows() {
    // An empty result with the ten columns machineStatuses reads, in the statement's order; each
    // case adds one row.
    db::Result r;
    r.columns = {"CODEMPRESA", "NOME",     "MAQUINAECF",   "INTERVALO",        "QTDREGRECEB",
                 "ULTRECEB",   "ULTENVIO", "QTDREGENVIAR", "QTDREGACONFIRMAR", "STATUSERRO"};
    return r;
}

db::Timestamp at(int hour, int minute) {
    return db::Timestamp{2026, 12, 11, hour, minute, 0, 0, true, true};
}

// Every age below is measured against this clock: at(11, 58) is 120 s old.
const std::int64_t kNow = app::localSeconds(at(12, 0)); // the fixed clock: 11/12/2026 12:00

} // namespace

TEST(BranchStatus, StatesAndAgesAtAFixedClock) {
    struct Case {
        const char* name;
        const char* interval;
        db::Value receive, send;
        int errors;
        app::StatusSettings settings;
        app::MachineState state;
        bool late, critical;
        std::optional<std::int64_t> sinceReceive;
    };
    using S = app::MachineState;
    const db::Value never;
    // Traced: with a 00:05 interval a 20-minute-old receive is late, but a 2-minute one is not;
    // with 00:30, 80 minutes is under the 90-minute threshold; settings of 3 h make 2 h not late;
    // settings of 600 s late and 3600 s critical make 2 h both late and critical. Errors set Erro,
    // yet late and critical are still reported.
    const Case cases[] = {
        {"recent, no errors", "00:05", at(11, 58), at(11, 59), 0, {}, S::Ok, false, false, 120},
        {"never exchanged", "00:05", never, never, 0, {}, S::SemDados, false, false, {}},
        {"late on receive", "00:05", at(11, 40), at(11, 59), 0, {}, S::Atrasado, true, false, 1200},
        {"late on send", "00:05", at(11, 59), at(11, 30), 0, {}, S::Atrasado, true, false, 60},
        {"sent never, received lately", "00:05", at(11, 59), never, 0, {}, S::Ok, false, false, 60},
        {"errors beside lateness", "00:05", at(9, 0), at(9, 0), 3, {}, S::Erro, true, true, 10800},
        {"errors, never exchanged", "00:05", never, never, 1, {}, S::Erro, false, false, {}},
        // 3 intervals of 30 minutes: 90 minutes before it is late.
        {"threshold from the interval",
         "00:30",
         at(10, 40),
         at(10, 40),
         0,
         {},
         S::Ok,
         false,
         false,
         4800},
        {"threshold from Caminho.ini",
         "00:05",
         at(10, 0),
         at(10, 0),
         0,
         {3 * 3600, {}, {}},
         S::Ok,
         false,
         false,
         7200},
        {"critical from Caminho.ini",
         "00:05",
         at(10, 0),
         at(10, 0),
         0,
         {600, 3600, {}},
         S::Atrasado,
         true,
         true,
         7200},
        // An interval that does not read as hh:mm: the 10-minute floor.
        {"unreadable interval", "xx", at(11, 45), at(11, 45), 0, {}, S::Atrasado, true, false, 900},
    };
    for (const Case& c : cases) {
        db::Result rows = statusRows();
        // The name arrives as "02 - Campinas" and must come out as "Campinas". The row gives 7 to
        // receive and 5 to send, and STATUSERRO reads "Sim" only when the case has errors.
        rows.rows.push_back({"02", "02 - Campinas", "0001", c.interval, 7, c.receive, c.send, 5, 2,
                             c.errors ? "Sim" : "Não"});
        db::Result errors;
        errors.columns = {"CODEMPRESA", "MAQUINAECF", "QTD"};
        errors.rows.push_back({"02", "0001", c.errors});
        // An error count for another machine of the same branch must not leak into machine 0001's
        // count.
        errors.rows.push_back({"02", "0002", 9}); // another machine's
        // Only rows from `rows` produce statuses, so one machine comes back even though `errors`
        // has two rows.
        const auto status = app::machineStatuses(rows, errors, kNow, c.settings);
        ASSERT_EQ(status.size(), 1u) << c.name;
        const app::MachineStatus& m = status[0];
        EXPECT_EQ(m.state, c.state) << c.name;
        EXPECT_EQ(m.late, c.late) << c.name;
        EXPECT_EQ(m.criticallyLate, c.critical) << c.name;
        EXPECT_EQ(m.secondsSinceReceive, c.sinceReceive) << c.name;
        EXPECT_EQ(m.unreviewedErrors, c.errors) << c.name;
        EXPECT_EQ(m.filialNome, "Campinas") << c.name;
        EXPECT_EQ(m.toReceive, 7) << c.name;
        EXPECT_EQ(m.toSend, 5) << c.name;
    }
}

TEST(BranchStatus, AgesAndSettingsAsTheOperatorWritesThem) {
    // 11520 s = 3 h 12 min; days show only days and hours, so 2 d 4 h 0 min reads "há 2 d 4 h".
    const std::pair<std::optional<std::int64_t>, const char*> ages[] = {
        {std::nullopt, "nunca"},
        {45, "há 45 s"},
        {600, "há 10 min"},
        {11520, "há 3 h 12 min"},
        {2 * 86400 + 4 * 3600, "há 2 d 4 h"},
    };
    for (const auto& [seconds, text] : ages)
        EXPECT_EQ(app::ageText(seconds), text);

    TempDir dir;
    // Without Caminho.ini there is no late threshold, and the interval rule applies.
    EXPECT_FALSE(app::readStatusSettings(dir.path().string()).lateAfterSeconds); // no file
    testing_support::writeFile(dir.file("Caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=x\n"
                                                        "[PAINEL]\nLIMITE_ATRASO_MINUTOS=45\n");
    const auto s = app::readStatusSettings(dir.path().string());
    // Minutes from [PAINEL] are stored as seconds: 45 becomes 2700.
    EXPECT_EQ(s.lateAfterSeconds, 45 * 60);
    EXPECT_FALSE(s.criticalAfterSeconds);
    testing_support::writeFile(dir.file("Caminho.ini"), "[PAINEL]\nLIMITE_CRITICO_MINUTOS=0\n");
    // A zero limit is refused with a message naming the file, section, key and value.
    EXPECT_EQ(testing_support::failureOf([&] { app::readStatusSettings(dir.path().string()); }),
              "Caminho.ini: [PAINEL] LIMITE_CRITICO_MINUTOS=0 não é um número de minutos maior "
              "que zero.");
}

// The database's send queue is stuck when records wait and the count has
// not fallen over refreshes spanning the window; it is never assumed at
// start, and an old or missing last send is lateness, not a stuck queue.
TEST(StuckWatch, ToldFromTheRefreshesWatched) {
    struct Step {
        std::int64_t minute;
        std::int64_t toSend;
        std::optional<std::int64_t> stuckMinutes;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::optional<std::int64_t> no;
    // Traced on the default 30-minute window: in "dip inside the window" the fall to 40 at minute
    // 10 restarts the count, so minute 30 is only 20 minutes in and minute 40 reports 30. In
    // "falling again" the drop at minute 45 clears it, minute 74 is 29 minutes in, and the rise at
    // 75 reports 30. A count of 0 resets the watch, so refilling at minute 25 reaches 30 minutes
    // only at 55.
    const Case cases[] = {
        {"a queue that falls is never stuck",
         {{0, 50, no}, {15, 40, no}, {30, 30, no}, {45, 20, no}}},
        {"a queue that does not fall for 30 minutes",
         {{0, 50, no}, {15, 50, no}, {29, 55, no}, {30, 55, 30}, {70, 60, 70}}},
        {"falling again clears it",
         {{0, 50, no}, {30, 50, 30}, {45, 10, no}, {74, 10, no}, {75, 12, 30}}},
        {"a dip inside the window starts it again",
         {{0, 50, no}, {10, 40, no}, {20, 45, no}, {30, 45, no}, {40, 45, 30}}},
        {"nothing to send is idle", {{0, 0, no}, {30, 0, no}, {60, 0, no}}},
        {"emptied and filled again",
         {{0, 5, no}, {20, 0, no}, {25, 5, no}, {50, 5, no}, {55, 5, 30}}},
        {"a first refresh with records waiting says nothing", {{0, 5, no}, {1, 5, no}}},
    };
    for (const Case& c : cases) {
        app::StuckWatch watch;
        for (const Step& step : c.steps) {
            // Takes absolute seconds and returns how long, in seconds, the count has not fallen
            // once that span reaches the window; otherwise nothing.
            const auto stuck = watch.update(kNow + step.minute * 60, step.toSend);
            const std::optional<std::int64_t> expected =
                step.stuckMinutes ? std::optional<std::int64_t>(*step.stuckMinutes * 60) : no;
            EXPECT_EQ(stuck, expected) << c.name << " at minute " << step.minute;
        }
    }
    // A shorter window from Caminho.ini; a watch that lost sight (a failed
    // refresh, an empty list) starts again.
    app::StuckWatch watch(10 * 60);
    watch.update(kNow, 9);
    // With a 600 s window, two refreshes 600 s apart with the same count report 600.
    EXPECT_EQ(watch.update(kNow + 600, 9), std::optional<std::int64_t>(600));
    watch.forget();
    // After forget() the next refresh only starts a new span, so 120 s later it reports nothing.
    EXPECT_EQ(watch.update(kNow + 720, 9), no);
}

namespace {

// A branch database, and painel-status copied beside a Caminho.ini naming it.
struct StatusTool {
    TestDatabase database;
    TempDir dir;
    std::string tool = dir.file("painel-status");

    explicit StatusTool(const std::string& data) {
        database.run(data);
        database.connection().close(); // the tool opens it (one process at a time)
        // The built tool is copied into the temporary directory, next to the Caminho.ini that
        // writeIni puts there.
        std::filesystem::copy_file(PAINEL_BUILD_DIR "/painel-status", tool);
        writeIni(database.path());
    }
    void writeIni(const std::string& location, const std::string& extra = "") {
        // Credentials go through app::Cifra as the tool reads them. `extra` is appended after the
        // database section, which is how tests add a [PAINEL] section.
        testing_support::writeFile(dir.file("Caminho.ini"),
                                   "[DATABASEESTOQUE]\nCAMINHO=" + location +
                                       "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                       "\nSENHA=" + app::Cifra("x") + "\n" + extra);
    }
    testing_support::ProgramRun run(const std::string& args = "") {
        return testing_support::runProgram(tool + " " + args);
    }
    void sql(const std::string& script) {
        database.run(script);
        // Closed after each script, as in the constructor, so the tool is the only process with
        // the database open.
        database.connection().close();
    }
};

// A branch whose name needs escaping in every format, one machine.
std::string branch(int minutesAgo) {
    // The branch name holds a double quote, a backslash and non-ASCII letters, so text, JSON and
    // Prometheus output each have to escape it. The machine has a 00:05 interval, both timestamps
    // `minutesAgo` old, and two MvIntegGeral rows, which give 2 records to send.
    return "insert into Filiais values ('07', 'Aspas \"x\" \\ São João');"
           "insert into IgfMaquina values ('07', '0001', '00:05', 4, '" +
           testing_support::localDate(minutesAgo) + "', '" +
           testing_support::localDate(minutesAgo) +
           "', 1);"
           "insert into MvIntegGeral (Ordem, Tabela) values (1, 'CLIENTE');"
           "insert into MvIntegGeral (Ordem, Tabela) values (2, 'CLIENTE');";
}

} // namespace

TEST(PainelStatus, EveryOutputModeOverTheDatabase) {
    StatusTool t(branch(1));
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("07 - Aspas \"x\" \\ São João"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("há 1 min"), std::string::npos) << r.out;

    r = t.run("--json");
    EXPECT_EQ(r.status, 0) << r.err;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    ASSERT_EQ(json.array().size(), 1);
    const QJsonObject m = json.array()[0].toObject();
    EXPECT_EQ(m["filial_nome"].toString(), QString::fromUtf8("Aspas \"x\" \\ São João"));
    EXPECT_EQ(m["registros_a_enviar"].toInt(), 2);
    EXPECT_EQ(m["estado"].toString(), "ok");
    // "00:05" read as 300 seconds.
    EXPECT_EQ(m["intervalo_segundos"].toInt(), 300);
    // branch(1) wrote the send time one minute before the run; the 30 s tolerance absorbs the
    // test's own time.
    EXPECT_NEAR(m["segundos_desde_envio"].toDouble(), 60, 30);
    EXPECT_TRUE(m["ultimo_envio"].toString().contains(QRegularExpression("T.*[+-]\\d\\d:\\d\\d$")))
        << m["ultimo_envio"].toString().toStdString();

    r = t.run("--prometheus");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("painel_registros_a_enviar{filial=\"07\",filial_nome=\"Aspas "
                         "\\\"x\\\" \\\\ São João\",maquina=\"0001\"} 2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("painel_up 1\n"), std::string::npos);
    // promtool runs only when installed; it must accept the output with no warnings at all.
    if (std::system("command -v promtool >/dev/null") == 0) {
        testing_support::writeFile(t.dir.file("metrics"), r.out);
        const auto check =
            testing_support::runProgram("promtool check metrics <" + t.dir.file("metrics"));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out + check.err, "");
    }

    // Usage errors exit with 2: an unknown option, an extra argument, and --servir values that are
    // not a port, negative, above 65535 or empty after the colon.
    EXPECT_EQ(t.run("--desconhecida").status, 2);
    EXPECT_EQ(t.run("--json extra").status, 2);
    for (const char* junk : {"nao-e-porta", "x50", "-1", "70000", "127.0.0.1:"})
        EXPECT_EQ(t.run(std::string("--servir ") + junk).status, 2) << junk;
}

TEST(PainelStatus, NagiosStatusesFollowTheMachines) {
    StatusTool t(branch(1));
    struct Step {
        const char* name;
        std::string sql;
        std::string extraIni;
        int status;
        const char* starts;
    };
    // Steps build on one another: SQL changes persist, while the ini is rewritten at every step.
    // The third step keeps the 40-minute-old send from the second, which becomes CRITICAL under a
    // 5-minute late and 20-minute critical limit. The fourth brings the send back to 1 minute and
    // adds one error marked 'N', which alone makes it CRITICAL.
    const Step steps[] = {
        {"all well", "", "", 0, "OK - 1 máquinas, 0 com erros não conferidos, 0 atrasadas |"},
        {"late", "update IgfMaquina set UltEnvio = '" + testing_support::localDate(40) + "';", "",
         1, "WARNING - "},
        {"late beyond the critical threshold", "",
         "[PAINEL]\nLIMITE_ATRASO_MINUTOS=5\nLIMITE_CRITICO_MINUTOS=20\n", 2, "CRITICAL - "},
        {"unreviewed errors",
         "update IgfMaquina set UltEnvio = '" + testing_support::localDate(1) +
             "';"
             "insert into IntegErro values ('07', 1, 'now', 'falha', 'N', '0001');",
         "", 2, "CRITICAL - 1 máquinas, 1 com erros"},
    };
    for (const Step& s : steps) {
        if (!s.sql.empty())
            t.sql(s.sql);
        t.writeIni(t.database.path(), s.extraIni);
        const auto r = t.run("--nagios");
        EXPECT_EQ(r.status, s.status) << s.name << ": " << r.out << r.err;
        // rfind with position 0 checks that the output starts with the expected text.
        EXPECT_EQ(r.out.rfind(s.starts, 0), 0u) << s.name << ": " << r.out;
        // The performance data carries each machine's count to send at every step.
        EXPECT_NE(r.out.find("'07/0001 a enviar'=2"), std::string::npos) << r.out;
    }
    t.writeIni(t.dir.file("sumiu.fdb"));
    auto r = t.run("--nagios");
    // In --nagios mode every failure, including a bad argument below, exits with 3 (UNKNOWN)
    // instead of 2.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.rfind("UNKNOWN - Falha ao conectar banco de dados", 0), 0u) << r.out;
    std::filesystem::remove(t.dir.file("Caminho.ini"));
    r = t.run("--nagios");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.rfind("UNKNOWN - Caminho do banco de dados não configurado", 0), 0u) << r.out;
    EXPECT_EQ(t.run("--nagios a").status, 3);
}

// With a local path the panel and painel-status have the database open at
// once, and read the same counts.
TEST(PainelStatus, RunsBesideThePanelOnOneLocalDatabase) {
    StatusTool t(branch(1));
    // Opened by the first loadMachineStatuses call and kept open while the tool runs, so both
    // processes use the local file at once.
    db::Connection panel; // the panel's own connection, open meanwhile
    panel.setSettings(t.database.connection().settings());
    const auto toSend = [&] {
        const auto r = t.run("--json");
        EXPECT_EQ(r.status, 0) << r.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
            .array()[0]
            .toObject()["registros_a_enviar"]
            .toInt(-1);
    };
    EXPECT_EQ(app::loadMachineStatuses(panel, std::time(nullptr), {}).at(0).toSend, 2);
    EXPECT_EQ(toSend(), 2);
    // A record added through the panel's connection must show up in the tool's next count: 2
    // becomes 3.
    panel.execute("insert into MvIntegGeral (Ordem, Tabela) values (3, 'CLIENTE')");
    EXPECT_EQ(toSend(), 3);
    EXPECT_EQ(app::loadMachineStatuses(panel, std::time(nullptr), {}).at(0).toSend, 3);
    EXPECT_TRUE(panel.isOpen());
}

TEST(StatusEndpoint, ABurstSharesOneReadingAndADatabaseDownGivesUpZero) {
    TestDatabase database;
    database.run(branch(1));
    db::Connection cn;
    cn.setSettings(database.connection().settings());
    std::atomic<bool> down = false;
    // Any exception turns into Snapshot::error with `up` left false, which is how the endpoint
    // learns the database is down.
    const auto read = [&] {
        monitoring::Snapshot s;
        try {
            if (down)
                throw platform::Error("banco fora do ar");
            s.machines = app::loadMachineStatuses(cn, std::time(nullptr), {});
            s.up = true;
        } catch (const std::exception& e) {
            s.error = e.what();
        }
        return s;
    };
    // With 60 as the second argument the whole burst below must be served from a single reading,
    // so readings() ends at 1.
    monitoring::StatusEndpoint endpoint(read, 60);
    const int port = endpoint.start("127.0.0.1", 0);
    std::vector<std::thread> burst;
    std::atomic<int> answered = 0;
    // As many at once as one address may hold.
    const int clients = monitoring::EndpointLimits{}.connectionsPerAddress;
    for (int i = 0; i < clients; ++i)
        burst.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            const auto res = client.Get("/metrics");
            if (res && res->status == 200 &&
                res->body.find("painel_registros_a_enviar{filial=\"07\"") != std::string::npos)
                ++answered;
        });
    for (auto& t : burst)
        t.join();
    EXPECT_EQ(answered, clients);
    EXPECT_EQ(endpoint.readings(), 1);
    // A port another endpoint holds is an error, never shared.
    monitoring::StatusEndpoint second(read, 60);
    // Binding a port the first endpoint holds must throw rather than share the port.
    EXPECT_THROW(second.start("127.0.0.1", port), platform::Error);
    endpoint.stop();

    // With 0 here, each change of `down` must show in the very next scrape.
    monitoring::StatusEndpoint fresh(read, 0);
    const int port2 = fresh.start("127.0.0.1", 0);
    httplib::Client client("127.0.0.1", port2);
    down = true;
    auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("painel_up 0\n"), std::string::npos) << res->body;
    EXPECT_EQ(client.Get("/status.json")->status, 503);
    // /healthz stays 200 while the database is down; only /metrics and /status.json report it.
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    down = false;
    res = client.Get("/metrics");
    EXPECT_NE(res->body.find("painel_up 1\n"), std::string::npos) << res->body;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(client.Get("/status.json")->body))
                  .array()
                  .size(),
              1);
}

namespace {

// painel-status --servir on a free port, its standard error kept; SIGTERM
// at the end, timed.
struct Served {
    pid_t pid = -1;
    int port = 0;
    std::string errFile;

    Served(const StatusTool& t, const std::vector<std::string>& extra = {}) {
        const std::string out = t.dir.file("servir.out");
        errFile = t.dir.file("servir.err");
        // The child sends standard output and error to files and runs the tool. _exit(127) runs if
        // execv fails, so the child never goes on into the parent's test code.
        pid = fork();
        if (pid == 0) {
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(errFile.c_str(), "w", stderr);
            std::vector<const char*> argv = {t.tool.c_str(), "--servir", "127.0.0.1:0"};
            for (const auto& e : extra)
                argv.push_back(e.c_str());
            argv.push_back(nullptr);
            execv(t.tool.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        std::string url;
        // Polls up to 200 × 50 ms = 10 s for the first full line the tool prints.
        for (int i = 0; i < 200 && url.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            url = testing_support::readFile(out);
        }
        if (url.rfind("http://127.0.0.1:", 0) == 0)
            port = std::stoi(url.substr(17));
    }
    ~Served() {
        if (pid > 0) {
            // Runs only if terminate() was not called; SIGKILL and waitpid make sure no tool
            // process outlives the test.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Seconds from SIGTERM to the end; the exit status must be 0.
    double terminate() {
        const auto start = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // Cleared so the destructor does not signal a process already reaped.
        pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::string err() const { return testing_support::readFile(errFile); }
};

} // namespace

// The answers on the network say why in one word; paths and the engine's
// message go to standard error only.
TEST(PainelStatus, PublicAnswersHoldNoPathOrEngineMessage) {
    StatusTool t(branch(1));
    const std::string missing = t.dir.file("sumiu.fdb");
    // Points the ini at a file that does not exist, so every reading fails to connect.
    t.writeIni(missing);
    Served served(t);
    ASSERT_GT(served.port, 0) << served.err();
    httplib::Client client("127.0.0.1", served.port);
    // The endpoint bounds a reading itself (8 s); the client waits past it,
    // so a loaded machine slows the answer rather than failing the test.
    client.set_read_timeout(30, 0);
    const auto json = client.Get("/status.json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 503);
    EXPECT_EQ(json->body, "{\"erro\":\"banco indisponível\"}\n");
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("\npainel_falha{motivo=\"banco_indisponivel\"} 1\n"),
              std::string::npos)
        << metrics->body;
    // Neither answer may contain the path, a piece of it, or engine text; standard error still has
    // the full path.
    for (const std::string& secret : {missing, std::string("sumiu"), std::string("I/O error")}) {
        EXPECT_EQ(metrics->body.find(secret), std::string::npos) << secret;
        EXPECT_EQ(json->body.find(secret), std::string::npos) << secret;
    }
    EXPECT_LT(served.terminate(), 1.0);
    EXPECT_NE(served.err().find(missing), std::string::npos) << served.err();
}

// The database server accepts and never answers: /healthz stays at once,
// the first scrape answers at the reading deadline, the next ones at once,
// and SIGTERM still ends the process within a second.
TEST(PainelStatus, AHungDatabaseServerNeverSilencesTheEndpoint) {
    StatusTool t(branch(1));
    // A listener that is never accepted: the kernel completes connections into the backlog, so the
    // tool's database client connects and then waits for an answer that never comes.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    listen(listener, 64); // the kernel accepts; nobody ever answers
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // CAMINHO in host/port:path form aims the tool at this listener.
    t.writeIni("127.0.0.1/" + std::to_string(ntohs(a.sin_port)) + ":/banco.fdb");
    Served served(t);
    ASSERT_GT(served.port, 0) << served.err();
    httplib::Client client("127.0.0.1", served.port);
    client.set_read_timeout(30, 0);
    const auto timed = [&](const char* path) {
        const auto start = std::chrono::steady_clock::now();
        const auto res = client.Get(path);
        return std::pair{
            res ? res->body : std::string("(no answer)"),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    };
    auto [body, took] = timed("/healthz");
    EXPECT_EQ(body, "ok\n");
    EXPECT_LT(took, 1.0);
    std::tie(body, took) = timed("/metrics");
    EXPECT_NE(body.find("\npainel_falha{motivo=\"tempo_esgotado\"} 1\n"), std::string::npos)
        << body;
    // The first /metrics waits for the endpoint's own reading deadline, so 9 s leaves room above
    // the 8 s bound.
    EXPECT_LT(took, 9.0) << "past the scrape time-out of the monitoring server";
    std::tie(body, took) = timed("/metrics");
    EXPECT_NE(body.find("\npainel_up 0\n"), std::string::npos) << body;
    // The reading is still hung, so this scrape must be answered from the endpoint without waiting
    // on it.
    EXPECT_LT(took, 1.0) << "a scrape queued behind the hung reading";
    std::tie(body, took) = timed("/healthz");
    EXPECT_LT(took, 1.0);
    EXPECT_LT(served.terminate(), 1.0);
    ::close(listener);
}

TEST(PainelStatus, ServesUntilSigtermAndStopsWithinASecond) {
    StatusTool t(branch(1));
    const std::string out = t.dir.file("servir.out");
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        execl(t.tool.c_str(), t.tool.c_str(), "--servir", "127.0.0.1:0", nullptr);
        _exit(127);
    }
    std::string url;
    // Stops at the first output, which must already start with the URL prefix checked below.
    for (int i = 0; i < 200 && url.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        url = testing_support::readFile(out);
    }
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    const int port = std::stoi(url.substr(17));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0); // past the endpoint's own deadline
    const auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("painel_up 1"), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    // The tool must exit with status 0 within a second of SIGTERM.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(took, std::chrono::seconds(1));
}

// An ordinary user opening a local path meets the engine's lock folder,
// which belongs to the firebird group: the message keeps the engine's text
// and says how to go through the server instead. In the group, or through
// the server, it works; a local path to a file the server holds says so.
TEST(PainelStatus, EveryUserGetsWhatToDoWithALocalPath) {
    // Running as another user needs root and setpriv, so the test is skipped without them.
    if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    const group* firebird = getgrnam("firebird");
    StatusTool t(branch(1));
    std::filesystem::copy_file(PAINEL_BUILD_DIR "/painel-integridade",
                               t.dir.file("painel-integridade"));
    // Opens the directories and the database file to every user, so the only obstacle left for an
    // unprivileged user is the engine's lock folder.
    for (const auto& dir : {t.dir.path(), t.database.dir().path()})
        ::chmod(dir.c_str(), 0777);
    ::chmod(t.database.path().c_str(), 0666);
    const std::string local = t.database.path();
    const std::string server = testing_support::remoteServer();
    struct Case {
        const char* name;
        std::string as; // setpriv arguments; empty: root
        std::string location;
        std::string program;
        int status;
        const char* says; // in standard error, when not null
    };
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::vector<Case> cases = {
        {"painel-status outside the group", nobody, local, "painel-status", 2,
         app::kAdviceServerPath},
        {"painel-integridade outside the group", nobody, local, "painel-integridade", 2,
         app::kAdviceServerPath},
    };
    // The group case exists only where a firebird group is defined.
    if (firebird)
        cases.push_back({"in the firebird group",
                         "setpriv --reuid=65534 --regid=65534 --groups=" +
                             std::to_string(firebird->gr_gid) + " ",
                         local, "painel-status", 0, nullptr});
    // The server cases need a reachable database server; without one only the local-path cases
    // run.
    if (!server.empty()) {
        cases.push_back({"through the server, outside the group", nobody, server + ":" + local,
                         "painel-status", 0, nullptr});
        cases.push_back({"a local path to a file the server holds", "", local, "painel-status", 2,
                         app::kAdviceHeldByServer});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.writeIni(c.location);
        // A location through the server needs that server's password, so the ini is written again
        // with it.
        if (c.location.find(':') != std::string::npos)
            testing_support::writeFile(
                t.dir.file("Caminho.ini"),
                "[DATABASEESTOQUE]\nCAMINHO=" + c.location + "\nUSUARIO=" + app::Cifra("SYSDBA") +
                    "\nSENHA=" + app::Cifra(testing_support::remotePassword()) + "\n");
        ::chmod(t.dir.file("Caminho.ini").c_str(), 0644);
        db::Connection holder; // the server keeps the file open meanwhile
        // Only in the root case does a connection through the server hold the file open, so that
        // the local open finds it held and prints kAdviceHeldByServer.
        if (c.as.empty()) {
            holder.setSettings({server + ":" + local, "SYSDBA", testing_support::remotePassword()});
            holder.query("select 1 from rdb$database");
        }
        const auto r =
            testing_support::runProgram("env HOME=/nonexistent " + c.as + t.dir.file(c.program));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }

    // Under the unit a local path is refused outright, with the same advice.
    t.writeIni(local);
    // With PAINEL_STATUS_UNIDADE set, a local path is refused before any open: the metrics give
    // the reason caminho_local and standard error gives the server-path advice.
    const auto r =
        testing_support::runProgram("env PAINEL_STATUS_UNIDADE=1 " + t.tool + " --prometheus");
    EXPECT_NE(r.out.find("painel_falha{motivo=\"caminho_local\"} 1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(app::kAdviceServerPath), std::string::npos) << r.err;
}
