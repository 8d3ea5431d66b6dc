#include "app/Decifra.h"
#include "app/History.h"
#include "bundle/Bundle.h"
#include "bundle/Redactors.h"
#include "platform/Cp1252.h"
#include "support/TestDatabase.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <utime.h>

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::TestDatabase;
using testing_support::writeFile;

namespace {

// ---------------------------------------------------------------- redactors

struct Masked {
    const char* input;
    const char* expected;
    const char* redactor; // the one that counts it; nullptr: nothing masked
    int count;
};

class Shapes : public ::testing::TestWithParam<Masked> {};

TEST_P(Shapes, MaskValuesByTheirShape) {
    const Masked& c = GetParam();
    bundle::Redactors redactors;
    bundle::MaskReport report;
    EXPECT_EQ(redactors.apply("f", c.input, report), c.expected);
    if (c.redactor) {
        EXPECT_EQ(report.count("f", c.redactor), c.count) << report.text({"f"});
    }
    EXPECT_EQ(report.total("f"), c.redactor ? c.count : 0) << report.text({"f"});
}

const std::string kBcrypt = "$2y$10$" + std::string(53, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, Shapes,
    ::testing::Values(
        Masked{"[DATABASEESTOQUE]\nUSUARIO = 0A1B2C\r\nSENHA=9F8E7D6C\n",
               "[DATABASEESTOQUE]\nUSUARIO = ***\r\nSENHA=***\n", "credencial do Caminho.ini", 2},
        Masked{"wsdl=http://joao:segr%40do@host:8080/wsdl x https://h/p",
               "wsdl=http://***:***@host:8080/wsdl x https://h/p", "URL com usuário:senha@", 1},
        Masked{"POST / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nHost: h\r\n",
               "POST / HTTP/1.1\r\nAuthorization: Basic ***\r\nHost: h\r\n",
               "cabeçalho Authorization", 1},
        Masked{"\"Proxy-Authorization: Bearer abc.def\"", "\"Proxy-Authorization: Bearer ***\"",
               "cabeçalho Authorization", 1},
        Masked{"ISC_PASSWORD=masterkey isql -u sysdba", "ISC_PASSWORD=*** isql -u sysdba",
               "ISC_PASSWORD", 1},
        Masked{"{\"senha\":\"a b,c\",\"user\":\"x\"}", "{\"senha\":\"***\",\"user\":\"x\"}",
               "chave de credencial", 1},
        // Unquoted, a value runs to the end of the line: blanks included.
        Masked{"password: minha senha longa\nproxima: 1", "password: ***\nproxima: 1",
               "chave de credencial", 1},
        Masked{"<SenhaProxy>p4ss</SenhaProxy><Usuario>u</Usuario>",
               "<SenhaProxy>***</SenhaProxy><Usuario>u</Usuario>", "chave de credencial", 1},
        Masked{"GET /x?token=abc123&y=1", "GET /x?token=***&y=1", "chave de credencial", 1},
        Masked{"users:\n  alice: $2y$10$aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
               "users:\n  alice: ***\n", "hash de senha", 1},
        // What only looks like a credential stays.
        Masked{"Senha=\na senha expirou\nConferido=N\nhttp://host/x",
               "Senha=\na senha expirou\n"
               "Conferido=N\nhttp://host/x",
               nullptr, 0}));

// A secret known by its value, in every form it is written in.
TEST(Redactors, KnownSecretsInEveryForm) {
    const std::string password = "Çhave-Banco9"; // Ç differs in UTF-8 and Windows-1252
    const std::string cp1252 = platform::utf8ToCp1252(password);
    const auto base64 = [](const std::string& s) {
        return QByteArray::fromStdString(s).toBase64().toStdString();
    };
    bundle::Redactors redactors;
    redactors.addSecret("senha do banco", password, "SYSDBA");
    redactors.addSecret("senha com aspas", "pa\"ss\\wd");
    redactors.addSecret("senha curta", "ab1");
    redactors.addUserName("joaquim");
    struct Case {
        std::string input, expected, redactor;
        int count;
    };
    const Case cases[] = {
        {"login " + password + " recusado", "login *** recusado", "senha do banco", 1},
        {"login " + cp1252 + " recusado", "login *** recusado", "senha do banco", 1},
        {"b=" + base64("SYSDBA:" + password) + " c=" + base64("SYSDBA:" + cp1252), "b=*** c=***",
         "senha do banco", 2},
        {"{\"m\":\"pa\\\"ss\\\\wd\"}", "{\"m\":\"***\"}", "senha com aspas", 1},
        {"\"pa\"\"ss\\wd\",1", "\"***\",1", "senha com aspas", 1},
        // Under 4 characters only a whole field value is masked.
        {"x=ab1\na,ab1,b\ntab1e ab1 cab1", "x=***\na,***,b\ntab1e ab1 cab1", "senha curta", 2},
        {"/home/joaquim/log", "/home/<usuário>/log", "nome do usuário", 1},
    };
    for (const Case& c : cases) {
        bundle::MaskReport report;
        EXPECT_EQ(redactors.apply("f", c.input, report), c.expected) << c.input;
        EXPECT_EQ(report.count("f", c.redactor), c.count) << c.input;
        EXPECT_EQ(report.total("f"), c.count) << report.text({"f"});
    }
}

// ----------------------------------------------------------- the archive

struct Entry {
    std::string content;
    la_int64_t uid = -1, gid = -1;
    bool named = false; // carries a user or group name
    int perm = 0;
};

// Every file of the archive, by its name under the bundle's own folder.
std::map<std::string, Entry> unpack(const std::string& path) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    std::map<std::string, Entry> out;
    archive_entry* e = nullptr;
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(e);
        name = name.substr(name.find('/') + 1);
        Entry entry;
        entry.uid = archive_entry_uid(e);
        entry.gid = archive_entry_gid(e);
        const char* user = archive_entry_uname(e);
        const char* group = archive_entry_gname(e);
        entry.named = (user && *user) || (group && *group);
        entry.perm = static_cast<int>(archive_entry_perm(e));
        entry.content.resize(static_cast<std::size_t>(archive_entry_size(e)));
        archive_read_data(a.get(), entry.content.data(), entry.content.size());
        out[name] = std::move(entry);
    }
    return out;
}

