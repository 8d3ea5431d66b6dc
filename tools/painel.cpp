#include "db/Engine.h"
#include "ui/PanelApplication.h"
#include "windows/TFPainel.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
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
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    ui::PanelApplication application(argc, argv);
    windows::TFPainel painel(QCoreApplication::applicationDirPath());
    painel.show();
    ui::closeOnEndingSignals(&painel);
    return application.exec();
}
