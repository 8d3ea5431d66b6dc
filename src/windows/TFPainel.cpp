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

int parseInterval(const QString& text) {
    return platform::parseInteger(text.toStdString());
}

TFPainel::TFPainel(const QString& folder, QWidget* parent) : QWidget(parent), folder_(folder) {
    buildWindow();
    // A server or proxy that refuses the configured credentials asks the
    // operator, always on the window thread: a call on the worker waits for
    // the answer, and gives up when the wait is cancelled.
    serverWait_ = std::make_unique<ui::ServerWait>(
        this, ui::ServerWait::Panel{waitPanel, waitLabel, waitCancel}, servidor_.http);
    servidor_.http.prompt = [this](const std::string& url, bool proxy) {
        return serverWait_->askOnWindowThread([this, url, proxy] { return askLogin(url, proxy); });
    };
    history_ = app::History::open(app::History::defaultPath());
    notifier_ = new ui::DesktopNotifier(this);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
        tray_->show();
    }
    // Between refreshes, and while a window waits for the operator, no
    // statement stays prepared: the integration service's own schema
    // changes must not wait on an idle panel.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { cnTarvesk_.releaseStatements(); });
    ui::guarded([this] { FormCreate(); });
    // Key presses reach the window before the focused control.
    qApp->installEventFilter(this);
}

TFPainel::~TFPainel() {
    qApp->removeEventFilter(this);
}

void TFPainel::FormCreate() {
    setWindowTitle(QString::fromUtf8(app::LegendaPainel) + QString::fromUtf8(app::VersaoSistema));
    app::ConectarBanco(cnTarvesk_, folder_.toStdString());
    if (app::AjustarColunaMaquinaECF(cnTarvesk_)) {
        GridPainel->setColumnHidden(model_->columnOf("MAQUINAECF"), false);
        ui::fitColumns(GridPainel);
        fitToContents();
    }
}

void TFPainel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Shown first, then filled: the window appears before the first query.
    QTimer::singleShot(0, this, [this] { ui::guarded([this] { FormShow(); }); });
}

void TFPainel::FormShow() {
    ui::usageEvent(windowTitle());
    ui::guarded([this] { edtIntervaloExit(); });
    refreshWithTimer();
}

void TFPainel::startTimer() {
    // A zero or negative interval means no automatic refresh.
    if (intervalMs_ > 0 && !waiting_)
        Timer->start();
}

void TFPainel::refreshWithTimer() {
    Timer->stop();
    if (closing_)
        return;
    // A failure's box is shown before the timer counts again, so a database
    // that stays down shows one box at a time, never a pile.
    ui::guarded([this] { AtualizarPainel(); });
    if (!ui::processEnding())
        startTimer();
}

void TFPainel::TimerTimer() {
    refreshWithTimer();
}

void TFPainel::btAtualizarClick() {
    refreshWithTimer();
}

void TFPainel::AtualizarPainel() {
    lblAtualizandoPainel->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        lblAtualizandoPainel->hide();
        QApplication::restoreOverrideCursor();
    });
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // The operator's row stays chosen across refreshes, whatever the order;
    // an empty grid (a failed refresh) keeps the last choice for the next.
    if (const int row = currentRow(); row >= 0)
        chosen_ = rowKey(static_cast<std::size_t>(row));
    const int column =
        GridPainel->currentIndex().isValid() ? GridPainel->currentIndex().column() : 0;
    model_->beginReset();
    cdsPainel_.clear();
    situacao_.clear();
    try {
        cdsPainel_.load(app::loadStatusRows(cnTarvesk_));
        assessRows();
    } catch (...) {
        model_->endReset();
        stuckWatch_.forget();
        queueStuckFor_.reset();
        lblResumo->setText(QStringLiteral("última atualização falhou às ") +
                           clock_().toString(QStringLiteral("HH:mm")));
        throw;
    }
    model_->endReset();
    if (!cdsPainel_.empty()) {
        QModelIndex current;
        for (std::size_t r = 0; chosen_ && r < cdsPainel_.size() && !current.isValid(); ++r)
            if (rowKey(r) == *chosen_)
                current = proxy_->viewIndex(static_cast<int>(r), column);
        // Only when that machine is gone does the first row become current.
        GridPainel->setCurrentIndex(current.isValid() ? current : proxy_->index(0, column));
    }
    if (!columnsNarrowed_ && !cdsPainel_.empty()) {
        columnsNarrowed_ = true;
        narrowColumnsToFit();
    }
    lblAtualizado->setText(QStringLiteral("Informações atualizadas em ") +
                           clock_().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
}

