// The main window's controls and their place: built once, sized to what
// its columns, captions and buttons need.
#include "TFPainel.h"

#include "app/ServerConnection.h"
#include "app/StatusRows.h"
#include "bundle/Bundle.h"
#include "db/Statements.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "ui/ConnectGuarded.h"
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

} // namespace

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
    ui::connectGuarded(btIntegridade, &QPushButton::clicked, this,
                       [this] { btIntegridadeClick(); });
    ui::connectGuarded(btConexao, &QPushButton::clicked, this, [this] { btConexaoClick(); });
    ui::connectGuarded(btUltReg, &QPushButton::clicked, this, [this] { btUltRegClick(); });
    ui::connectGuarded(btVisualizar, &QPushButton::clicked, this, [this] { btVisualizarClick(); });
    ui::connectGuarded(btFechar, &QPushButton::clicked, this, [this] { btFecharClick(); });
    // The support bundle, from the grid's menus and from anywhere in the
    // window.
    supportBundleAction = new QAction(QStringLiteral("Pacote de &suporte…"), this);
    supportBundleAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    addAction(supportBundleAction);
    ui::connectGuarded(supportBundleAction, &QAction::triggered, this, [this] { supportBundle(); });
    // The fixed columns' view answers clicks as the grid does.
    for (QTableView* view : {GridPainel, fixedColumns_}) {
        ui::connectGuarded(view, &QTableView::clicked, this, [this](const QModelIndex& index) {
            GridPainelCellClick(index.row(), index.column());
        });
        ui::connectGuarded(view, &QTableView::doubleClicked, this, [this] { btUltRegClick(); });
        // The clicks stay as they are; the right button adds a menu.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        ui::connectGuarded(view, &QTableView::customContextMenuRequested, this,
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

void TFPainel::narrowColumnsToFit() {
    // Widths scaled from the drawing may be more than a column holds: those
    // give back the difference, never below their title or widest cell,
    // until every column is in view.
    int excess = -GridPainel->viewport()->width();
    for (int c = 0; c < model_->columnCount(); ++c)
        if (!GridPainel->isColumnHidden(c))
            excess += GridPainel->columnWidth(c);
    for (int c = 0; c < model_->columnCount() && excess > 0; ++c) {
        if (GridPainel->isColumnHidden(c))
            continue;
        // (public on the base class, and virtual: the table's own answer)
        const QAbstractItemView* view = GridPainel;
        const int needed = std::max(GridPainel->horizontalHeader()->sectionSizeHint(c),
                                    view->sizeHintForColumn(c));
        const int give = std::min(GridPainel->columnWidth(c) - needed, excess);
        if (give > 0) {
            GridPainel->setColumnWidth(c, GridPainel->columnWidth(c) - give);
            excess -= give;
        }
    }
}

} // namespace windows
