// Every branch of the chain from the Prometheus that scrapes their
// painel-status, for a machine with no branch database.
//   painel-rede [--prometheus URL]            the window
//   painel-rede [--prometheus URL] --json     the grid as JSON
//   painel-rede [--prometheus URL] --nagios   one monitoring-plugin line;
//                                             exit 0 OK, 1 WARNING,
//                                             2 CRITICAL, 3 UNKNOWN
// Reads painel-rede.ini as the panel reads Caminho.ini.
#include "HelpVersion.h"
#include "fleet/Fleet.h"
#include "fleet/FleetSettings.h"
#include "ui/PanelApplication.h"
#include "windows/FleetWindow.h"

#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// The short usage line, printed to standard error whenever the arguments do not parse; the longer
// kHelp text is only for --help.
const char* kUsage = "uso: painel-rede [--prometheus URL] [--json | --nagios]\n";

const char* kHelp =
    "uso: painel-rede [--prometheus URL] [--json | --nagios]\n"
    "Todas as filiais da rede, de todos os bancos, pelo Prometheus que coleta o\n"
    "painel-status de cada uma. Lê a seção [REDE] do painel-rede.ini da pasta do\n"
    "programa, de $XDG_CONFIG_HOME/painel-integracao/ (~/.config/painel-integracao/)\n"
    "ou de /etc/painel-integracao/, o primeiro que existir.\n"
    "  (nada)            a janela (precisa de uma tela gráfica)\n"
    "  --prometheus URL  o endereço do Prometheus, no lugar de PROMETHEUS\n"
    "  --json            a grade em JSON, uma linha por máquina ou banco\n"
    "  --nagios          uma linha de plugin de monitoramento para a rede toda;\n"
    "                    saída 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
    "  --help            mostra esta ajuda\n"
    "  --version         mostra a versão\n"
    "Saída: 0 feito, 2 a rede não pôde ser lida, argumentos errados ou sem tela.\n";

// Resolves the running executable through /proc/self/exe, so painel-rede.ini is looked for beside
// the program itself and not in the current directory.
std::string folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// Reads the network once, without Qt. The timestamp passed to readFleet is the current time in
// whole seconds since the epoch. If anything throws, --nagios still prints a single plugin line
// and exits 3 (UNKNOWN), while --json writes to standard error and exits 2. On success --nagios
// exits with the status nagiosCheck chose, and --json exits 0.
int withoutWindow(const std::string& url, bool nagios) {
    fleet::FleetSnapshot snapshot;
    try {
        const fleet::FleetSettings settings = fleet::readFleetSettings(folder(), url);
        fleet::PrometheusClient client(settings.prometheus);
        snapshot =
            fleet::readFleet(client, settings.query, static_cast<std::int64_t>(std::time(nullptr)));
    } catch (const std::exception& e) {
        if (nagios) {
            std::printf("%s\n", fleet::nagiosUnknown(e.what()).line.c_str());
            return 3;
        }
        std::fprintf(stderr, "painel-rede: %s\n", e.what());
        return 2;
    }
    if (nagios) {
        const fleet::NagiosResult r = fleet::nagiosCheck(snapshot);
        std::printf("%s\n", r.line.c_str());
        return r.status;
    }
    const std::string out = fleet::jsonText(snapshot);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (answeredHelpOrVersion(argc, argv, "painel-rede", kHelp))
        return 0;
    std::string url, mode;
    bool bad = false;
    // Each option is accepted at most once, and --prometheus needs a non-empty value. For example,
    // "--json --nagios" keeps --json and marks the second as bad, while "--nagios --prometheus"
    // with no URL marks the second as bad and keeps --nagios.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--prometheus" && i + 1 < argc && url.empty() && *argv[i + 1])
            url = argv[++i];
        else if ((arg == "--json" || arg == "--nagios") && mode.empty())
            mode = arg;
        else
            bad = true;
    }
    if (bad) {
        std::fputs(kUsage, stderr);
        // A caller that already asked for --nagios gets 3 (UNKNOWN), as plugin rules expect. In
        // the example "--nagios --prometheus" this gives 3, and "--json --nagios" gives 2.
        return mode == "--nagios" ? 3 : 2;
    }
    if (!mode.empty())
        return withoutWindow(url, mode == "--nagios");

    // Without a display Qt would abort with a long explanation; say it in one line.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Any one of the three variables set to a non-empty value is enough to try the window.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs("painel-rede: a janela precisa de uma tela gráfica (DISPLAY não definido); "
                   "sem tela, use --json ou --nagios.\n",
                   stderr);
        return 2;
    }
    // Ending signals are blocked here, before the application is built. They are tied to the
    // window only at closeOnEndingSignals, after it is shown.
    ui::blockEndingSignals();
    ui::PanelApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/painel-integracao.svg")));
    // An empty url means no --prometheus was given, and the window falls back to the settings
    // file.
    windows::FleetWindow window(QString::fromStdString(folder()), QString::fromStdString(url));
    window.show();
    ui::closeOnEndingSignals(&window);
    return application.exec();
}
