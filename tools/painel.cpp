/*
 * Starts the graphical panel. It answers --help and --version, and it refuses to run with one
 * short message and status 2 when no display variable is set. Otherwise it loads the shared
 * database engine from the program's folder and opens the TFPainel window on that folder. It
 * returns whatever the Qt event loop returns.
 */
#include "HelpVersion.h"
#include "db/Engine.h"
#include "ui/PanelApplication.h"
#include "windows/TFPainel.h"

#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const char* kHelp =
    "uso: painel\n"
    "O Painel de Controle para Integração - Módulo Cliente: o estado da integração\n"
    "de cada máquina da filial. Lê o Caminho.ini da pasta do programa, de\n"
    "$XDG_CONFIG_HOME/painel-integracao/ (~/.config/painel-integracao/) ou de\n"
    "/etc/painel-integracao/, o primeiro que existir. Precisa de uma tela gráfica.\n"
    "  --help     mostra esta ajuda\n"
    "  --version  mostra a versão\n";

} // namespace

int main(int argc, char** argv) {
    if (answeredHelpOrVersion(argc, argv, "painel", kHelp))
        return 0;
    // Without a display Qt would abort with a long explanation; say it in one line.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs("painel: o painel precisa de uma tela gráfica (DISPLAY não definido).\n",
                   stderr);
        return 2;
    }
    ui::blockEndingSignals();
    // This runs after the display check, so a run with no screen exits before any engine is
    // loaded.
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    ui::PanelApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/painel-integracao.svg")));
    // applicationDirPath is the program's folder, the same one given to useSharedEngine. That is
    // where the help text says Caminho.ini is looked for first.
    windows::TFPainel painel(QCoreApplication::applicationDirPath());
    painel.show();
    ui::closeOnEndingSignals(&painel);
    return application.exec();
}