QJsonDocument json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text));
}

void setTime(const std::string& path, std::time_t when) {
    const utimbuf times{when, when};
    ::utime(path.c_str(), &times);
}

// The secrets planted everywhere the bundle reads.
const std::string kDbPassword = "Çhave-Banco9";
const std::string kSoapUser = "soapfilial";
const std::string kSoapPassword = "Sabiá!Soap77";
const std::string kProxyUser = "proxyuser";
const std::string kProxyPassword = "Próxy&Pass55";
const std::string kUrlUser = "wsdluser";
const std::string kUrlPassword = "UrlPass4242";

std::string base64(const std::string& s) {
    return QByteArray::fromStdString(s).toBase64().toStdString();
}

// A branch whose database, settings, history and log all hold secrets.
struct Branch {
    TestDatabase database;
    TempDir program, data, logs, other;
    std::string url =
        "http://" + kUrlUser + ":" + kUrlPassword + "@127.0.0.1:1/wsdl/IServidorOffLine";
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

    Branch() {
        database.run("alter table ParaOffLine add UsuarioServ varchar(30), add SenhaServ "
                     "varchar(30);");
        database.run("insert into Filiais values ('01', 'Matriz');\n"
                     "insert into IgfMaquina values ('01', '0001', '00:05', 4, "
                     "'2026-03-07 09:05:01', '2026-03-07', 10);\n"
                     "insert into IntegErro values ('01', 1, 'now', 'Falha ao enviar lote: login " +
                     kSoapPassword + " recusado; proxy " + kProxyPassword + "; banco " +
                     kDbPassword +
                     "', 'N', '0001');\n"
                     "insert into IntegErro values ('01', 2, 'yesterday', 'Falha ao enviar "
                     "lote anterior', 'S', '0001');\n");
        database.connection().execute(
            "insert into ParaOffLine (WSDLServ, ServicoServ, PortaServ, IPProxy, UsuarioProxy, "
            "SenhaProxy, UsuarioServ, SenhaServ) values (:w, 'IServidorOffLineservice', "
            "'IServidorOffLinePort', 'proxy.filial:3128', :up, :sp, :us, :ss)",
            {{"w", url},
             {"up", kProxyUser},
             {"sp", kProxyPassword},
             {"us", kSoapUser},
             {"ss", kSoapPassword}});
        writeFile(program.file("Caminho.ini"),
                  platform::utf8ToCp1252("[DATABASEESTOQUE]\nCAMINHO=" + database.path() +
                                         "\nUSUARIO=" + app::Cifra("SYSDBA") + "\nSENHA=" +
                                         app::Cifra(platform::utf8ToCp1252(kDbPassword)) +
                                         "\n; a antiga era " + kDbPassword +
                                         "\n[PAINEL]\nPASTA_LOG=" + logs.path().string() + "\n"));
        // The older log, and the newest: over 10 MB, secrets near its end.
        writeFile(logs.file("integracao-anterior.txt"), "nada\n");
        setTime(logs.file("integracao-anterior.txt"), static_cast<std::time_t>(now - 86400));
        std::string log;
        log.reserve(11 * 1024 * 1024);
        for (int i = 0; log.size() < 10 * 1024 * 1024 + 4096; ++i)
            log += "linha de log " + std::to_string(i) + " sem nada de especial\n";
        log += "conectando a " + url + "\n";
        log += "Proxy-Authorization: Basic " + base64(kProxyUser + ":" + kProxyPassword) + "\n";
        log += "credenciais " + base64(platform::utf8ToCp1252(kSoapUser + ":" + kSoapPassword)) +
               " recusadas\n";
        log += platform::utf8ToCp1252("servidor recusou " + kSoapPassword + " e " + kDbPassword +
                                      " e " + kProxyPassword + "\n");
        log += "servidor recusou " + kSoapPassword + " (UTF-8)\n";
        log += "fim do log\n";
        writeFile(logs.file("integracao-hoje.txt"), log);
        // A sample of the last hour and one of 8 days ago.
        auto history = app::History::open(data.file("historico.sqlite"));
        app::MachineStatus m;
        m.filial = "01";
        m.maquina = "0001";
        m.toSend = 7;
        history->append(now - 8 * 86400, {m});
        m.toSend = 3;
        history->append(now - 3600, {m});
        writeFile(other.file("web-config.yml"), "basic_auth_users:\n  suporte: " + kBcrypt + "\n");
    }