void TFPainel::assessRows() {
    // Caminho.ini is read once a refresh.
    app::StatusSettings settings;
    try {
        settings = app::readStatusSettings(folder_.toStdString());
    } catch (const std::exception&) {
        // A bad [PAINEL] value must not stop the refresh; painel-status reports it.
    }
    stuckWatch_.setWindow(
        settings.stuckAfterSeconds.value_or(app::StuckWatch::kDefaultWindowSeconds));
    // Each machine's own count of unreviewed errors, as painel-status gives it.
    const db::Result& rows = cdsPainel_.result();
    const db::Result errors = cnTarvesk_.query(db::sql::ErrosNaoConferidos);
    const std::int64_t now = clock_().toSecsSinceEpoch();
    situacao_ = app::machineStatuses(rows, errors, now, settings);
    // Every row repeats the database's send count.
    std::int64_t toSend = 0;
    for (const app::MachineStatus& m : situacao_)
        toSend = std::max(toSend, m.toSend);
    const bool wasStuck = queueStuckFor_.has_value();
    if (situacao_.empty())
        stuckWatch_.forget();
    queueStuckFor_ = situacao_.empty() ? std::nullopt : stuckWatch_.update(now, toSend);

    QString summary = QString::fromStdString(app::statusSummary(situacao_, queueStuckFor_));

    // The history never stops a refresh; when it cannot keep its file the
    // summary says so once, and once again for each new problem (writes
    // that start failing, waiting samples the memory bound drops).
    history_->append(now, situacao_);
    if (const std::string problem = history_->problem();
        !problem.empty() && history_->problemSerial() != historyProblemShown_) {
        historyProblemShown_ = history_->problemSerial();
        summary += QStringLiteral(" · ") + QString::fromStdString(problem);
    }
    lblResumo->setText(summary);
    if (tray_)
        // Plain text: a tray icon's tooltip goes to the desktop's own tray
        // as text, and Qt's own tooltip guesses markup from the first line
        // only, which is the window's title.
        tray_->setToolTip(windowTitle() + QLatin1Char('\n') + summary);

    auto events = transitions_.update(now, situacao_);
    if (queueStuckFor_ && !wasStuck)
        events.push_back(app::queueStuckEvent(now, *queueStuckFor_, toSend));
    // Many changes at one refresh (the first one, often) are one notification.
    if (settings.notifications && !events.empty())
        notifier_->notify(app::groupedEvent(events));
}

