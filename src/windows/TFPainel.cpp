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

const QColor kErrorRowColor(0xF1, 0x96, 0x0E);
// The window as drawn: its least size.
const QSize kDrawnSize(1114, 484);
// The integrity check's progress panel lies over the grid where it was
// drawn; the waiting panel under it when both show.
const QRect kProgressPanel(224, 176, 385, 73);

// Rows with unreviewed errors keep their orange in every cell, the current
// one included.
class StatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.isValid()) {
            opt.state &= ~QStyle::State_Selected;
            painter->fillRect(opt.rect, background.value<QColor>());
        }
        QStyledItemDelegate::paint(painter, opt, index);
    }
};

std::vector<app::ColumnDef> statusColumns() {
    return {
        {"NOME", "Filial", 225, Qt::AlignLeft, true},
        {"MAQUINAECF", "Maq. ECF", -1, Qt::AlignLeft, false},
        {"STATUSERRO", "Erro?", 40, Qt::AlignLeft, true},
        {"INTERVALO", "Intervalo", 75, Qt::AlignHCenter, true},
        {"ULTRECEB", "Último Recebimento", 135, Qt::AlignLeft, true},
        {"ULTENVIO", "Último Envio", 130, Qt::AlignLeft, true},
        {"QTDREGRECEB", "A serem recebidos", 125, Qt::AlignHCenter, true},
        {"QTDREGENVIAR", "A serem enviados", 125, Qt::AlignHCenter, true},
        {"QTDREGACONFIRMAR", "Aguardando Confirmação", 160, Qt::AlignHCenter, true},
    };
}

// A failed connection's box: the first failing stage in plain words
// ("Conexão recusada em 127.0.0.1:57471"), then the message as it stands.
QString headedByStage(const app::Diagnosis& diagnosis, const std::string& message) {
    const QString text = QString::fromStdString(message);
    if (diagnosis.failure.empty() || message.find(diagnosis.failure) != std::string::npos)
        return text;
    return QString::fromStdString(diagnosis.failure) + QStringLiteral("\n\n") + text;
}

} // namespace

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

