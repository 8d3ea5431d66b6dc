// Pictures of every window over the demo databases, for the README and the
// desktop's software centre: each window is built as the panel builds it and
// saved with QWidget::grab(). Not installed; scripts/screenshots runs it
// under a virtual X server.
//   painel-capturas PASTA_DO_CAMINHO_INI ARQUIVO_DE_LOG PASTA_DE_SAIDA [PROMETHEUS]
// With the URL of a Prometheus that scrapes the demo's painel-status, the
// chain's view too.
#include "app/History.h"
#include "db/Engine.h"
#include "integrity/IntegrityCheck.h"
#include "ui/PanelApplication.h"
#include "windows/FleetWindow.h"
#include "windows/MachineHistoryWindow.h"
#include "windows/TFListaDivergencias.h"
#include "windows/TFMensagem.h"
#include "windows/TFPainel.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"
#include "windows/TFVisualizarLog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

QString outputFolder;
int failures = 0;

// Lets queued work (first refresh, deferred loads, layout) run.
void settle(int ms = 600) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

// `shown` runs once the window is up: some windows clear themselves on show.
void save(QWidget& window, const char* name, const std::function<void()>& shown = {}) {
    window.show();
    settle();
    if (shown) {
        shown();
        settle(300);
    }
    const QString file = outputFolder + QLatin1Char('/') + QLatin1String(name);
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "painel-capturas: não gravou %s\n", qPrintable(file));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(file));
    }
    window.hide();
}

// A day of samples for one machine: its queue grows through the morning and
// drains after lunch, so the chart has something to show.
void fillHistory(app::History& history, app::MachineStatus machine, std::int64_t now) {
    for (int i = 48; i >= 0; --i) {
        const std::int64_t at = now - i * 1800;
        const int hour = 48 - i;
        machine.toSend = hour < 24 ? hour * 3 : std::max(0, 72 - (hour - 24) * 5);
        machine.toReceive = (hour * 7) % 11;
        machine.awaitingConfirmation = hour % 4;
        machine.lastReceive = at - 300 - (hour % 5) * 120;
        machine.lastSend = at - (hour < 24 ? hour * 240 : 600);
        history.append(at, {machine});
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("uso: painel-capturas PASTA_DO_CAMINHO_INI ARQUIVO_DE_LOG PASTA_DE_SAIDA "
                   "[PROMETHEUS]\n",
                   stderr);
        return 2;
    }
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    ui::PanelApplication application(argc, argv);
    outputFolder = QString::fromLocal8Bit(argv[3]);

    windows::TFPainel painel(QString::fromLocal8Bit(argv[1]));
    painel.show();
    QElapsedTimer waited;
    waited.start();
    while (painel.statuses().empty() && waited.elapsed() < 20000)
        settle(100);
    if (painel.statuses().empty()) {
        std::fputs("painel-capturas: o painel não mostrou máquinas\n", stderr);
        return 1;
    }
    painel.Timer->stop(); // no refresh in the middle of a picture
    // The row of a branch with errors is the interesting one.
    int row = 0;
    for (std::size_t i = 0; i < painel.statuses().size(); ++i)
        if (painel.statuses()[i].unreviewedErrors > 0) {
            row = static_cast<int>(i);
            break;
        }
    save(painel, "painel.png",
         [&] { painel.GridPainel->setCurrentIndex(painel.model()->index(row, 0)); });
    painel.show();

    {
        windows::TFVisualizar erros(painel.cnTarvesk(), painel.transactions(), &painel);
        erros.CodigoFilial = painel.codigoFilialAtual();
        erros.lblNomeEmpresa->setText(painel.nomeFilialAtual());
        save(erros, "erros.png");

        windows::TFMensagem mensagem(&painel);
        for (std::size_t i = 0; i < erros.cdsIntegErro().size(); ++i)
            if (const std::string m = erros.cdsIntegErro().text(i, "MSGERRO"); !m.empty()) {
                mensagem.Memo->setPlainText(QString::fromStdString(m));
                break;
            }
        save(mensagem, "mensagem.png");
    }
    {
        windows::TFUltRegSincro registros(painel.cnTarvesk(), &painel);
        registros.CodigoFilial = painel.codigoFilialAtual();
        registros.lblNomeEmpresa->setText(painel.nomeFilialAtual());
        save(registros, "registros-sincronizados.png");
    }
    {
        windows::TFVisualizarLog log(&painel);
        log.resize(900, 420);
        save(log, "log.png", [&] {
            log.Arquivo->setText(QString::fromLocal8Bit(argv[2]));
            log.carregar();
        });
    }
    {
        const integrity::Outcome outcome =
            integrity::run(painel.cnTarvesk(), painel.ServidorOffLine());
        if (outcome.divergences.empty()) {
            std::fprintf(stderr, "painel-capturas: nenhuma divergência (%s)\n",
                         outcome.message.c_str());
            ++failures;
        }
        windows::TFListaDivergencias divergencias(outcome.divergences, &painel);
        save(divergencias, "divergencias.png");
    }
    {
        const app::MachineStatus& machine = painel.statuses()[static_cast<std::size_t>(row)];
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        std::unique_ptr<app::History> history = app::History::open({});
        fillHistory(*history, machine, now);
        windows::MachineHistoryWindow chart(
            *history, machine.filial, machine.maquina,
            QString::fromStdString(machine.filial + " - " + machine.filialNome),
            [now] { return now; }, &painel);
        chart.load();
        save(chart, "historico.png");
    }
    if (argc == 5) {
        fleet::FleetSettings settings;
        settings.prometheus.url = argv[4];
        settings.query.groupBy = "regiao";
        windows::FleetWindow rede(settings, [] { return QDateTime::currentDateTime(); });
        rede.notify = [](const fleet::FleetEvent&) {};
        rede.Timer->stop();
        rede.btAtualizarClick();
        save(rede, "rede.png", [&] {
            QElapsedTimer waited;
            waited.start();
            while (rede.busy() && waited.elapsed() < 20000)
                settle(100);
        });
    }
    return failures == 0 ? 0 : 1;
}