    bundle::Sources sources() const {
        bundle::Sources s;
        s.programFolder = program.path().string();
        s.systemConfigFolder = other.file("etc");
        s.dataFolder = data.path().string();
        s.webConfig = other.file("web-config.yml");
        s.service = false;
        s.now = now;
        return s;
    }
};

// None of the planted secrets appears in any file, in any of its forms, and
// the report counts what was masked where.
TEST(Bundle, PlantedSecretsNeverReachTheArchive) {
    Branch branch;
    TempDir out;
    const std::string path = out.file("pacote.tar.gz");
    const bundle::Outcome outcome = bundle::writeBundle(path, branch.sources());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto files = unpack(path);
    for (const char* name :
         {"LEIA-ME.txt", "manifesto.json", "mascaramento.txt", "configuracao/Caminho.ini",
          "configuracao/locais.txt", "configuracao/ParaOffLine.txt", "estado/status.json",
          "estado/conexao.json", "estado/erros.csv", "estado/historico.csv", "banco/saude.json",
          "log/arquivos.txt", "log/integracao-hoje.txt", "servico/web-config.yml"})
        EXPECT_TRUE(files.count(name)) << name;
    EXPECT_TRUE(outcome.unavailable.empty()) << bundle::summaryText(outcome);

    std::vector<std::string> forbidden;
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"SYSDBA", kDbPassword},
                                                          {kSoapUser, kSoapPassword},
                                                          {kProxyUser, kProxyPassword},
                                                          {kUrlUser, kUrlPassword}}) {
        forbidden.push_back(password);
        forbidden.push_back(platform::utf8ToCp1252(password));
        forbidden.push_back(base64(user + ":" + password));
        forbidden.push_back(base64(platform::utf8ToCp1252(user + ":" + password)));
    }
    forbidden.push_back(app::Cifra(platform::utf8ToCp1252(kDbPassword)));
    forbidden.push_back(kBcrypt);
    for (const auto& [name, entry] : files) {
        EXPECT_EQ(entry.uid, 0) << name;
        EXPECT_EQ(entry.gid, 0) << name;
        EXPECT_FALSE(entry.named) << name;
        for (const std::string& secret : forbidden)
            EXPECT_EQ(entry.content.find(secret), std::string::npos) << name << " holds " << secret;
    }

    // Counted per file, by the redactor that found each.
    const bundle::MaskReport& r = outcome.report;
    EXPECT_GE(r.total("configuracao/Caminho.ini"), 3);
    EXPECT_EQ(r.count("configuracao/ParaOffLine.txt", "senha do servidor SOAP (ParaOffLine)"), 1);
    EXPECT_EQ(r.count("configuracao/ParaOffLine.txt", "senha do proxy (ParaOffLine)"), 1);
    EXPECT_EQ(r.count("estado/erros.csv", "senha do servidor SOAP (ParaOffLine)"), 1);
    EXPECT_EQ(r.count("estado/erros.csv", "senha do banco"), 1);
    EXPECT_GE(r.count("log/integracao-hoje.txt", "senha do servidor SOAP (ParaOffLine)"), 3);
    EXPECT_GE(r.total("estado/conexao.json"), 1);
    EXPECT_EQ(r.count("servico/web-config.yml", "hash de senha"), 1);
    const std::string report = files.at("mascaramento.txt").content;
    EXPECT_NE(report.find("log/integracao-hoje.txt\n  "), std::string::npos) << report;
    EXPECT_NE(report.find("senha do proxy (ParaOffLine): "), std::string::npos) << report;

    // Only the secrets went: the rest of each file is there.
    EXPECT_NE(files.at("estado/erros.csv").content.find("Falha ao enviar lote: login *** recusado"),
              std::string::npos);
    EXPECT_NE(files.at("configuracao/ParaOffLine.txt").content.find("IPPROXY=proxy.filial:3128"),
              std::string::npos);
    EXPECT_NE(
        files.at("configuracao/Caminho.ini").content.find("CAMINHO=" + branch.database.path()),
        std::string::npos);
}

