/*
 * Tests the client side of the central SOAP connection. It covers loading the WSDL description,
 * choosing the service and port, calling FTestaConexao and FRetornaMetaDadosTabelas, the HTTP
 * headers sent, the error messages, server and proxy authentication, TLS, and the staged diagnosis
 * report. Scenario pairs a test database, whose ParaOffLine row each test rewrites before calling
 * app::testConnection, with one ServidorOffLine whose connection and prompt callback carry over
 * between calls. LoopServer and DescribedServer are loopback httplib servers whose handlers read
 * fields the test changes between calls. CentralServer is the project's own server, used as the
 * reference. Failures are checked as exact messages starting with kPrefix.
 */
#include "app/ServerConnection.h"
#include "central/CentralServer.h"
#include "platform/Error.h"
#include "server/Soap.h"
#include "server/Wsdl.h"
#include "support/RawHttpServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

using testing_support::TestDatabase;

namespace {

// Every failed connection test message starts with this text.
const std::string kPrefix = "Erro ao conectar ao servidor central: ";

// A loopback HTTP server whose answers a test scripts.
struct LoopServer {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    // The counters are atomic because the handlers increment them on the server's threads while
    // the test reads them.
    std::atomic<int> gets{0}, posts{0};
    // These hold the headers and body size of the last POST, written by the handler thread and
    // read by the test after the call returns.
    std::string lastAction, lastContentType, lastLength, lastUserAgent;
    std::size_t lastBodySize = 0;

    LoopServer() = default;
    void start() {
        // The port is bound before the thread starts, so url() is valid as soon as start returns.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
    }
    // The server is stopped before the join, so listen_after_bind returns and the join cannot
    // hang.
    ~LoopServer() {
        http.stop();
        if (thread.joinable())
            thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    void record(const httplib::Request& req) {
        ++posts;
        lastAction = req.get_header_value("SOAPAction");
        lastContentType = req.get_header_value("Content-Type");
        lastLength = req.get_header_value("Content-Length");
        lastUserAgent = req.get_header_value("User-Agent");
        lastBodySize = req.body.size();
    }
};

struct Scenario {
    TestDatabase database;
    db::Connection cn;
    server::ServidorOffLine servidor;
    // A second connection with the same settings as the test database, so the code under test gets
    // a connection of its own.
    Scenario() { cn.setSettings(database.connection().settings()); }
    void paraOffLine(const std::string& wsdl, const std::string& service = "",
                     const std::string& port = "", const std::string& user = "",
                     const std::string& password = "") {
        // The table is emptied first, so it holds exactly one configuration row. The values go in
        // column order, with an empty fourth value.
        cn.execute("delete from ParaOffLine");
        cn.execute("insert into ParaOffLine values (:W, :S, :P, '', :U, :X)",
                   {{"W", wsdl}, {"S", service}, {"P", port}, {"U", user}, {"X", password}});
    }
    // The connection test with its exchange on a thread of its own, as the
    // panel runs it: every scenario reads the same as on the caller's thread.
    std::string test() { return app::testConnection(cn, servidor, onAWorker).message; }
    // The exception is caught on the worker and rethrown on the caller, so a failure surfaces
    // exactly as it would if the exchange ran inline.
    static void onAWorker(const std::function<void()>& exchange) {
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                exchange();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        worker.join();
        if (failure)
            std::rethrow_exception(failure);
    }
};

std::string testaConexaoResponse(bool value) {
    // Builds the SOAP response FTestaConexao would send, carrying the given boolean.
    return server::encodeResponse(server::operation("FTestaConexao"), value,
                                  server::kInterfaceNamespace);
}

} // namespace

TEST(ConexaoServidor, ReferenceServerAndTheDescriptionRules) {
    Scenario s;
    s.database.run("create table CLIENTE (A integer not null primary key, B varchar(10));");
    // The reference server reads its own database; the empty strings mean no user or password is
    // required.
    central::CentralServer central({s.database.path(), "", "", false});
    central.start();
    const std::string wsdl = central.descriptionUrl();

    // Service and port are named explicitly here, as they appear in the description.
    s.paraOffLine(wsdl, "IServidorOffLineservice", "IServidorOffLinePort");
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");
    // Service and port chosen from the description when empty; blanks around
    // the location do not matter.
    s.paraOffLine("  " + wsdl + "  ");
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");
    EXPECT_EQ(s.servidor.Service, "IServidorOffLineservice");
    EXPECT_EQ(s.servidor.soapAction(), "urn:ServidorOffLineIntf-IServidorOffLine#FTestaConexao");
    // Names compare exactly.
    s.paraOffLine(wsdl, "iservidorofflineservice", "IServidorOffLinePort");
    EXPECT_EQ(s.test(), kPrefix +
                            "Unable to retrieve the URL endpoint for Service/Port "
                            "'iservidorofflineservice'/'IServidorOffLinePort' from WSDL '" +
                            wsdl + "'");
    // The metadata of the named tables, read from the server's own database.
    s.paraOffLine(wsdl);
    const auto tables =
        app::ConectarServidor(s.cn, s.servidor).FRetornaMetaDadosTabelas({"CLIENTE", "NAOEXISTE"});
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0]->ColecaoMetadadosCampos.size(), 2u);
    const auto& a = tables[0]->ColecaoMetadadosCampos[0];
    // The field name is padded with blanks: "A" followed by 30 spaces.
    EXPECT_EQ(a[0], "A" + std::string(30, ' '));
    EXPECT_EQ(a[1].substr(0, 7), "INTEIRO");
    EXPECT_EQ(std::vector<std::string>(a.begin() + 2, a.end()),
              (std::vector<std::string>{"4", "S", "S", "N", "1"}));
    // The second field, the nullable varchar, has an empty seventh entry.
    EXPECT_EQ(tables[0]->ColecaoMetadadosCampos[1][6], "");
    // Other operations are refused with a fault.
    try {
        // The reference server answers only some operations and faults on the rest; the fault
        // reaches the caller as platform::Error.
        app::ConectarServidor(s.cn, s.servidor).PGravarErro("01", "x", "0001");
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Operação PGravarErro não é atendida por este servidor central.");
    }
}