void TFPainel::buildWindow() {
    // The drawn size is the least; fitToContents widens it for the columns
    // and captions, within the screen, and the operator may resize it.
    resize(kDrawnSize);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(80);
    auto* headerLayout = new QHBoxLayout(header);
    auto* logo = new QLabel(QStringLiteral("Integração"), header);
    QFont logoFont = logo->font();
    logoFont.setPointSize(16);
    logoFont.setBold(true);
    logo->setFont(logoFont);
    headerLayout->addWidget(logo);
    headerLayout->addStretch();
    auto* middle = new QVBoxLayout;
    auto* intervalRow = new QHBoxLayout;
    auto* intervalLabel = new QLabel(QStringLiteral("Atualizar a cada"), header);
    intervalRow->addWidget(intervalLabel);
    edtIntervalo = new QLineEdit(QStringLiteral("15"), header);
    intervalLabel->setBuddy(edtIntervalo); // a screen reader names the box by it
    edtIntervalo->setMaxLength(2);
    edtIntervalo->setFixedWidth(32);
    intervalRow->addWidget(edtIntervalo);
    intervalRow->addWidget(new QLabel(QStringLiteral("segundos"), header));
    middle->addLayout(intervalRow);
    lblAtualizado = new QLabel(QStringLiteral("Atualizado em:"), header);
    // Room for the longest text it shows, so the window is sized for it.
    lblAtualizado->setMinimumWidth(lblAtualizado->fontMetrics().horizontalAdvance(
        QStringLiteral("Informações atualizadas em 00/00/0000 00:00:00")));
    middle->addWidget(lblAtualizado);
    headerLayout->addLayout(middle);
    headerLayout->addStretch();
    auto* right = new QLabel(QStringLiteral("Módulo Cliente"), header);
    right->setFont(logoFont);
    headerLayout->addWidget(right);
    root->addWidget(header);

    lblResumo = ui::plainLabel(this);
    lblResumo->setContentsMargins(6, 0, 6, 0);
    root->addWidget(lblResumo);

    GridPainel = new QTableView(this);
    GridPainel->setAccessibleName(QStringLiteral("Situação das máquinas"));
    // In the tab order: the arrows choose a machine, the menu key opens its menu.
    GridPainel->setFocusPolicy(Qt::StrongFocus);
    GridPainel->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridPainel->setSelectionMode(QAbstractItemView::SingleSelection);
    GridPainel->setSelectionBehavior(QAbstractItemView::SelectItems);
    GridPainel->setShowGrid(false);
    GridPainel->setStyleSheet(
        QStringLiteral("QTableView::item { border-bottom: 1px solid #d0d0d0; }"));
    GridPainel->verticalHeader()->hide();
    GridPainel->verticalHeader()->setDefaultSectionSize(20);
    GridPainel->setWordWrap(false);
    GridPainel->setItemDelegate(new StatusDelegate(GridPainel));
    model_ = new ui::RowListModel(cdsPainel_, statusColumns(), this);
    model_->rowBackground = [this](std::size_t row) -> std::optional<QColor> {
        if (cdsPainel_.text(row, "STATUSERRO") == "Sim")
            return kErrorRowColor;
        return std::nullopt;
    };
    model_->cellRole = [this](std::size_t row, const QString& field, int role) {
        return statusCellRole(row, field, role);
    };
    proxy_ = ui::showReadable(GridPainel, model_);
    for (int c = 0; c < model_->columnCount(); ++c)
        GridPainel->setColumnHidden(c, !model_->columns()[static_cast<std::size_t>(c)].visible);
    root->addWidget(GridPainel, 1);
    // "Filial" and "Maq. ECF" stay in view when the grid scrolls sideways.
    fixedColumns_ = ui::keepLeadingColumnsInView(GridPainel, 2);

    pnlProgresso = new QFrame(this);
    pnlProgresso->setAutoFillBackground(true);
    pnlProgresso->setGeometry(kProgressPanel);
    pnlProgresso->hide();
    auto* progressLayout = new QVBoxLayout(pnlProgresso);
    pnlProgresso->setStyleSheet(QStringLiteral("QLabel { color: navy; font-weight: bold; }"));
    pnlProgresso->setFrameStyle(QFrame::Panel | QFrame::Raised);
    lblMensagem = ui::plainLabel(pnlProgresso);
    lblMensagem->setAlignment(Qt::AlignCenter);
    BarraProgresso = new QProgressBar(pnlProgresso);
    BarraProgresso->setMinimum(0);
    BarraProgresso->setValue(0);
    progressLayout->addWidget(lblMensagem);
    progressLayout->addWidget(BarraProgresso);

    waitPanel = new QFrame(this);
    waitPanel->setAutoFillBackground(true);
    waitPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    waitPanel->setStyleSheet(QStringLiteral("QLabel { color: navy; font-weight: bold; }"));
    waitPanel->hide();
    auto* waitLayout = new QHBoxLayout(waitPanel);
    waitLabel = ui::plainLabel(waitPanel);
    waitCancel = new QPushButton(QStringLiteral("&Cancelar"), waitPanel);
    waitLayout->addWidget(waitLabel, 1);
    waitLayout->addWidget(waitCancel);

    auto* bottom = new QWidget(this);
    bottom->setMinimumHeight(56);
    auto* bottomLayout = new QGridLayout(bottom);
    lblAtualizandoPainel = new QLabel(QStringLiteral("Aguarde,atualizando dados..."), bottom);
    QFont bold = lblAtualizandoPainel->font();
    bold.setBold(true);
    lblAtualizandoPainel->setFont(bold);
    // Its place is kept while hidden, so the buttons never move or overlap
    // when it shows during a refresh.
    QSizePolicy keep = lblAtualizandoPainel->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    lblAtualizandoPainel->setSizePolicy(keep);
    lblAtualizandoPainel->hide();
    bottomLayout->setSpacing(4);
    auto button = [&](const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), bottom);
        // The drawn 142 x 28 pixels, or what the caption needs in a larger font.
        b->setMinimumSize(std::max(142, b->sizeHint().width()),
                          std::max(28, b->sizeHint().height()));
        return b;
    };
    btIntegridade = button("Verificar &integridade");
    btConexao = button("&Testar conexão servidor");
    btAtualizar = button("&Atualizar agora");
    btUltReg = button("&Reg. sincronizados");
    btVisualizar = button("&Visualizar Log");
    btFechar = button("&Fechar");
    const QList<QPushButton*> buttons{btIntegridade, btConexao,    btAtualizar,
                                      btUltReg,      btVisualizar, btFechar};
    // One row as drawn; two rows of three under the message when one row
    // would not fit the screen (a large font on a small screen).
    int oneRow = lblAtualizandoPainel->sizeHint().width() + 4 * 7 + 24;
    for (const QPushButton* b : buttons)
        oneRow += b->minimumWidth();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const bool twoRows = screen && oneRow > screen->availableGeometry().width() - 16;
    const int perRow = twoRows ? 3 : 6;
    const int firstButtonRow = twoRows ? 1 : 0;
    bottomLayout->addWidget(lblAtualizandoPainel, 0, 0);
    bottomLayout->setColumnStretch(1, 1);
    for (int i = 0; i < buttons.size(); ++i)
        bottomLayout->addWidget(buttons[i], firstButtonRow + i / perRow, 2 + i % perRow);
    root->addWidget(bottom);

    statusBar = new QLabel(
        QStringLiteral("Erro? são os eventos ocorridos durante o processamento das informações."),
        this);
    statusBar->setFrameShape(QFrame::StyledPanel);
    statusBar->setContentsMargins(4, 2, 4, 2);
    root->addWidget(statusBar);

    Timer = new QTimer(this);
    Timer->setInterval(intervalMs_);

    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    connect(btAtualizar, &QPushButton::clicked, this, [this] { btAtualizarClick(); });
    connect(btIntegridade, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { btIntegridadeClick(); }); });
    connect(btConexao, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { btConexaoClick(); }); });
    connect(btUltReg, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { btUltRegClick(); }); });
    connect(btVisualizar, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { btVisualizarClick(); }); });
    connect(btFechar, &QPushButton::clicked, this,
            [this] { ui::guarded([this] { btFecharClick(); }); });
    // The support bundle, from the grid's menus and from anywhere in the
    // window.
    supportBundleAction = new QAction(QStringLiteral("Pacote de &suporte…"), this);
    supportBundleAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    addAction(supportBundleAction);
    connect(supportBundleAction, &QAction::triggered, this,
            [this] { ui::guarded([this] { supportBundle(); }); });
    // The fixed columns' view answers clicks as the grid does.
    for (QTableView* view : {GridPainel, fixedColumns_}) {
        connect(view, &QTableView::clicked, this, [this](const QModelIndex& index) {
            ui::guarded([&] { GridPainelCellClick(index.row(), index.column()); });
        });
        connect(view, &QTableView::doubleClicked, this,
                [this] { ui::guarded([this] { btUltRegClick(); }); });
        // The clicks stay as they are; the right button adds a menu.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QTableView::customContextMenuRequested, this,
                [this, view](const QPoint& at) {
                    const QModelIndex index = view->indexAt(at);
                    if (index.isValid()) {
                        openRowMenu(index, view->viewport()->mapToGlobal(at));
                    } else {
                        // Over an empty grid (the database may be down) only the bundle.
                        QMenu menu(this);
                        menu.addAction(supportBundleAction);
                        menu.exec(view->viewport()->mapToGlobal(at));
                    }
                });
    }

    fitToContents();
}