// What each part holds, in the bundle of a working branch whose central
// server does not answer.
TEST(Bundle, PartsOfAWorkingBranch) {
    Branch branch;
    TempDir out;
    const bundle::Outcome outcome =
        bundle::writeBundle(out.file("pacote.tar.gz"), branch.sources());
    const auto files = unpack(out.file("pacote.tar.gz"));

    // The server is unreachable: the diagnosis says where it stopped.
    const QJsonObject conexao = json(files.at("estado/conexao.json").content).object();
    EXPECT_FALSE(conexao.value("ok").toBool());
    EXPECT_FALSE(conexao.value("etapa_com_falha").toString().isEmpty());
    EXPECT_FALSE(conexao.value("etapas").toArray().isEmpty());

    const QJsonArray status = json(files.at("estado/status.json").content).array();
    ASSERT_EQ(status.size(), 1);

    const QJsonObject saude = json(files.at("banco/saude.json").content).object();
    EXPECT_EQ(saude.value("tamanho_pagina").toInt(), 8192);
    EXPECT_TRUE(saude.value("versao_estrutura_disco").toString().startsWith("12."));
    EXPECT_GT(saude.value("transacao_ativa_mais_antiga").toInteger(), 0);
    EXPECT_GE(saude.value("proxima_transacao").toInteger(),
              saude.value("transacao_ativa_mais_antiga").toInteger());
    EXPECT_EQ(saude.value("tamanho_arquivo").toInteger(),
              static_cast<qint64>(std::filesystem::file_size(branch.database.path())));

    const QJsonObject manifesto = json(files.at("manifesto.json").content).object();
    EXPECT_EQ(manifesto.value("versao").toString(), "1.0.0");
    EXPECT_EQ(manifesto.value("cliente_firebird").toString(), "3.0");
    EXPECT_TRUE(manifesto.value("motor_firebird").toString().contains("3.0"));
    EXPECT_EQ(manifesto.value("gerado_por").toString(), QString::fromUtf8(bundle::kUserMask));
    EXPECT_FALSE(manifesto.value("libcurl").toString().isEmpty());

    // Both errors, newest first, the message whole.
    const std::string erros = files.at("estado/erros.csv").content;
    EXPECT_LT(erros.find(",1,"), erros.find(",2,"));

    // The last 7 days only.
    const std::string historico = files.at("estado/historico.csv").content;
    EXPECT_NE(historico.find("01,0001,"), std::string::npos);
    EXPECT_NE(historico.find(",3,"), std::string::npos) << historico;
    EXPECT_EQ(historico.find(",7,"), std::string::npos) << historico;

    // The newest log's last 10 MB, from a line's start; both files listed.
    const std::string log = files.at("log/integracao-hoje.txt").content;
    EXPECT_LE(log.size(), static_cast<std::size_t>(bundle::kLogTailBytes + 100));
    EXPECT_EQ(log.find("[... início cortado"), 0u);
    EXPECT_NE(log.find("\nlinha de log "), std::string::npos);
    EXPECT_NE(log.find("fim do log\n"), std::string::npos);
    EXPECT_FALSE(files.count("log/integracao-anterior.txt"));
    const std::string listing = files.at("log/arquivos.txt").content;
    EXPECT_NE(listing.find("integracao-anterior.txt\t5 bytes"), std::string::npos) << listing;
    EXPECT_NE(listing.find("integracao-hoje.txt\t"), std::string::npos) << listing;
    EXPECT_NE(files.at("configuracao/locais.txt").content.find("Caminho.ini  (usado)"),
              std::string::npos);
    EXPECT_EQ(outcome.files.front(), "LEIA-ME.txt");
}