TEST(ConexaoServidor, DescriptionFailures) {
    Scenario s;
    s.cn.execute("delete from ParaOffLine");
    // With no row, the location is empty and the message shows it as nothing before the period.
    EXPECT_EQ(s.test(), kPrefix + "Unable to load WSDL File/Location: .  Error [Unable to open "
                                  "file \"\"]");
    testing_support::TempDir dir;
    testing_support::writeFile(dir.file("vazio.wsdl"), "");
    s.paraOffLine(dir.file("vazio.wsdl"));
    EXPECT_EQ(s.test(), kPrefix + "Unable to load WSDL File/Location: " + dir.file("vazio.wsdl") +
                            ".  Error [Empty document]");
    // Port 1 on loopback refuses connections, which gives a transport error.
    s.paraOffLine("http://127.0.0.1:1/wsdl");
    const std::string refused = s.test();
    EXPECT_EQ(refused.rfind(kPrefix + "Unable to load WSDL File/Location: http://127.0.0.1:1/wsdl."
                                      "  Error [Failed to connect to 127.0.0.1 port 1",
                            0),
              0u)
        << refused;
    // Transport failures end with the URL and an empty SOAPAction, since no call was being made.
    EXPECT_NE(refused.find(" - URL:http://127.0.0.1:1/wsdl - SOAPAction:\"\"]"), std::string::npos)
        << refused;
    // The .invalid top-level name is reserved and never resolves, so the resolver fails.
    s.paraOffLine("http://servidor-central.invalid/wsdl");
    EXPECT_NE(s.test().find("Could not resolve host: servidor-central.invalid - URL:"),
              std::string::npos);
    LoopServer http;
    // The handler answers 404 with an empty body; the message quotes the status text and the URL.
    http.http.Get("/404",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    http.start();
    s.paraOffLine(http.url("/404"));
    EXPECT_EQ(s.test(), kPrefix + "Unable to load WSDL File/Location: " + http.url("/404") +
                            ".  Error [Not Found (404) - '" + http.url("/404") + "']");
}

TEST(ConexaoServidor, EndpointAnswersAndHeaders) {
    Scenario s;
    // Declared before the server, so the silent handler still finding them
    // after the test's end never reads freed texts.
    std::string answer, contentType = "text/xml";
    int status = 200;
    std::atomic<bool> silent{false};
    LoopServer http;
    // The handler reads answer, contentType and status each time it runs, so changing them between
    // calls changes the next answer.
    http.http.Post("/soap", [&](const httplib::Request& req, httplib::Response& res) {
        http.record(req);
        // Silent until the test has seen its failure (at most 20 s).
        for (int i = 0; silent && i < 400; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.status = status;
        res.set_content(answer, contentType.c_str());
    });
    http.start();
    testing_support::TempDir dir;
    // A description whose binding gives an empty soapAction, one whose port
    // names a binding that does not exist, and one with an ftp address.
    std::string description = server::describeService(http.url("/soap"));
    const auto write = [&](const std::string& name, const std::string& text) {
        testing_support::writeFile(dir.file(name), text);
        return dir.file(name);
    };
    const std::string normal = write("normal.wsdl", description);
    const std::string emptyAction =
        write("vazia.wsdl", std::regex_replace(description, std::regex("soapAction=\"[^\"]*\""),
                                               "soapAction=\"\""));
    const std::string noBinding =
        write("semligacao.wsdl",
              std::regex_replace(description, std::regex("binding=\"tns:IServidorOffLinebinding\""),
                                 "binding=\"tns:Outra\""));
    const std::string ftp =
        write("ftp.wsdl", std::regex_replace(description, std::regex("http://127"), "ftp://127"));

    answer = testaConexaoResponse(false);
    s.paraOffLine(normal);
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso."); // false counts as success
    // The SOAPAction header is sent in double quotes.
    EXPECT_EQ(http.lastAction, "\"urn:ServidorOffLineIntf-IServidorOffLine#FTestaConexao\"");
    EXPECT_EQ(http.lastContentType, "text/xml");
    EXPECT_EQ(http.lastUserAgent, "PainelIntegracao SOAP 1.2");
    s.paraOffLine(emptyAction);
    s.test();
    // An empty soapAction in the binding still yields the full action for the operation.
    EXPECT_EQ(http.lastAction, "\"urn:ServidorOffLineIntf-IServidorOffLine#FTestaConexao\"");
    s.paraOffLine(noBinding, "IServidorOffLineservice", "IServidorOffLinePort");
    s.test();
    // When the port's binding cannot be found, the action has nothing after '#'.
    EXPECT_EQ(http.lastAction, "\"urn:ServidorOffLineIntf-IServidorOffLine#\"");
    s.paraOffLine(ftp);
    // An ftp endpoint is refused before any request is sent.
    EXPECT_EQ(s.test(), kPrefix + "Invalid url 'ftp://127.0.0.1:" + std::to_string(http.port) +
                            "/soap' - only supports 'http' and 'https' schemes");

    s.paraOffLine(normal);
    struct Case {
        int status;
        std::string contentType, body, message;
    };
    const std::string soapUrl = http.url("/soap");
    // Four failures are covered: 404 with the status; 500 carrying a fault, which yields the fault
    // string; plain text/html, refused by the content-type check; and text/html with a charset,
    // which passes that check but fails as XML.
    const Case cases[] = {
        {404, "text/xml", "", "Not Found (404) - '" + soapUrl + "'"},
        {500, "text/xml", server::encodeFault("SOAP-ENV:Server", "Tabela bloqueada"),
         "Tabela bloqueada"},
        {200, "text/html", "<html/>",
         "Received content of invalid Content-Type setting: text/html - SOAP expects "
         "\"text/xml\""},
        {200, "text/html; charset=utf-8", "<html/>",
         "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html "
         "found"},
    };
    for (const Case& c : cases) {
        status = c.status;
        contentType = c.contentType;
        answer = c.body;
        EXPECT_EQ(s.test(), kPrefix + c.message) << c.status << " " << c.contentType;
    }

    // A silent server fails with the transport error after the silence time-out.
    status = 200;
    contentType = "text/xml";
    answer = testaConexaoResponse(true);
    silent = true;
    // The servidor is set up first, and the short silence time-out is set afterwards, just before
    // the call.
    app::ConectarServidor(s.cn, s.servidor);
    s.servidor.http.silenceTimeout = 1;
    try {
        s.servidor.GetIServidorOffLine().FTestaConexao();
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_NE(std::string(e.what()).find(" - URL:" + soapUrl +
                                             " - SOAPAction:\"urn:ServidorOffLineIntf-"
                                             "IServidorOffLine#FTestaConexao\""),
                  std::string::npos)
            << e.what();
    }
    // Cleared so the silent handler returns promptly and the server can stop.
    silent = false;
}

TEST(ConexaoServidor, ADescriptionThatImportsAnother) {
    Scenario s;
    central::CentralServer central({s.database.path(), "", "", false});
    central.start();
    testing_support::TempDir dir;
    // The service, port and binding stand in an imported description.
    testing_support::writeFile(
        dir.file("servico.wsdl"),
        server::describeService("http://127.0.0.1:" + std::to_string(central.port()) +
                                "/soap/IServidorOffLine"));
    // The main description only imports servico.wsdl by a relative location, resolved beside
    // principal.wsdl.
    testing_support::writeFile(dir.file("principal.wsdl"),
                               "<?xml version=\"1.0\"?><definitions "
                               "xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
                               "targetNamespace=\"urn:principal\"><import "
                               "namespace=\"http://tempuri.org/\" location=\"servico.wsdl\"/>"
                               "</definitions>");
    s.paraOffLine(dir.file("principal.wsdl"), "IServidorOffLineservice", "IServidorOffLinePort");
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");
    EXPECT_EQ(s.servidor.soapAction(), "urn:ServidorOffLineIntf-IServidorOffLine#FTestaConexao");
}

TEST(ConexaoServidor, LargeBodiesConnectionReuseAndDownloads) {
    Scenario s;
    LoopServer http;
    http.http.Post("/soap", [&](const httplib::Request& req, httplib::Response& res) {
        http.record(req);
        const server::Operation& op = server::operation("FRetornaMetaDadosTabelas");
        res.set_content(server::encodeResponse(op, server::toSoap(server::TColMetaDadosTabelas{}),
                                               server::kInterfaceNamespace),
                        "text/xml");
    });
    http.http.Get("/wsdl", [&](const httplib::Request&, httplib::Response& res) {
        ++http.gets;
        res.set_content(server::describeService(http.url("/soap")), "text/xml");
    });
    http.start();
    s.paraOffLine(http.url("/wsdl"));
    // A request of exactly 32,769 bytes: one byte over a single piece.
    const server::Operation& op = server::operation("FRetornaMetaDadosTabelas");
    // 300 names of 90 characters each bring the encoded request close to the target size.
    server::TListaTabelas names(300, std::string(90, 'T'));
    const auto size = [&] {
        return server::encodeRequest(op, {server::toSoap(names)}, server::kInterfaceNamespace)
            .size();
    };
    // The padding adds the exact number of bytes still missing. The assertion confirms that each
    // 'X' adds one byte to the encoding.
    names.back() += std::string(32769 - size(), 'X');
    ASSERT_EQ(size(), 32769u);
    auto& iface = app::ConectarServidor(s.cn, s.servidor);
    iface.FRetornaMetaDadosTabelas(names);
    // The server received the whole body, and the Content-Length header matches it.
    EXPECT_EQ(http.lastBodySize, 32769u);
    EXPECT_EQ(http.lastLength, "32769");
    iface.FRetornaMetaDadosTabelas({"A"});
    // Two calls through the same interface open only one TCP connection.
    EXPECT_EQ(s.servidor.connection().connectionsOpened(), 1); // kept open between calls
    // Only one description download happened, across both calls on the same interface.
    EXPECT_EQ(http.gets, 1);
    s.test();
    s.test();
    // Each testConnection call downloads the description again, so two more calls raise the count
    // from 1 to 3.
    EXPECT_EQ(http.gets, 3); // each set-up downloads the description again
}

TEST(ConexaoServidor, ServerAuthentication) {
    Scenario s;
    // The reference server demands the user integra with password s3nha.
    central::CentralServer central({s.database.path(), "integra", "s3nha", false});
    central.start();
    s.paraOffLine(central.descriptionUrl(), "", "", "integra", "s3nha");
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");

    // Refused credentials: the operator is asked; cancel aborts.
    int asked = 0;
    std::vector<std::optional<server::Credentials>> answers;
    // Each prompt returns the next prepared answer. at() throws if the client asks more times than
    // answers were prepared.
    s.servidor.http.prompt = [&](const std::string&, bool) {
        auto a = answers.at(static_cast<std::size_t>(asked++));
        return a;
    };
    s.paraOffLine(central.descriptionUrl(), "", "", "integra", "errada");
    // std::nullopt stands for the operator cancelling the prompt.
    answers = {std::nullopt};
    EXPECT_EQ(s.test(), kPrefix + "Unable to load WSDL File/Location: " + central.descriptionUrl() +
                            ".  Error [Operation aborted]");
    // The right answer on the second try goes on.
    asked = 0;
    answers = {server::Credentials{"x", "y"}, server::Credentials{"integra", "s3nha"},
               server::Credentials{"integra", "s3nha"}};
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");
    // Three refusals in a row end with the server's status; never more tries.
    asked = 0;
    answers = {server::Credentials{"a", "b"}, server::Credentials{"c", "d"},
               server::Credentials{"e", "f"}, server::Credentials{"g", "h"}};
    // The configured credentials are refused, then a/b and c/d: three refusals in a row, so the
    // server's 401 ends the attempt.
    EXPECT_EQ(s.test(), kPrefix + "Unable to load WSDL File/Location: " + central.descriptionUrl() +
                            ".  Error [Unauthorized (401) - '" + central.descriptionUrl() + "']");
    // Only two prompts happen, because the configured credentials count as the first try; e/f and
    // g/h are never used.
    EXPECT_EQ(asked, 2);
}

namespace {

// Runs a command line through the shell; true on success.
bool sh(const std::string& command) {
    // std::system returns 0 only when the command exits with status 0.
    return std::system(command.c_str()) == 0;
}

bool listening(int port) {
    // A successful loopback connect means something is listening; the socket is closed at once.
    const int fd = testing_support::connectLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

} // namespace

TEST(ConexaoServidor, HttpsWithASelfSignedCertificate) {
    testing_support::TempDir dir;
    const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    // The openssl command line makes a one-day self-signed certificate for a different host name.
    ASSERT_TRUE(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=outro-nome "
                   "-keyout " +
                   key + " -out " + cert + " >/dev/null 2>&1"));
    httplib::SSLServer https(cert.c_str(), key.c_str());
    https.Post("/soap", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(testaConexaoResponse(true), "text/xml");
    });
    const int port = https.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so the description below can name it.
    std::thread thread([&] { https.listen_after_bind(); });
    Scenario s;
    testing_support::writeFile(
        dir.file("s.wsdl"),
        server::describeService("https://127.0.0.1:" + std::to_string(port) + "/soap"));
    s.paraOffLine(dir.file("s.wsdl"));
    // Wrong host name, unknown authority: accepted all the same.
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");
    // The server is stopped before the join; otherwise the join would wait forever.
    https.stop();
    thread.join();
}

TEST(ConexaoServidor, ThroughAProxyThatAsksForCredentials) {
    if (!sh("command -v tinyproxy >/dev/null"))
        GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps installs it)";
    testing_support::TempDir dir;
    const int proxyPort = testing_support::freePort();
    // The proxy listens only on loopback and requires basic authentication as integra/s3nha.
    testing_support::writeFile(dir.file("tinyproxy.conf"),
                               "Port " + std::to_string(proxyPort) +
                                   "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                   "BasicAuth integra s3nha\nLogLevel Connect\nMaxClients 10\n"
                                   "PidFile \"" +
                                   dir.file("tinyproxy.pid") + "\"\n");
    // -d keeps tinyproxy in the foreground, the shell puts it in the background, and its process
    // id is saved for the kill at the end.
    ASSERT_TRUE(sh("tinyproxy -c " + dir.file("tinyproxy.conf") + " -d >" +
                   dir.file("tinyproxy.log") + " 2>&1 & echo $! >" + dir.file("pid")));
    // The test waits up to 5 s (50 × 100 ms) for the proxy to accept connections.
    for (int i = 0; i < 50 && !listening(proxyPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Scenario s;
    central::CentralServer central({s.database.path(), "", "", false});
    central.start();
    s.paraOffLine(central.descriptionUrl(), "", "", "integra", "s3nha");
    // IPProxy takes host:port; the proxy credentials are the ones given by paraOffLine.
    s.cn.execute("update ParaOffLine set IPProxy = :P",
                 {{"P", "127.0.0.1:" + std::to_string(proxyPort)}});
    EXPECT_EQ(s.test(), "Conexão efetuada com sucesso.");
    const std::string log = testing_support::readFile(dir.file("tinyproxy.log"));
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log; // the proxy carried it
    // Without credentials the proxy refuses with its own status (tinyproxy
    // answers 401 to plain HTTP requests, 407 to tunnels).
    s.cn.execute("update ParaOffLine set UsuarioProxy = '', SenhaProxy = ''");
    const std::string refused = s.test();
    EXPECT_TRUE(refused.find("(401)") != std::string::npos ||
                refused.find("(407)") != std::string::npos)
        << refused;
    // The proxy is stopped through the saved process id.
    sh("kill $(cat " + dir.file("pid") + ") 2>/dev/null");
}

namespace {

struct PkeyFree {
    // Deleters that let unique_ptr release the OpenSSL objects with their own free functions.
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};

// A self-signed certificate for `name`, valid from 40 days ago until
// `expiresInDays` (negative: it has expired) counted from this second.
struct Certificate {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::unique_ptr<X509, X509Free> cert;
    Certificate(const std::string& name, long expiresInDays)
        : key(EVP_EC_gen("P-256")), cert(X509_new()) {
        X509* x = cert.get();
        // Version value 2 means an X.509 v3 certificate.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -40L * 86400);
        // Both validity ends are offsets from now in seconds: −12 days gives a certificate that
        // expired 12 days ago.
        X509_gmtime_adj(X509_getm_notAfter(x), expiresInDays * 86400);
        X509_set_pubkey(x, key.get());
        X509_NAME* subject = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
        // Issuer equal to subject, signed with its own key, makes the certificate self-signed.
        X509_set_issuer_name(x, subject);
        X509_sign(x, key.get(), EVP_sha256());
    }
};

// An HTTP or HTTPS server on loopback that publishes the description at
// /wsdl (with its endpoint at /soap unless told otherwise) and answers
// FTestaConexao; every answer may carry a Date header of a skewed clock.
struct DescribedServer {
    // Held through a pointer because SSLServer or plain Server is chosen at run time.
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    int port = 0;
    std::string scheme = "http";
    std::string endpoint; // the description's soap:address; default: its own /soap
    std::string description;
    int descriptionStatus = 200;
    int callStatus = 200;
    std::string callBody = testaConexaoResponse(true);
    std::optional<long> dateSkew; // seconds added to the real clock in Date

    explicit DescribedServer(const Certificate* tls = nullptr) {
        if (tls) {
            http = std::make_unique<httplib::SSLServer>(tls->cert.get(), tls->key.get());
            scheme = "https";
        } else {
            http = std::make_unique<httplib::Server>();
        }
        // The Date header is added only when dateSkew is set. It is the current time plus the
        // skew, in UTC, in the usual HTTP date form.
        const auto date = [this](httplib::Response& res) {
            if (!dateSkew)
                return;
            const std::time_t t = std::time(nullptr) + *dateSkew;
            char text[64];
            std::tm tm{};
            gmtime_r(&t, &tm);
            std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
            res.set_header("Date", text);
        };
        http->Get("/wsdl", [this, date](const httplib::Request&, httplib::Response& res) {
            date(res);
            res.status = descriptionStatus;
            // A custom description wins when one is set; otherwise one is generated for the
            // endpoint, which defaults to this server's /soap.
            res.set_content(description.empty() ? server::describeService(
                                                      endpoint.empty() ? url("/soap") : endpoint)
                                                : description,
                            "text/xml");
        });
        http->Post("/soap", [this, date](const httplib::Request&, httplib::Response& res) {
            date(res);
            res.status = callStatus;
            res.set_content(callBody, "text/xml");
        });
        port = http->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http->listen_after_bind(); });
    }
    ~DescribedServer() {
        http->stop();
        thread.join();
    }
    std::string url(const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + path;
    }
};

} // namespace

