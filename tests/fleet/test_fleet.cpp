// The chain's core without a Prometheus: painel-rede.ini, the order of the
// rows, the summary and the monitoring-plugin line, the changes told, and
// how the query client fails against servers that misbehave on loopback.
#include "fleet/Fleet.h"
#include "fleet/FleetSettings.h"
#include "fleet/FleetWatch.h"
#include "fleet/PrometheusClient.h"
#include "platform/Error.h"
#include "server/Http.h"
#include "support/RawHttpServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// Builds a machine row whose instance is "b" plus the branch plus ":9464". A nullopt age leaves
// lastSend unset. late follows only from estado "atrasado". Only "erro" gets 2 unreviewed errors,
// which later texts such as "2 erros não conferidos" rely on.
fleet::FleetRow machine(const std::string& filial, const std::string& maquina,
                        const std::string& estado, std::optional<std::int64_t> sinceSend = 60) {
    fleet::FleetRow r;
    r.instance = "b" + filial + ":9464";
    r.filial = filial;
    r.filialNome = "Filial " + filial;
    r.maquina = maquina;
    r.estado = estado;
    if (sinceSend)
        r.lastSend = kNow - *sinceSend;
    r.late = estado == "atrasado";
    r.unreviewedErrors = estado == "erro" ? 2 : 0;
    return r;
}

// Builds an endpoint row with no branch or machine, so its filial stays empty. instancia is the
// name without the port. A missing age leaves collectedAt unset. Only NoContact rows get
// "connection refused", the text FleetWatch quotes.
fleet::FleetRow endpoint(fleet::RowKind kind, const std::string& instancia,
                         std::optional<std::int64_t> sinceScrape = std::nullopt) {
    fleet::FleetRow r;
    r.kind = kind;
    r.instance = instancia + ":9464";
    r.instancia = instancia;
    if (sinceScrape)
        r.collectedAt = kNow - *sinceScrape;
    r.problem = kind == fleet::RowKind::NoContact ? "connection refused" : "banco fora do ar";
    return r;
}

} // namespace