// With the database down, every part that needs it says why; the rest is
// still there, and the settings' secrets are still masked.
TEST(Bundle, DatabaseDownLeavesTheReasonInEachPart) {
    TempDir program, data, out;
    const std::string missing = program.file("nao-existe.fdb");
    writeFile(program.file("Caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=" + missing +
                                               "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                               "\nSENHA=" + app::Cifra("segredo-do-banco") + "\n");
    bundle::Sources s;
    s.programFolder = program.path().string();
    s.systemConfigFolder = program.file("etc");
    s.dataFolder = data.path().string();
    s.webConfig = program.file("sem-web-config.yml");
    s.service = false;
    const bundle::Outcome outcome = bundle::writeBundle(out.file("pacote.tar.gz"), s);
    const auto files = unpack(out.file("pacote.tar.gz"));

    for (const char* name : {"LEIA-ME.txt", "manifesto.json", "mascaramento.txt",
                             "configuracao/Caminho.ini", "configuracao/locais.txt"})
        EXPECT_TRUE(files.count(name)) << name;
    for (const char* name : {"configuracao/ParaOffLine", "estado/status", "estado/conexao",
                             "estado/erros", "banco/saude"}) {
        const std::string file = name + std::string(".indisponivel.txt");
        ASSERT_TRUE(files.count(file)) << file;
        EXPECT_NE(files.at(file).content.find("Falha ao conectar banco de dados " + missing),
                  std::string::npos)
            << files.at(file).content;
    }
    EXPECT_NE(files.at("estado/historico.indisponivel.txt").content.find("nenhum histórico"),
              std::string::npos);
    EXPECT_NE(
        files.at("log/arquivos.indisponivel.txt").content.find("nenhuma pasta de log conhecida"),
        std::string::npos);
    EXPECT_TRUE(files.count("servico/web-config.indisponivel.txt"));
    EXPECT_EQ(outcome.unavailable.size(), 8u);
    const std::string leiaMe = files.at("LEIA-ME.txt").content;
    EXPECT_NE(leiaMe.find("  estado/status.json: o banco de dados não pôde ser usado: Falha ao "
                          "conectar banco de dados"),
              std::string::npos)
        << leiaMe;
    EXPECT_EQ(json(files.at("manifesto.json").content).object().value("motor_firebird"),
              QJsonValue(QJsonValue::Null));
    const std::string ini = files.at("configuracao/Caminho.ini").content;
    EXPECT_NE(ini.find("SENHA=***"), std::string::npos) << ini;
    EXPECT_EQ(ini.find(app::Cifra("segredo-do-banco")), std::string::npos);
}

// The command: usage, a file of the name asked for or of the default name
// in the current folder, readable by its owner alone.
TEST(Bundle, CommandWritesTheArchive) {
    const std::string tool = PAINEL_BUILD_DIR "/painel-suporte";
    EXPECT_EQ(runProgram(tool + " --version").out, "painel-suporte (painel-integracao) 1.0.0\n");
    const auto help = runProgram(tool + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--saida ARQUIVO"), std::string::npos);
    for (const char* bad : {" --saida", " --bogus", " --saida a b"}) {
        const auto r = runProgram(tool + bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, "uso: painel-suporte [--saida ARQUIVO]\n") << bad;
    }

    TempDir home, work;
    std::filesystem::create_directories(home.path() / "painel-integracao");
    writeFile(home.file("painel-integracao/Caminho.ini"),
              "[DATABASEESTOQUE]\nCAMINHO=" + home.file("nao-existe.fdb") + "\n");
    const std::string env =
        "XDG_CONFIG_HOME=" + home.path().string() + " XDG_DATA_HOME=" + home.path().string() + " ";
    const auto named = runProgram(env + tool + " --saida " + work.file("x.tar.gz"));
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out.find("Pacote de suporte gravado em " + work.file("x.tar.gz")), 0u)
        << named.out;
    struct stat st {};
    ASSERT_EQ(::stat(work.file("x.tar.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(unpack(work.file("x.tar.gz")).count("configuracao/Caminho.ini"));

    const auto unnamed = runProgram("cd " + work.path().string() + " && " + env + tool);
    EXPECT_EQ(unnamed.status, 0) << unnamed.err;
    int archives = 0;
    for (const auto& e : std::filesystem::directory_iterator(work.path())) {
        const std::string name = e.path().filename().string();
        if (name == "x.tar.gz")
            continue;
        ++archives;
        EXPECT_EQ(name.size(), std::string("painel-suporte-AAAAMMDD-HHMMSS.tar.gz").size()) << name;
        EXPECT_EQ(name.rfind("painel-suporte-", 0), 0u) << name;
    }
    EXPECT_EQ(archives, 1);

    // A folder that cannot take the file: nothing written, exit 2.
    const auto refused = runProgram(env + tool + " --saida " + work.file("nada/x.tar.gz"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("Não foi possível criar"), std::string::npos) << refused.err;
}

} // namespace