// Each way the connection test can go wrong is named by its stage, in plain
// words; an accepted certificate that has expired or names another host, and
// a server clock far from ours, are called out on a test that succeeds.
TEST(ConexaoServidor, TheDiagnosisNamesTheStageThatFailed) {
    Scenario s;
    // A port from freePort, used on the assumption that nothing will listen on it, so connections
    // are refused.
    const int closedPort = testing_support::freePort();
    // The certificates expired 12 days ago, expire in 5 days, or name another host and last 365
    // days.
    const Certificate expired("127.0.0.1", -12), expiring("127.0.0.1", 5),
        otherName("outro-nome", 365);
    DescribedServer plain, tlsExpired(&expired), tlsExpiring(&expiring), tlsOtherName(&otherName);
    // Accepts connections but never answers, for up to 5 s or until stopping is set.
    testing_support::RawHttpServer silent(
        [](int, const std::string&, const std::atomic<bool>& stopping) {
            for (int i = 0; i < 100 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    testing_support::RawHttpServer halfAnswer(
        [](int fd, const std::string&, const std::atomic<bool>& stopping) {
            // Promises 900 bytes of body but sends only 5, then stays silent.
            testing_support::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n<defi");
            for (int i = 0; i < 100 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closedPort);

    struct Case {
        const char* name;
        // arrange may change the plain server's fields, and it returns the location stored in
        // ParaOffLine.
        std::function<std::string()> arrange; // returns WSDLServ
        bool ok;
        std::string stage, problem; // the failing stage, or the one warning on success
    };
    const Case cases[] = {
        {"unresolvable name", [] { return std::string("http://servidor-central.invalid/wsdl"); },
         false, "Resolução do nome", "Nome não encontrado: servidor-central.invalid"},
        {"refused port", [&] { return closedUrl + "/wsdl"; }, false, "Conexão TCP",
         "Conexão recusada em 127.0.0.1:" + std::to_string(closedPort)},
        {"silent server", [&] { return silent.url("/wsdl"); }, false, "Descrição do serviço",
         "O servidor aceitou a conexão mas não respondeu em 1 s"},
        {"half an answer, then silence", [&] { return halfAnswer.url("/wsdl"); }, false,
         "Descrição do serviço", "O servidor começou a responder mas ficou 1 s em silêncio"},
        {"expired certificate", [&] { return tlsExpired.url("/wsdl"); }, true, "Handshake TLS",
         "Certificado vencido há 12 dias"},
        {"certificate expiring soon", [&] { return tlsExpiring.url("/wsdl"); }, true,
         "Handshake TLS", "Certificado vence em 5 dias"},
        {"certificate of another name", [&] { return tlsOtherName.url("/wsdl"); }, true,
         "Handshake TLS", "Certificado emitido para outro nome (outro-nome), não para 127.0.0.1"},
        {"description 404",
         [&] {
             plain.descriptionStatus = 404;
             return plain.url("/wsdl");
         },
         false, "Descrição do serviço",
         "O servidor respondeu 404 Not Found ao pedido da descrição"},
        {"description not XML",
         [&] {
             plain.description = "isto não é uma descrição";
             return plain.url("/wsdl");
         },
         false, "Descrição interpretada",
         "A descrição não é um XML válido: Start tag expected, '<' not found"},
        {"endpoint on another port that refuses",
         [&] {
             plain.endpoint = closedUrl + "/soap";
             return plain.url("/wsdl");
         },
         false, "Endereço do serviço",
         "Conexão recusada em 127.0.0.1:" + std::to_string(closedPort)},
        {"fault from FTestaConexao",
         [&] {
             plain.callStatus = 500;
             plain.callBody = server::encodeFault("SOAP-ENV:Server", "Banco central em manutenção");
             return plain.url("/wsdl");
         },
         false, "Chamada FTestaConexao",
         "O servidor respondeu com uma falha: Banco central em manutenção"},
        {"server clock 10 minutes behind",
         [&] {
             plain.dateSkew = -600;
             return plain.url("/wsdl");
         },
         true, "Relógio do servidor",
         "O relógio do servidor está 10 min atrasado em relação a este computador"},
    };
    for (const Case& c : cases) {
        // The plain server is restored to normal answers before each case, so changes made by an
        // earlier arrange do not carry over.
        plain.descriptionStatus = 200;
        plain.description.clear();
        plain.endpoint.clear();
        plain.callStatus = 200;
        plain.callBody = testaConexaoResponse(true);
        plain.dateSkew.reset();
        s.paraOffLine(c.arrange());
        // One second of silence is the limit the silent-server cases expect in their messages.
        s.servidor.http.silenceTimeout = 1;
        const auto start = std::chrono::steady_clock::now();
        const app::ConnectionTest test = app::testConnection(s.cn, s.servidor);
        const app::Diagnosis& d = test.diagnosis;
        // A silent server is given the silence limit (1 s here), not more:
        // half an answer used to buy it five seconds of libcurl's averaging.
        const bool silence = c.problem.find(" s em silêncio") != std::string::npos ||
                             c.problem.find("não respondeu em") != std::string::npos;
        // Silence cases must finish within 4 s; every other case must finish within 20 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(silence ? 4 : 20))
            << c.name;
        EXPECT_EQ(test.ok, c.ok) << c.name << ": " << test.message;
        if (c.ok) {
            EXPECT_EQ(test.message, "Conexão efetuada com sucesso.");
            EXPECT_EQ(d.failure, "") << c.name;
            // A successful test with a problem carries exactly one warning, marked on the named
            // stage.
            EXPECT_EQ(d.warnings, std::vector<std::string>{c.problem}) << c.name << "\n"
                                                                       << d.text();
            ASSERT_NE(d.stage(c.stage), nullptr) << c.name;
            EXPECT_EQ(d.stage(c.stage)->result, app::Stage::Result::Warning) << c.name;
        } else {
            EXPECT_EQ(test.message.rfind(kPrefix, 0), 0u) << c.name; // the message stays as it was
            EXPECT_EQ(d.failedStage, c.stage) << c.name << "\n" << d.text();
            EXPECT_EQ(d.failure, c.problem) << c.name << "\n" << d.text();
            // Whatever came after the failing stage was not reached.
            bool after = false;
            for (const app::Stage& stage : d.stages) {
                // The clock stage is exempt from the not-reached check.
                if (after && stage.name != "Relógio do servidor") {
                    EXPECT_EQ(stage.result, app::Stage::Result::NotReached)
                        << c.name << ": " << stage.name;
                }
                // The flag turns on at the failing stage and stays on for every stage after it.
                after = after || stage.name == c.stage;
            }
        }
        EXPECT_NE(d.text().find(c.problem), std::string::npos) << d.text();
        // The full report is printed for a person reading the test output.
        std::printf("--- %s\n%s", c.name, d.text().c_str());
    }
    s.servidor.reset(); // the servers need not wait for a kept connection
}

// A plain success names every stage with what it found, and the same
// report goes out as JSON for machines.
TEST(ConexaoServidor, TheDiagnosisOfASuccess) {
    Scenario s;
    DescribedServer plain;
    // A zero skew still sends a Date header, so the clock stage has something to check and reports
    // ok.
    plain.dateSkew = 0;
    s.paraOffLine(plain.url("/wsdl"));
    const app::ConnectionTest test = app::testConnection(s.cn, s.servidor);
    ASSERT_TRUE(test.ok) << test.message;
    std::vector<std::string> names, results;
    for (const app::Stage& stage : test.diagnosis.stages) {
        names.push_back(stage.name);
        results.push_back(stage.result == app::Stage::Result::Ok        ? "ok"
                          : stage.result == app::Stage::Result::Skipped ? "skipped"
                                                                        : "other");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Resolução do nome", "Conexão TCP", "Handshake TLS",
                                               "Descrição do serviço", "Descrição interpretada",
                                               "Chamada FTestaConexao", "Relógio do servidor"}));
    // TLS is skipped because the description uses plain http.
    EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "skipped", "ok", "ok", "ok", "ok"}));
    const app::Diagnosis& d = test.diagnosis;
    // The name stage shows the name and the address it resolved to.
    EXPECT_EQ(d.stage("Resolução do nome")->detail, "127.0.0.1 → 127.0.0.1");
    EXPECT_EQ(d.stage("Conexão TCP")->detail, "127.0.0.1:" + std::to_string(plain.port));
    EXPECT_EQ(d.stage("Descrição do serviço")->detail.rfind("HTTP 200 OK", 0), 0u);
    EXPECT_EQ(d.stage("Descrição interpretada")->detail,
              "serviço IServidorOffLineservice, porta IServidorOffLinePort, endereço " +
                  plain.url("/soap") + ", " + std::to_string(server::operations().size()) +
                  " operações");
    // The JSON report starts with ok, the message and an empty failure; each stage becomes an
    // object with its name, result, time and detail.
    const std::string json = d.json(test.ok, test.message);
    EXPECT_EQ(
        json.rfind("{\"ok\":true,\"mensagem\":\"Conexão efetuada com sucesso.\",\"falha\":\"\"", 0),
        0u)
        << json;
    EXPECT_NE(json.find("{\"etapa\":\"Handshake TLS\",\"resultado\":\"ignorada\",\"ms\":null,"
                        "\"detalhe\":\"não se aplica (http)\",\"problema\":\"\"}"),
              std::string::npos)
        << json;
    s.servidor.reset();
}