// XDG_CONFIG_HOME points at an empty temporary folder, so the user's real settings can never be
// found. It is unset again at the end.
TEST(FleetSettings, PainelRedeIniAndItsErrors) {
    TempDir program, user, system;
    setenv("XDG_CONFIG_HOME", user.path().c_str(), 1);
    // An empty url means no --prometheus. The search goes to the program's folder, then the
    // user's, then the system's folder.
    const auto read = [&](const std::string& url = "") {
        return fleet::readFleetSettings(program.path().string(), url, system.path().string());
    };

    // Neither a file nor --prometheus: where it looked.
    try {
        // Nothing exists in any folder, so the error must list where it looked, starting with the
        // program's painel-rede.ini.
        read();
        ADD_FAILURE() << "no error without settings";
    } catch (const platform::Error& e) {
        EXPECT_NE(std::string(e.what()).find("painel-rede.ini procurado em: " +
                                             program.file("painel-rede.ini")),
                  std::string::npos)
            << e.what();
    }
    // --prometheus alone is enough.
    auto s = read("http://p:9090");
    // These are the defaults: 30 seconds, job "painel" and notifications on. file stays empty
    // because no ini was read.
    EXPECT_EQ(s.prometheus.url, "http://p:9090");
    EXPECT_EQ(s.intervalSeconds, 30);
    EXPECT_EQ(s.query.job, "painel");
    EXPECT_TRUE(s.notifications);
    EXPECT_TRUE(s.file.empty());

    // The system's file, with every key; file names relative to it.
    writeFile(system.file("painel-rede.ini"),
              "[REDE]\nPROMETHEUS = https://central:9090/prom\nUSUARIO=suporte\n"
              "ARQUIVO_SENHA=senha\nCA=/etc/ssl/ca.pem\nCERTIFICADO=cliente.crt\n"
              "CHAVE=cliente.key\nAGRUPAR_POR=regiao\nINTERVALO=60\nNOTIFICACOES=n\n");
    // Relative names (senha, cliente.crt, cliente.key) resolve against the folder holding the ini,
    // while the absolute CA path is kept as written. NOTIFICACOES=n turns notifications off.
    s = read();
    EXPECT_EQ(s.file, system.file("painel-rede.ini"));
    EXPECT_EQ(s.prometheus.url, "https://central:9090/prom");
    EXPECT_EQ(s.prometheus.user, "suporte");
    EXPECT_EQ(s.prometheus.passwordFile, system.file("senha"));
    EXPECT_EQ(s.prometheus.ca, "/etc/ssl/ca.pem");
    EXPECT_EQ(s.prometheus.certificate, system.file("cliente.crt"));
    EXPECT_EQ(s.prometheus.key, system.file("cliente.key"));
    EXPECT_EQ(s.query.groupBy, "regiao");
    EXPECT_EQ(s.intervalSeconds, 60);
    EXPECT_FALSE(s.notifications);
    // A url given on the command line wins over PROMETHEUS in the file.
    EXPECT_EQ(read("http://outro:9090").prometheus.url, "http://outro:9090");

    // The program's folder comes before the user's and the system's.
    writeFile(program.file("painel-rede.ini"), "[REDE]\nPROMETHEUS=http://local:9090\n");
    EXPECT_EQ(read().prometheus.url, "http://local:9090");

    struct Bad {
        const char* ini;
        const char* says;
    };
    // Each message must quote the key and its raw value. Zero counts as not a number. A grouping
    // name with an accent is refused. Without a url, PROMETHEUS is required.
    const Bad bad[] = {
        {"[REDE]\nPROMETHEUS=http://x\nINTERVALO=0\n", "[REDE] INTERVALO=0 não é um número"},
        {"[REDE]\nPROMETHEUS=http://x\nINTERVALO=meia hora\n", "[REDE] INTERVALO=meia hora"},
        {"[REDE]\nPROMETHEUS=http://x\nAGRUPAR_POR=região\n", "[REDE] AGRUPAR_POR=região"},
        {"[REDE]\nUSUARIO=suporte\n", "falta PROMETHEUS na seção [REDE]"},
    };
    for (const Bad& b : bad) {
        // Each bad file goes in the program's folder, which is read first, so the valid system
        // file never hides the error.
        writeFile(program.file("painel-rede.ini"), b.ini);
        try {
            read();
            ADD_FAILURE() << "accepted: " << b.ini;
        } catch (const platform::Error& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
    unsetenv("XDG_CONFIG_HOME");
}

TEST(FleetRows, GravestFirstThenOldest) {
    std::vector<fleet::FleetRow> rows = {
        machine("01", "0001", "ok", 30),
        machine("02", "0001", "atrasado", 3600),
        machine("03", "0001", "sem_dados", std::nullopt),
        machine("04", "0001", "atrasado", 7200),
        endpoint(fleet::RowKind::DatabaseDown, "santos", 10),
        machine("05", "0001", "erro", 60),
        endpoint(fleet::RowKind::NoContact, "recente", 60),
        endpoint(fleet::RowKind::NoContact, "antiga", 600),
        endpoint(fleet::RowKind::NoContact, "nunca"),
        machine("06", "0001", "ok", 90),
    };
    // A machine late by its ages alone, with errors too: errors come first.
    rows[0].unreviewedErrors = 1;
    // The expected order puts NoContact endpoints first, with the older scrape before the newer
    // one and the never-scraped one last. DatabaseDown comes next, then machines with errors, then
    // late machines (7200 s before 3600 s), then sem_dados, then ok. Row 01 was "ok" but shows
    // "erro" because of its one unreviewed error.
    fleet::sortByGravity(rows, kNow);
    std::vector<std::string> order;
    for (const auto& r : rows)
        order.push_back(r.endpointName() + "/" + r.filial + "/" + r.stateText());
    const std::vector<std::string> expected = {
        "antiga//sem contato",  "recente//sem contato", "nunca//sem contato",
        "santos//banco fora",   "b05:9464/05/erro",     "b01:9464/01/erro",
        "b04:9464/04/atrasado", "b02:9464/02/atrasado", "b03:9464/03/sem_dados",
        "b06:9464/06/ok",
    };
    EXPECT_EQ(order, expected);
}

TEST(FleetRows, SummaryAndMonitoringPluginLine) {
    struct Case {
        const char* name;
        std::vector<fleet::FleetRow> rows;
        int endpoints;
        std::string summary;
        int status;
        std::string line;
    };
    // Zero counts are left out of the summary, but bancos and máquinas always appear, singular at
    // 1 ("1 banco", "1 atrasada"). The status is 0, 1 or 2 for OK, WARNING and CRITICAL.
    const Case cases[] = {
        {"all well",
         {machine("01", "0001", "ok"), machine("01", "0002", "ok")},
         1,
         "1 banco · 2 máquinas",
         0,
         "REDE OK - 1 banco, 2 máquinas | bancos=1 maquinas=2 sem_contato=0 bancos_fora=0 "
         "com_erros=0 atrasadas=0 filas_paradas=0"},
        {"late and stuck warn",
         {machine("01", "0001", "atrasado"),
          [] {
              // This immediately-called lambda marks an otherwise ok machine as stuck, so it
              // counts as "1 fila parada".
              auto r = machine("02", "0001", "ok");
              r.stuck = true;
              return r;
          }()},
         2,
         "2 bancos · 2 máquinas · 1 atrasada · 1 fila parada",
         1,
         "REDE WARNING - 1 atrasada, 1 fila parada (2 bancos, 2 máquinas) |"},
        {"out of contact, databases down and errors are critical",
         {endpoint(fleet::RowKind::NoContact, "a"), endpoint(fleet::RowKind::NoContact, "b"),
          endpoint(fleet::RowKind::DatabaseDown, "c"), endpoint(fleet::RowKind::DatabaseDown, "d"),
          machine("05", "0001", "erro"), machine("05", "0002", "atrasado")},
         5,
         "5 bancos · 2 máquinas · 2 sem contato · 2 bancos fora · 1 com erros · 1 atrasada",
         2,
         "REDE CRITICAL - 2 sem contato, 2 bancos fora, 1 com erros, 1 atrasada (5 bancos, 2 "
         "máquinas) | bancos=5 maquinas=2 sem_contato=2 bancos_fora=2 com_erros=1"},
        {"an empty chain", {}, 0, "0 bancos · 0 máquinas", 0, "REDE OK - 0 bancos, 0 máquinas |"},
    };
    for (const Case& c : cases) {
        fleet::FleetSnapshot s;
        s.at = kNow;
        // The database count comes from the case, not from the rows, since several rows can share
        // one endpoint.
        s.endpoints = c.endpoints;
        s.rows = c.rows;
        EXPECT_EQ(fleet::summaryText(fleet::countsOf(s)), c.summary) << c.name;
        const auto r = fleet::nagiosCheck(s);
        EXPECT_EQ(r.status, c.status) << c.name;
        // rfind with position 0 is a starts-with check, so the expected line can stop before the
        // rest of the performance data.
        EXPECT_EQ(r.line.rfind(c.line, 0), 0u) << c.name << ": " << r.line;
    }
    // Status 3 is UNKNOWN. The expected line shows "|" turned into "/" and the newline into a
    // space, so the text stays one line with no performance-data separator.
    const auto unknown = fleet::nagiosUnknown("sem resposta | tente\nde novo");
    EXPECT_EQ(unknown.status, 3);
    EXPECT_EQ(unknown.line, "REDE UNKNOWN - sem resposta / tente de novo");
}

TEST(FleetWatch, TellsChangesOnceAndFoldsMany) {
    // The watch keeps each row's last state between update calls and reports only changes. The ok
    // machine 06 produces no event on the first call.
    fleet::FleetWatch watch;
    fleet::FleetSnapshot s;
    s.at = kNow;
    s.rows = {endpoint(fleet::RowKind::NoContact, "campinas"), machine("05", "0001", "erro"),
              machine("06", "0001", "ok")};
    auto events = watch.update(s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].title, "Banco sem contato");
    EXPECT_EQ(events[0].text, "Banco campinas (campinas:9464): sem contato (connection refused)");
    EXPECT_TRUE(events[0].critical);
    EXPECT_EQ(events[1].title, "Erros de integração");
    EXPECT_EQ(events[1].text, "Filial 05 - Filial 05, máquina 0001: 2 erros não conferidos");

    // The identical snapshot produces no events, so each change is reported once.
    EXPECT_TRUE(watch.update(s).empty()) << "nothing new, nothing told";

    // The endpoint answers again for its machine; the errors were reviewed.
    auto back = machine("07", "0001", "ok");
    // The campinas endpoint now comes back as a machine row carrying its instance. That yields
    // "normalizado" for the database (not critical) and "normalizada" for branch 05's reviewed
    // errors.
    back.instance = "campinas:9464";
    back.instancia = "campinas";
    s.rows = {back, machine("05", "0001", "ok"), machine("06", "0001", "ok")};
    events = watch.update(s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Banco campinas (campinas:9464): normalizado");
    EXPECT_FALSE(events[0].critical);
    EXPECT_EQ(events[1].text, "Filial 05 - Filial 05, máquina 0001: normalizada");

    // A database's send queue stops falling: one event for the endpoint,
    // however many machines it lists; once again when it falls.
    for (auto& r : s.rows)
        if (r.filial != "05") {
            r.stuck = true;
            r.toSend = 12;
        }
    // Row 07 moves onto b06's instance with its instancia cleared, so two stuck machines share one
    // database. The text then names the database by instance alone, and only one event is
    // expected.
    s.rows[0].instance = s.rows[2].instance; // one database lists 07 and 06
    s.rows[0].instancia.clear();
    events = watch.update(s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "Integração parada");
    EXPECT_EQ(events[0].text, "Banco b06:9464: fila de envio sem diminuir há 30 min, 12 registros "
                              "a enviar");
    // Clearing stuck on the same rows yields one "fila de envio normalizada" event for the
    // endpoint.
    for (auto& r : s.rows)
        r.stuck = false;
    events = watch.update(s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Banco b06:9464: fila de envio normalizada");

    std::vector<fleet::FleetEvent> many;
    // There are five events and only the last is critical.
    for (int i = 0; i < 5; ++i)
        many.push_back({"t", "linha " + std::to_string(i), i == 4});
    // At the limit the list comes back unchanged. Over it, the list folds into one event titled
    // with the total. Here it shows three lines and "… e mais 2.", and the event is critical
    // because one of the inputs was.
    EXPECT_EQ(fleet::grouped(many, 5).size(), 5u);
    const auto folded = fleet::grouped(many, 3);
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].title, "5 mudanças na rede");
    EXPECT_EQ(folded[0].text, "linha 0\nlinha 1\nlinha 2\n… e mais 2.");
    EXPECT_TRUE(folded[0].critical);
}

TEST(PrometheusClient, FailuresSayWhatWentWrong) {
    using testing_support::RawHttpServer;
    // Each handler ignores the request and writes one fixed response. http adds Content-Length and
    // Connection: close so the client reads exactly the body.
    const auto answering = [](const std::string& response) {
        return [response](int fd, const std::string&, const std::atomic<bool>&) {
            testing_support::sendAll(fd, response);
        };
    };
    const auto http = [](const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    // The server answers 422 with the interface's error JSON. Two cases check that the message
    // carries both the status with the URL and the error text itself.
    RawHttpServer error500(answering(
        http("422 Unprocessable Entity",
             R"({"status":"error","errorType":"execution","error":"many-to-many matching"})")));
    RawHttpServer notJson(answering(http("200 OK", "<html>proxy</html>")));
    // The status is 200, but the JSON says "error", which must read as a refused query rather than
    // a transport failure.
    RawHttpServer refused(answering(
        http("200 OK", R"({"status":"error","errorType":"bad_data","error":"parse error"})")));
    RawHttpServer unauthorized(answering("HTTP/1.1 401 Unauthorized\r\nContent-Length: "
                                         "0\r\nConnection: close\r\n\r\n"));
    // This handler holds the connection open and never answers until the server is stopping, so
    // the client can only end by timeout or cancel.
    RawHttpServer silent([](int, const std::string&, const std::atomic<bool>& stopping) {
        while (!stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // The temporary server is destroyed at the end of this expression and only its port is kept,
    // so the "nobody listening" case connects to that now-closed port.
    const std::string closedPort =
        "http://127.0.0.1:" +
        std::to_string(
            RawHttpServer([](int, const std::string&, const std::atomic<bool>&) {}).port());
    struct Case {
        const char* name;
        std::string url;
        const char* says;
    };
    const Case cases[] = {
        {"an error status with the interface's text", error500.url(""),
         "O Prometheus respondeu HTTP 422 (http://127.0.0.1:"},
        {"the error text itself", error500.url(""), "many-to-many matching"},
        {"not the interface's JSON", notJson.url(""), "Resposta do Prometheus inválida"},
        {"a query refused", refused.url(""), "O Prometheus recusou a consulta: parse error"},
        {"a password refused", unauthorized.url(""),
         "O Prometheus recusou o usuário ou a senha (HTTP 401)"},
        {"nobody listening", closedPort, "Prometheus inacessível (http://127.0.0.1:"},
        {"silence past the time limit", silent.url(""), "O Prometheus não respondeu a tempo"},
        {"not an HTTP address", "ftp://x", "Endereço do Prometheus inválido"},
    };
    for (const Case& c : cases) {
        fleet::PrometheusSettings s;
        s.url = c.url;
        // A one-second limit keeps the silent case short.
        s.requestTimeoutSeconds = 1;
        try {
            // The client is built inside the try because the ftp address may fail at construction
            // as well as at query.
            fleet::PrometheusClient client(s);
            client.query("up", kNow);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const platform::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.name << ": " << e.what();
        }
    }

    // A store fed by remote writing keeps no targets: no scrape errors, no failure.
    RawHttpServer noTargets(answering("HTTP/1.1 404 Not Found\r\nContent-Length: "
                                      "0\r\nConnection: close\r\n\r\n"));
    fleet::PrometheusSettings remote;
    remote.url = noTargets.url("");
    // A 404 from the targets request gives an empty result instead of an error.
    EXPECT_TRUE(fleet::PrometheusClient(remote).activeTargets().isEmpty());

    // A cancel ends a silent request well before its time limit.
    std::atomic<bool> cancel = false;
    // No time limit is set here, so the canceller flips the shared flag after 200 ms. The query
    // must then throw server::Cancelled and the whole call must end in under 2 s.
    fleet::PrometheusSettings s;
    s.url = silent.url("");
    s.cancel = &cancel;
    fleet::PrometheusClient client(s);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.query("up", kNow), server::Cancelled);
    // The join comes before the timing check, so the thread never outlives cancel.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(PrometheusClient, LabelValuesAreQuotedInQueries) {
    // The expected literal escapes the double quote, the backslash and the newline, and wraps the
    // result in double quotes.
    EXPECT_EQ(fleet::promString("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
    // The second and third values are the ones the query must show as filial and maquina, each
    // quoted through promString. The empty query settings still give job "painel".
    const fleet::MachineKey key{"x:1", "0\"2", "00\\1"};
    const std::string q = fleet::historyQuery({}, key);
    EXPECT_NE(q.find("filial=\"0\\\"2\""), std::string::npos) << q;
    EXPECT_NE(q.find("maquina=\"00\\\\1\""), std::string::npos) << q;
    EXPECT_NE(q.find("job=\"painel\""), std::string::npos) << q;
}
