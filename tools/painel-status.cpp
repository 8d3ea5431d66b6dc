// The branch's integration status without a window, for monitoring systems.
// Finds Caminho.ini as the panel does, and runs the
// panel's status statements.
//   painel-status                   a table, one line per machine
//   painel-status --json            every field of every machine, as JSON
//   painel-status --nagios          one monitoring-plugin line; exit 0 OK,
//                                   1 WARNING, 2 CRITICAL, 3 UNKNOWN
//   painel-status --prometheus      the metrics once, in Prometheus' format
//   painel-status --servir [ENDEREÇO:]PORTA
//                                   /metrics, /status.json and /healthz over
//                                   HTTP (127.0.0.1 unless an address is given)
// Exit status otherwise: 0 done, 2 the status could not be read (message on
// standard error) or bad arguments.
#include "HelpVersion.h"
#include "app/BranchStatus.h"
#include "app/Database.h"
#include "db/Connection.h"
#include "db/Engine.h"
#include "monitoring/StatusEndpoint.h"
#include "monitoring/StatusReport.h"
#include "platform/Locale.h"
#include "platform/StopSignals.h"
#include "platform/Text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

const char* kUsage = "uso: painel-status [--json | --nagios | --prometheus | --servir "
                     "[ENDEREÇO:]PORTA]\n";

const char* kHelp =
    "uso: painel-status [--json | --nagios | --prometheus | --servir [ENDEREÇO:]PORTA]\n"
    "O estado de integração de cada máquina da filial, sem janela.\n"
    "  (nada)          uma tabela, uma linha por máquina\n"
    "  --json          todos os campos de cada máquina, em JSON\n"
    "  --nagios        uma linha de plugin de monitoramento; saída 0 OK, 1 WARNING,\n"
    "                  2 CRITICAL, 3 UNKNOWN\n"
    "  --prometheus    as métricas uma vez, no formato do Prometheus\n"
    "  --servir [ENDEREÇO:]PORTA\n"
    "                  serve /metrics, /status.json e /healthz por HTTP (127.0.0.1\n"
    "                  se o endereço for omitido); termina com SIGTERM\n"
    "  --help          mostra esta ajuda\n"
    "  --version       mostra a versão\n"
    "Saída: 0 feito, 2 o estado não pôde ser lido ou argumentos errados.\n";

std::string folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// One reading; a failure is a reading that says so.
monitoring::Snapshot readStatus(db::Connection& connection) {
    monitoring::Snapshot s;
    s.takenAt = static_cast<std::int64_t>(std::time(nullptr));
    const auto start = std::chrono::steady_clock::now();
    try {
        const app::StatusSettings settings = app::readStatusSettings(folder());
        if (!connection.isOpen())
            app::ConectarBanco(connection, folder());
        s.machines = app::loadMachineStatuses(connection, s.takenAt, settings);
        s.up = true;
        // Between scrapes nothing stays prepared: the integration service's
        // schema changes must not wait on this process.
        connection.releaseStatements();
    } catch (const std::exception& e) {
        s.error = platform::shortenedUtf8(e.what(), platform::kWholeMessageChars);
        connection.close(); // the next reading connects again
    }
    s.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s;
}

int serve(const std::string& where, db::Connection& connection) {
    const auto colon = where.rfind(':');
    const std::string address = colon == std::string::npos ? "127.0.0.1" : where.substr(0, colon);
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
    try {
        monitoring::StatusEndpoint endpoint([&] { return readStatus(connection); });
        const int bound = endpoint.start(address, port);
        std::printf("http://%s:%d/metrics\n", address.c_str(), bound);
        std::fflush(stdout);
        stop.wait();
        endpoint.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "painel-status: %s\n", e.what());
        return 2;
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
    if (!known || (mode == "--servir" ? argc != 3 : argc > 2)) {
        std::fputs(kUsage, stderr);
        return nagios || mode.rfind("--nagios", 0) == 0 ? 3 : 2;
    }
    db::Connection connection;
    if (mode == "--servir")
        return serve(argv[2], connection);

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
    const std::string out = mode == "--json"         ? monitoring::jsonText(s)
                            : mode == "--prometheus" ? monitoring::prometheusText(s)
                                                     : monitoring::tableText(s);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return s.up ? 0 : 2;
}
