// The branch's integration status without a window, for monitoring systems.
// Finds Caminho.ini as the panel does (under systemd, its own
// painel-status.ini among the unit's credentials first), and runs the
// panel's status statements.
//   painel-status                   a table, one line per machine
//   painel-status --json            every field of every machine, as JSON
//   painel-status --nagios          one monitoring-plugin line; exit 0 OK,
//                                   1 WARNING, 2 CRITICAL, 3 UNKNOWN
//   painel-status --prometheus      the metrics once, in Prometheus' format
//   painel-status --servir [ENDEREÇO:]PORTA [--web.config.file ARQUIVO]
//                                   /metrics, /status.json and /healthz over
//                                   HTTP (127.0.0.1 unless an address is
//                                   given), with TLS and basic authentication
//                                   from an exporter web configuration
// Exit status otherwise: 0 done, 2 the status could not be read (message on
// standard error) or bad arguments.
#include "HelpVersion.h"
#include "app/BranchStatus.h"
#include "app/Database.h"
#include "app/IniFile.h"
#include "db/Connection.h"
#include "db/Engine.h"
#include "monitoring/StatusEndpoint.h"
#include "monitoring/StatusReport.h"
#include "monitoring/WebConfig.h"
#include "platform/Locale.h"
#include "platform/StopSignals.h"
#include "platform/Text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

const char* kUsage = "uso: painel-status [--json | --nagios | --prometheus | --servir "
                     "[ENDEREÇO:]PORTA [--web.config.file ARQUIVO]]\n";

const char* kHelp =
    "uso: painel-status [--json | --nagios | --prometheus | --servir [ENDEREÇO:]PORTA\n"
    "                   [--web.config.file ARQUIVO]]\n"
    "O estado de integração de cada máquina da filial, sem janela.\n"
    "  (nada)          uma tabela, uma linha por máquina\n"
    "  --json          todos os campos de cada máquina, em JSON\n"
    "  --nagios        uma linha de plugin de monitoramento; saída 0 OK, 1 WARNING,\n"
    "                  2 CRITICAL, 3 UNKNOWN\n"
    "  --prometheus    as métricas uma vez, no formato do Prometheus\n"
    "  --servir [ENDEREÇO:]PORTA\n"
    "                  serve /metrics, /status.json e /healthz por HTTP (127.0.0.1\n"
    "                  se o endereço for omitido); termina com SIGTERM\n"
    "  --web.config.file ARQUIVO\n"
    "                  TLS, usuários (bcrypt) e cabeçalhos no formato dos exporters\n"
    "                  do Prometheus (promtool check web-config)\n"
    "  --help          mostra esta ajuda\n"
    "  --version       mostra a versão\n"
    "Saída: 0 feito, 2 o estado não pôde ser lido ou argumentos errados.\n";

std::string folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// Under the packaged unit the settings come as a credential only the service
// reads; elsewhere, Caminho.ini where the panel looks for it.
app::CaminhoIni settingsLookup() {
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
        const std::string own = std::string(dir) + "/painel-status.ini";
        std::error_code ec;
        if (std::filesystem::exists(own, ec))
            return {own, {own}};
    }
    return app::caminhoIni(folder());
}

// The unit says so in its environment. Its private /tmp holds a lock
// folder of its own, and two engines with different lock folders on one
// file would corrupt it: under the unit only a server opens the database.
bool underUnit() {
    const char* v = std::getenv("PAINEL_STATUS_UNIDADE");
    return v && std::string(v) == "1";
}

std::string failureOf(const db::OpenFailure& e) {
    switch (e.problem()) {
    case db::OpenProblem::Refused:
    case db::OpenProblem::LockFolder:
        return monitoring::kDenied;
    default:
        return monitoring::kUnavailable;
    }
}

// One reading; a failure is a reading that says so.
monitoring::Snapshot readStatus(db::Connection& connection) {
    monitoring::Snapshot s;
    s.takenAt = static_cast<std::int64_t>(std::time(nullptr));
    const auto start = std::chrono::steady_clock::now();
    const char* stage = monitoring::kNotConfigured;
    try {
        const app::CaminhoIni lookup = settingsLookup();
        const app::StatusSettings settings = app::readStatusSettings(lookup);
        if (!connection.isOpen()) {
            if (underUnit()) {
                const std::string location =
                    lookup.path.empty()
                        ? ""
                        : app::IniFile::load(lookup.path).value("DATABASEESTOQUE", "CAMINHO");
                if (!location.empty() && db::isLocalLocation(location)) {
                    s.failure = monitoring::kLocalPath;
                    throw platform::Error("o serviço só abre o banco pelo servidor Firebird, e " +
                                          location + " é um caminho local. " +
                                          app::kAdviceServerPath);
                }
            }
            app::ConectarBanco(connection, lookup);
        }
        stage = monitoring::kQueryFailed;
        s.machines = app::loadMachineStatuses(connection, s.takenAt, settings);
        s.up = true;
        // Between scrapes nothing stays prepared: the integration service's
        // schema changes must not wait on this process.
        connection.releaseStatements();
    } catch (const db::OpenFailure& e) {
        s.failure = failureOf(e);
        s.error = platform::shortenedUtf8(e.what(), platform::kWholeMessageChars);
        connection.close();
    } catch (const std::exception& e) {
        if (s.failure.empty())
            s.failure = stage;
        s.error = platform::shortenedUtf8(e.what(), platform::kWholeMessageChars);
        connection.close(); // the next reading connects again
    }
    s.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s;
}

