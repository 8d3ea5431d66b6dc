// What the main window does for the operator: a row's errors, records,
// history and copy, the server's connection test and integrity check, the
// log, the support bundle.
#include "TFPainel.h"

#include "app/ServerConnection.h"
#include "app/StatusRows.h"
#include "bundle/Bundle.h"
#include "db/Statements.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "ui/Dialogs.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/PlainText.h"
#include "ui/TableExport.h"
#include "ui/UsageEvent.h"
#include "windows/MachineHistoryWindow.h"
#include "windows/TFListaDivergencias.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"
#include "windows/TFVisualizarLog.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <ctime>

namespace windows {
namespace {

// A failed connection's box: the first failing stage in plain words
// ("Conexão recusada em 127.0.0.1:57471"), then the message as it stands.
QString headedByStage(const app::Diagnosis& diagnosis, const std::string& message) {
    const QString text = QString::fromStdString(message);
    if (diagnosis.failure.empty() || message.find(diagnosis.failure) != std::string::npos)
        return text;
    return QString::fromStdString(diagnosis.failure) + QStringLiteral("\n\n") + text;
}

} // namespace

void TFPainel::openHistory(int row) {
    if (row < 0 || row >= static_cast<int>(situacao_.size()))
        return;
    const app::MachineStatus& m = situacao_[static_cast<std::size_t>(row)];
    MachineHistoryWindow janela(
        *history_, m.filial, m.maquina, QString::fromStdString(m.filial + " - " + m.filialNome),
        [this] { return clock_().toSecsSinceEpoch(); }, this);
    janela.exec();
}

void TFPainel::openRowMenu(const QModelIndex& index, const QPoint& at) {
    const int row = proxy_->sourceRow(index);
    if (row < 0)
        return;
    // The menu acts on the row it was opened on, which becomes the current
    // one; no refresh changes the rows under an open menu.
    GridPainel->setCurrentIndex(index);
    const bool timerWasActive = Timer->isActive();
    Timer->stop();
    const auto resume = qScopeGuard([&] {
        if (timerWasActive && !closing_ && !ui::processEnding() && !Timer->isActive())
            startTimer();
    });
    QMenu menu(this);
    QAction* erros = menu.addAction(QStringLiteral("&Erros da filial"));
    QAction* historico = menu.addAction(QStringLiteral("&Histórico da máquina"));
    QAction* copiar = menu.addAction(QStringLiteral("&Copiar linha"));
    menu.addAction(supportBundleAction);
    QAction* chosen = menu.exec(at);
    ui::guarded([&] {
        if (chosen == erros)
            VisualizarErros();
        else if (chosen == historico)
            openHistory(row);
        else if (chosen == copiar)
            copyRow(row);
    });
}

void TFPainel::copyRow(int row) {
    if (row < 0 || row >= model_->rowCount())
        return;
    QList<int> hidden;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (GridPainel->isColumnHidden(c))
            hidden << c;
    QGuiApplication::clipboard()->setText(ui::tsvOf(model_, {row}, hidden));
}

void TFPainel::GridPainelCellClick(int row, int column) {
    (void)row; // the click already made the row current
    if (column == model_->columnOf("STATUSERRO"))
        VisualizarErros();
}

void TFPainel::VisualizarErros() {
    Timer->stop();
    const auto after = qScopeGuard([this] {
        refreshWithTimer();
        GridPainel->setCurrentIndex(
            proxy_->viewIndex(std::max(0, currentRow()), model_->columnOf("STATUSERRO")));
        update();
    });
    windows::TFVisualizar janela(cnTarvesk_, transactions_, this);
    janela.CodigoFilial = codigoFilialAtual();
    janela.lblNomeEmpresa->setText(nomeFilialAtual());
    janela.exec();
}

void TFPainel::btUltRegClick() {
    Timer->stop();
    const auto after = qScopeGuard([this] { refreshWithTimer(); });
    windows::TFUltRegSincro janela(cnTarvesk_, this);
    janela.CodigoFilial = codigoFilialAtual();
    janela.lblNomeEmpresa->setText(nomeFilialAtual());
    janela.exec();
}

std::optional<server::Credentials> TFPainel::askLogin(const std::string& url, bool proxy) {
    const QString what = proxy ? QStringLiteral("O proxy pede usuário e senha para %1")
                               : QStringLiteral("O servidor pede usuário e senha para %1");
    auto answer = ui::dialogs().login(this, what.arg(QString::fromStdString(url)));
    if (!answer)
        return std::nullopt;
    return server::Credentials{answer->first.toStdString(), answer->second.toStdString()};
}

void TFPainel::waitForServer(const std::function<void()>& exchange) {
    // While the server is waited for, nothing else of the window runs: the
    // timer's refresh, a click on the grid or its menu would use the
    // database in the middle of the call, as a blocking call never allowed.
    // One call at a time: a second one would stop the first's wait.
    if (waiting_)
        throw platform::Error("Já há uma chamada ao servidor em andamento.");
    const bool timerWasActive = Timer->isActive();
    Timer->stop();
    waiting_ = true;
    GridPainel->setEnabled(false);
    const bool bundleWasEnabled = supportBundleAction->isEnabled();
    supportBundleAction->setEnabled(false);
    const auto resume = qScopeGuard([&] {
        waiting_ = false;
        GridPainel->setEnabled(true);
        supportBundleAction->setEnabled(bundleWasEnabled);
        if (timerWasActive && !closing_ && !ui::processEnding())
            startTimer();
    });
    // Under the progress panel when the integrity check shows it.
    waitPanel->setGeometry(kProgressPanel.left(),
                           pnlProgresso->isVisible() ? kProgressPanel.bottom() + 1 + 8
                                                     : kProgressPanel.top(),
                           kProgressPanel.width(), 48);
    try {
        serverWait_->run(exchange);
    } catch (const server::Cancelled&) {
        servidor_.reset(); // nothing half-done carries over to the next call
        throw;
    }
}

void TFPainel::btConexaoClick() {
    app::ConnectionTest test;
    {
        // The window keeps running while the server is asked: no second
        // click starts anything meanwhile.
        HabilitarBotoes(false);
        const auto enable = qScopeGuard([this] { HabilitarBotoes(true); });
        test = app::testConnection(
            cnTarvesk_, servidor_,
            [this](const std::function<void()>& exchange) { waitForServer(exchange); });
    }
    if (closing_)
        return;
    const QString message = headedByStage(test.diagnosis, test.message);
    const QString details = QString::fromStdString(test.diagnosis.text());
    // A failure unfolds its stages at once; a success keeps them a click away.
    if (test.ok)
        ui::dialogs().messageWithDetails(this, ui::Dialogs::Icon::Information,
                                         QStringLiteral("Informação"), message, details, false);
    else if (test.cancelled)
        ui::dialogs().warning(this, QString::fromStdString(test.message));
    else
        ui::dialogs().messageWithDetails(this, ui::Dialogs::Icon::Warning, QStringLiteral("Alerta"),
                                         message, details, true);
}

void TFPainel::btIntegridadeClick() {
    // Whatever happens, the window goes back as it was: buttons on, panel
    // hidden, bar at 0. The refresh timer keeps running meanwhile.
    const auto cleanUp = qScopeGuard([this] {
        HabilitarBotoes(true);
        pnlProgresso->hide();
        BarraProgresso->setValue(0);
    });
    integrity::Progress progress;
    progress.obtaining = [this] {
        pnlProgresso->move(kProgressPanel.topLeft());
        pnlProgresso->show();
        pnlProgresso->raise();
        lblMensagem->setText(QStringLiteral("Obtendo metadados das tabelas de integração"));
        HabilitarBotoes(false);
        QCoreApplication::processEvents();
    };
    progress.comparing = [this](int tables) {
        BarraProgresso->setMaximum(tables);
        lblMensagem->setText(QStringLiteral("Comparando metadados e verificando divergências"));
        QCoreApplication::processEvents();
    };
    progress.tableDone = [this] {
        BarraProgresso->setValue(BarraProgresso->value() + 1);
        QCoreApplication::processEvents();
    };
    HabilitarBotoes(false); // also while the connection is tested
    const integrity::Outcome outcome =
        integrity::run(cnTarvesk_, servidor_, progress,
                       [this](const std::function<void()>& exchange) { waitForServer(exchange); });
    if (closing_)
        return;
    switch (outcome.kind) {
    case integrity::Outcome::Kind::Divergent: {
        windows::TFListaDivergencias janela(outcome.divergences, this);
        janela.exec();
        break;
    }
    case integrity::Outcome::Kind::Equal:
        ui::dialogs().information(this, QString::fromStdString(outcome.message));
        break;
    case integrity::Outcome::Kind::Connection:
        ui::dialogs().messageWithDetails(this, ui::Dialogs::Icon::Warning, QStringLiteral("Alerta"),
                                         headedByStage(outcome.diagnosis, outcome.message),
                                         QString::fromStdString(outcome.diagnosis.text()), true);
        break;
    default:
        ui::dialogs().warning(this, QString::fromStdString(outcome.message));
        break;
    }
}

void TFPainel::btVisualizarClick() {
    // The timer keeps running: the panel goes on refreshing under the log.
    windows::TFVisualizarLog janela(this);
    janela.exec();
}

void TFPainel::supportBundle() {
    const QString defaultName = QString::fromStdString(
        bundle::defaultFileName(static_cast<std::int64_t>(std::time(nullptr))));
    const QString chosen = ui::dialogs().saveFile(this, QStringLiteral("Pacote de suporte"),
                                                  QDir::current().filePath(defaultName),
                                                  QStringLiteral("Pacote de suporte (*.tar.gz)"));
    if (chosen.isEmpty())
        return;
    bundle::Sources sources;
    sources.programFolder = folder_.toStdString();
    sources.connection = &cnTarvesk_;
    sources.servidor = &servidor_;
    sources.run = [this](const std::function<void()>& exchange) { waitForServer(exchange); };
    sources.program = "painel";
    const bundle::Outcome outcome = bundle::writeBundle(chosen.toStdString(), sources);
    ui::dialogs().information(this, QString::fromStdString(bundle::summaryText(outcome)));
}

} // namespace windows