void TFPainel::fitToContents() {
    int columns =
        2 * GridPainel->frameWidth() + GridPainel->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < model_->columnCount(); ++c)
        if (!GridPainel->isColumnHidden(c))
            columns += GridPainel->columnWidth(c);
    const QSize least = minimumSizeHint();
    // The drawn size is the least the operator can make it, unless the
    // screen is smaller (a title bar and borders around it).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setMinimumSize(kDrawnSize.boundedTo(screen->availableGeometry().size() - QSize(8, 32)));
    resize(std::max({kDrawnSize.width(), columns, least.width()}),
           std::max(kDrawnSize.height(), least.height()));
    ui::placeOnScreen(this);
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
        // Dark red stays readable on the orange of rows with errors.
        return lateCell ? QVariant(QColor(0x8B, 0x00, 0x00)) : QVariant();
    case Qt::FontRole:
        if (lateCell) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default:
        return {};
    }
}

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
    // The menu acts on the row it was opened on, which becomes the current one.
    GridPainel->setCurrentIndex(index);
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
    windows::TFVisualizar janela(cnTarvesk_, transacoes_, this);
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
    const bool timerWasActive = Timer->isActive();
    Timer->stop();
    waiting_ = true;
    GridPainel->setEnabled(false);
    const auto resume = qScopeGuard([&] {
        waiting_ = false;
        GridPainel->setEnabled(true);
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
}

} // namespace windows