// Served readings tell the journal why they failed, once per change: the
// network's answers carry only the short reason.
class FailureLog {
public:
    void note(const monitoring::Snapshot& s) {
        std::lock_guard lock(mutex_);
        if (s.up) {
            if (!last_.empty())
                std::fprintf(stderr, "painel-status: o banco voltou a responder\n");
            last_.clear();
            return;
        }
        if (s.error == last_)
            return;
        last_ = s.error;
        std::fprintf(stderr, "painel-status: %s: %s\n", s.failure.c_str(), s.error.c_str());
    }

private:
    std::mutex mutex_;
    std::string last_;
};

int serve(const std::string& where, const std::string& webConfig, db::Connection& connection) {
    const auto colon = where.rfind(':');
    std::string address = colon == std::string::npos ? "127.0.0.1" : where.substr(0, colon);
    // "[::]:9464" for IPv6.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // A decimal port, 0 for any free one.
    const std::string digits = colon == std::string::npos ? where : where.substr(colon + 1);
    int port = -1;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || digits.empty())
        port = -1;
    if (port < 0 || port > 65535 || address.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    platform::StopSignals stop;
    FailureLog log;
    bool finished = true;
    try {
        monitoring::StatusEndpoint endpoint([&] {
            monitoring::Snapshot s = readStatus(connection);
            log.note(s);
            return s;
        });
        if (!webConfig.empty())
            for (const std::string& key : endpoint.useWebConfig(webConfig))
                std::fprintf(stderr, "painel-status: %s: %s não é aplicada por este servidor\n",
                             webConfig.c_str(), key.c_str());
        const int bound = endpoint.start(address, port);
        const bool tls = !webConfig.empty() && monitoring::readWebConfig(webConfig).tls;
        const bool v6 = address.find(':') != std::string::npos;
        std::printf("%s://%s%s%s:%d/metrics\n", tls ? "https" : "http", v6 ? "[" : "",
                    address.c_str(), v6 ? "]" : "", bound);
        std::fflush(stdout);
        stop.wait();
        finished = endpoint.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "painel-status: %s\n", e.what());
        return 2;
    }
    if (!finished) {
        // A reading still waits on the database, in a client call nothing
        // interrupts: leave without tearing down what it uses.
        std::fprintf(stderr, "painel-status: encerrado com uma leitura do banco pendente\n");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    connection.close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (answeredHelpOrVersion(argc, argv, "painel-status", kHelp))
        return 0;
    platform::useEnvironmentCharset();
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool nagios = mode == "--nagios";
    const bool known =
        mode.empty() || mode == "--json" || nagios || mode == "--prometheus" || mode == "--servir";
    std::string webConfig;
    bool argsOk = mode == "--servir" ? argc == 3 : argc <= 2;
    if (mode == "--servir" && argc == 5 && std::string(argv[3]) == "--web.config.file") {
        webConfig = argv[4];
        argsOk = !webConfig.empty();
    } else if (mode == "--servir" && argc == 4 &&
               std::string(argv[3]).rfind("--web.config.file=", 0) == 0) {
        webConfig = std::string(argv[3]).substr(18);
        argsOk = !webConfig.empty();
    }
    if (!known || !argsOk) {
        std::fputs(kUsage, stderr);
        return nagios || mode.rfind("--nagios", 0) == 0 ? 3 : 2;
    }
    db::Connection connection;
    if (mode == "--servir")
        return serve(argv[2], webConfig, connection);

    const monitoring::Snapshot s = readStatus(connection);
    if (nagios) {
        const monitoring::NagiosResult r = monitoring::nagiosCheck(s);
        std::printf("%s\n", r.line.c_str());
        return r.status;
    }
    if (!s.up && mode != "--prometheus") {
        std::fprintf(stderr, "painel-status: %s\n", s.error.c_str());
        return 2;
    }
    if (!s.up) // the metrics say only the reason
        std::fprintf(stderr, "painel-status: %s\n", s.error.c_str());
    const std::string out = mode == "--json"         ? monitoring::jsonText(s)
                            : mode == "--prometheus" ? monitoring::prometheusText(s)
                                                     : monitoring::tableText(s);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return s.up ? 0 : 2;
}