QVariant TFPainel::statusCellRole(std::size_t row, const QString& field, int role) const {
    if (row >= situacao_.size())
        return {};
    const app::MachineStatus& m = situacao_[row];
    const bool receive = field == QLatin1String("ULTRECEB");
    const bool send = field == QLatin1String("ULTENVIO");
    const std::optional<std::int64_t> age = receive ? m.secondsSinceReceive
                                            : send  ? m.secondsSinceSend
                                                    : std::nullopt;
    const bool lateCell = (receive || send) && age && *age > m.lateAfterSeconds;
    switch (role) {
    case Qt::ToolTipRole: {
        QString tip;
        if (receive || send)
            tip = QString::fromStdString(app::ageText(age)) +
                  (lateCell ? QStringLiteral(" (atrasado)") : QString());
        // A late machine's name says why: "sem envio há 3 h".
        if (field == QLatin1String("NOME") && m.late) {
            QStringList why;
            if (m.secondsSinceReceive && *m.secondsSinceReceive > m.lateAfterSeconds)
                why << QStringLiteral("sem recebimento ") +
                           QString::fromStdString(app::ageText(m.secondsSinceReceive));
            if (m.secondsSinceSend && *m.secondsSinceSend > m.lateAfterSeconds)
                why << QStringLiteral("sem envio ") +
                           QString::fromStdString(app::ageText(m.secondsSinceSend));
            tip = why.join(QStringLiteral("; "));
        }
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
    case Qt::FontRole:
        return lateCell ? ui::lateCellLook(role) : QVariant();
    default:
        return {};
    }
}

void TFPainel::edtIntervaloExit() {
    Timer->stop();
    const auto restart = qScopeGuard([this] {
        if (!ui::processEnding())
            startTimer();
    });
    const int seconds = parseInterval(edtIntervalo->text());
    // A negative value would give an interval too long to ever fire.
    intervalMs_ = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
    if (intervalMs_ > 0)
        Timer->setInterval(intervalMs_);
}

std::pair<std::string, std::string> TFPainel::rowKey(std::size_t row) const {
    return {cdsPainel_.text(row, "CODEMPRESA"), cdsPainel_.text(row, "MAQUINAECF")};
}

int TFPainel::currentRow() const {
    const int row = proxy_->sourceRow(GridPainel->currentIndex());
    return row < static_cast<int>(cdsPainel_.size()) ? row : -1;
}

QString TFPainel::codigoFilialAtual() const {
    const int row = currentRow();
    return row < 0 ? QString()
                   : QString::fromStdString(
                         cdsPainel_.text(static_cast<std::size_t>(row), "CODEMPRESA"));
}

QString TFPainel::nomeFilialAtual() const {
    const int row = currentRow();
    return row < 0 ? QString()
                   : QString::fromStdString(cdsPainel_.text(static_cast<std::size_t>(row), "NOME"));
}

void TFPainel::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the process, without a question. Every
    // event loop ends with it, a window's or a box's included (a signal may
    // close the panel under them): what runs after them does not refresh.
    closing_ = true;
    event->accept();
    QCoreApplication::quit();
}

bool TFPainel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // The menu key and Shift+F10 open the current row's menu.
        if (watched == GridPainel &&
            (key->key() == Qt::Key_Menu ||
             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier))) {
            const QModelIndex index = GridPainel->currentIndex();
            if (index.isValid())
                openRowMenu(index, GridPainel->viewport()->mapToGlobal(
                                       GridPainel->visualRect(index).center()));
            return true;
        }
        // Only keys aimed at this window, not at a modal window above it.
        if (w && w->window() == this)
            return FormKeyDown(key->key());
    } else if (event->type() == QEvent::FocusOut && watched == edtIntervalo) {
        // Leaving the box for another control applies it; another window
        // coming up (a message box) does not.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            ui::guarded([this] { edtIntervaloExit(); });
    }
    return QWidget::eventFilter(watched, event);
}

bool TFPainel::FormKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        focusNextChild();
        return true;
    }
    if (key == Qt::Key_Escape) {
        // While the server is waited for, Esc is "Cancelar": the window stays.
        if (waiting_) {
            if (waitCancel->isEnabled())
                waitCancel->click();
            return true;
        }
        close();
        return true;
    }
    return false;
}

void TFPainel::btFecharClick() {
    close();
}

void TFPainel::HabilitarBotoes(bool enabled) {
    for (QPushButton* b : {btIntegridade, btConexao, btAtualizar, btUltReg, btVisualizar, btFechar})
        b->setEnabled(enabled);
    // The bundle tests the connection and reads the database: not while
    // another action does.
    supportBundleAction->setEnabled(enabled);
}

} // namespace windows
