/*
 * Lists the integration errors of one branch, lets the operator flip each error's checked mark,
 * mark every listed unchecked error, or delete all of the branch's errors. The errors live in
 * cdsIntegErro_; model_ wraps it, and proxy_, created by showReadable, sits between model and grid
 * to provide search and the mapping between view rows and list rows. FormShow resets the filter
 * controls and search, then AbrirErros loads with the query held in sqlIntegErro_, which
 * VisualizarClick rebuilds from the radio choice. Every database write runs in a transaction
 * through guards_; on failure, writeFailed rolls back, reports, and reloads while keeping the
 * current row.
 */
#include "TFVisualizar.h"

#include "db/Statements.h"
#include "platform/Text.h"
#include "ui/Buttons.h"
#include "ui/ConnectGuarded.h"
#include "ui/Dialogs.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/PlainText.h"
#include "ui/TableExport.h"
#include "ui/UsageEvent.h"
#include "windows/TFMensagem.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace windows {
namespace {

// Image 0 of the window's image list: a green check mark, 16 x 16.
QPixmap checkMark() {
    // Drawn at runtime onto a transparent 16 x 16 pixmap, so the delegate needs no image file.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 150, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(2.5, 8.5);
    path.lineTo(6.5, 12.5);
    path.lineTo(13.5, 3.5);
    p.drawPath(path);
    return pixmap;
}

// Paints the normal cell first and then, only in the mark column, draws the check mark when the
// cell's raw value is "S"; the display text for that column is empty, so the mark is all the user
// sees.
class MarkDelegate : public QStyledItemDelegate {
public:
    MarkDelegate(int markColumn, QObject* parent)
        : QStyledItemDelegate(parent), markColumn_(markColumn), image_(checkMark()) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != markColumn_)
            return;
        // With 20-pixel rows, a top offset of 1 leaves room for the 16-pixel image; the 10-pixel
        // left offset keeps it clear of the cell edge.
        if (index.data(ui::RawValueRole).toString() == QLatin1String("S"))
            painter->drawPixmap(option.rect.left() + 10, option.rect.top() + 1, image_);
    }

private:
    int markColumn_;
    QPixmap image_;
};

// The search row under the grid; the window grows by it.
constexpr int kSearchRowHeight = 34;

const QString kWriteFailed = QStringLiteral("Erro ao gravar alteração na tabela. Motivo: ");

} // namespace

TFVisualizar::TFVisualizar(db::Connection& connection, app::TransactionGuards& guards,
                           QWidget* parent)
    : QDialog(parent), connection_(connection), guards_(guards),
      sqlIntegErro_(db::sql::IntegErroInicial) {
    setWindowTitle(QStringLiteral("Visualizar Erros"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // 423 for strip plus grid and 34 for the search row give 457 pixels of height.
    setFixedSize(901, 423 + kSearchRowHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* strip = new QWidget(this);
    // The strip gets 423 - 352 = 71 pixels, so strip plus the 352-pixel grid fill the original
    // 423.
    strip->setFixedHeight(423 - 352);
    auto* stripLayout = new QHBoxLayout(strip);
    Label1 = new QLabel(QStringLiteral("Filial:"), strip);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    stripLayout->addWidget(Label1);
    lblNomeEmpresa = ui::plainLabel(strip);
    lblNomeEmpresa->setMinimumWidth(220);
    stripLayout->addWidget(lblNomeEmpresa);
    auto* Visualizar = new QGroupBox(QStringLiteral(" Visualizar "), strip);
    auto* radios = new QHBoxLayout(Visualizar);
    naoConferidos = new QRadioButton(QStringLiteral("&Não conferidos"), Visualizar);
    todos = new QRadioButton(QStringLiteral("&Todos"), Visualizar);
    naoConferidos->setChecked(true);
    radios->addWidget(naoConferidos);
    radios->addWidget(todos);
    stripLayout->addWidget(Visualizar);
    MarcarTodos = new QCheckBox(QStringLiteral("&Marcar todos"), strip);
    stripLayout->addWidget(MarcarTodos);
    stripLayout->addStretch();
    btExcluir = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon),
                                QStringLiteral("&Excluir Erros"), strip);
    stripLayout->addWidget(btExcluir);
    btFechar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                               QStringLiteral("&Fechar"), strip);
    stripLayout->addWidget(btFechar);
    root->addWidget(strip);

    GridVisualizar = new QTableView(this);
    GridVisualizar->setAccessibleName(QStringLiteral("Erros da filial"));
    GridVisualizar->setFixedHeight(352);
    GridVisualizar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridVisualizar->setSelectionMode(QAbstractItemView::ExtendedSelection);
    GridVisualizar->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridVisualizar->verticalHeader()->setDefaultSectionSize(20);
    GridVisualizar->setWordWrap(false);
    // The current row shows by its highlight; a 12-pixel indicator could not
    // hold row numbers anyway.
    GridVisualizar->verticalHeader()->hide();
    model_ = new ui::RowListModel(cdsIntegErro_,
                                  {{"CONFERIDO", "Conferido?", -1, Qt::AlignLeft, true},
                                   {"DATAERRO", "Data", 120, Qt::AlignLeft, true},
                                   {"Mensagem", "Mensagem", 691, Qt::AlignLeft, true}},
                                  this);
    // The "Mensagem" column has no field of its own: its text is MSGERRO cut to 250 characters, so
    // a 600-character message shows its first 250.
    model_->displayText = [this](std::size_t row, const QString& field) -> std::optional<QString> {
        if (field == QLatin1String("CONFERIDO"))
            return QString(); // the check mark is drawn instead
        if (field == QLatin1String("Mensagem"))
            return QString::fromStdString(cdsIntegErro_.text(row, "MSGERRO")).left(250);
        return std::nullopt;
    };
    // Copy, export and sorting take the whole message.
    model_->cellRole = [this](std::size_t row, const QString& field, int role) -> QVariant {
        if (role == ui::RawValueRole && field == QLatin1String("Mensagem"))
            return QString::fromStdString(cdsIntegErro_.text(row, "MSGERRO"));
        return {};
    };
    proxy_ = ui::showReadable(GridVisualizar, model_);
    // The search reads the whole message, not only the 250 characters shown.
    proxy_->rowText = [this](int row) {
        // Row is a list row; the search text is the date as shown, a tab, then the full message.
        const auto r = static_cast<std::size_t>(row);
        return model_->index(row, 1).data().toString() + u'\t' +
               QString::fromStdString(cdsIntegErro_.text(r, "MSGERRO"));
    };
    // Column 0 is CONFERIDO, whose text is blanked above, so this delegate draws its mark.
    GridVisualizar->setItemDelegate(new MarkDelegate(0, GridVisualizar));
    ui::enableCopyAndExport(GridVisualizar, this, QStringLiteral("erros.csv"));
    root->addWidget(GridVisualizar);

    auto* searchRow = new QWidget(this);
    searchRow->setFixedHeight(kSearchRowHeight);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(8, 4, 8, 4);
    auto* searchLabel = new QLabel(QStringLiteral("&Pesquisar:"), searchRow);
    searchLayout->addWidget(searchLabel);
    edtPesquisa = new QLineEdit(searchRow);
    searchLabel->setBuddy(edtPesquisa);
    edtPesquisa->setClearButtonEnabled(true);
    edtPesquisa->setPlaceholderText(QStringLiteral("texto da data ou da mensagem"));
    searchLayout->addWidget(edtPesquisa, 1);
    lblContagem = ui::plainLabel(searchRow);
    searchLayout->addWidget(lblContagem);
    root->addWidget(searchRow);
    // The filter follows every keystroke, and each proxy change below refreshes the count.
    connect(edtPesquisa, &QLineEdit::textChanged, this,
            [this](const QString& text) { proxy_->setSearchText(text); });
    const auto count = [this] { mostrarContagem(); };
    connect(proxy_, &QAbstractItemModel::modelReset, this, count);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, count);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, count);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, count);
    // dataChanged is included so toggling one mark updates the unchecked count at once.
    connect(proxy_, &QAbstractItemModel::dataChanged, this, count);
    mostrarContagem();
    ui::placeOnScreen(this);

    ui::connectGuarded(naoConferidos, &QRadioButton::toggled, this, [this] { VisualizarClick(); });
    // clicked, not toggled, so setChecked in FormShow cannot start a mass write.
    ui::connectGuarded(MarcarTodos, &QCheckBox::clicked, this, [this] { MarcarTodosClick(); });
    ui::connectGuarded(btExcluir, &QPushButton::clicked, this, [this] { btExcluirClick(); });
    connect(btFechar, &QPushButton::clicked, this, &QDialog::reject);
    ui::connectGuarded(GridVisualizar, &QTableView::doubleClicked, this,
                       [this] { GridVisualizarDblClick(); });
    ui::pressOnlyFocusedButtons(this);
}

TFVisualizar::~TFVisualizar() = default;

void TFVisualizar::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::guarded([this] { FormShow(); });
}

void TFVisualizar::FormShow() {
    ui::usageEvent(windowTitle());
    {
        // The blockers stop VisualizarClick and MarcarTodosClick from firing while the controls
        // are reset; the query already in sqlIntegErro_ is reused as it stands.
        const QSignalBlocker a(naoConferidos), b(todos), c(MarcarTodos);
        naoConferidos->setChecked(true);
        MarcarTodos->setChecked(false);
    }
    edtPesquisa->clear();
    ui::restoreListOrder(GridVisualizar);
    AbrirErros();
}

// The list is cleared inside the reset; if the query throws, the reset is ended before rethrowing
// so the model is never left mid-reset, and the list stays empty. The first listed row becomes
// current.
void TFVisualizar::AbrirErros() {
    model_->beginReset();
    cdsIntegErro_.clear();
    try {
        cdsIntegErro_.load(
            connection_.query(sqlIntegErro_, {{"PCodEmpresa", CodigoFilial.toStdString()}}));
    } catch (...) {
        model_->endReset();
        throw;
    }
    model_->endReset();
    if (proxy_->rowCount() > 0)
        GridVisualizar->setCurrentIndex(proxy_->index(0, 0));
}

// Counts only rows the proxy lists; anything other than "S" counts as unchecked. Example: 5 listed
// rows with 2 marked "S" give 5 errors and 3 unchecked.
void TFVisualizar::mostrarContagem() {
    int listed = proxy_->rowCount(), unchecked = 0;
    for (int r = 0; r < listed; ++r)
        if (proxy_->index(r, 0).data(ui::RawValueRole).toString() != QLatin1String("S"))
            ++unchecked;
    lblContagem->setText(
        QString::fromStdString(platform::counted(listed, "erro", "erros") + ", " +
                               platform::counted(unchecked, "não conferido", "não conferidos")));
}

// The query is the select, the not-checked filter line only when that radio is chosen, then the
// order line, joined by newlines.
void TFVisualizar::VisualizarClick() {
    std::string text(db::sql::IntegErroSelect);
    if (naoConferidos->isChecked())
        text += "\n" + std::string(db::sql::IntegErroNaoConferidos);
    text += "\n" + std::string(db::sql::IntegErroOrdem);
    sqlIntegErro_ = text;
    AbrirErros();
}

void TFVisualizar::GridVisualizarDblClick() {
    const QModelIndex index = GridVisualizar->currentIndex();
    const int sourceRow = proxy_->sourceRow(index);
    // No current row, or one that maps outside the list, does nothing.
    if (sourceRow < 0 || sourceRow >= static_cast<int>(cdsIntegErro_.size()))
        return;
    const auto row = static_cast<std::size_t>(sourceRow);
    // The view column is used directly as the model column to find the field clicked.
    const QString field = model_->columns()[static_cast<std::size_t>(index.column())].field;
    if (field == QLatin1String("CONFERIDO")) {
        // "S" becomes "N"; any other value becomes "S". The list changes before the write, and a
        // failed write makes writeFailed reload from the database.
        const std::string mark = cdsIntegErro_.text(row, "CONFERIDO") == "S" ? "N" : "S";
        cdsIntegErro_.setValue(row, "CONFERIDO", mark);
        model_->rowChanged(sourceRow);
        AlterarConferido(QString::fromStdString(mark),
                         QString::fromStdString(cdsIntegErro_.text(row, "IDINTEGERRO")));
        update();
    } else if (field == QLatin1String("Mensagem")) {
        const QString message = QString::fromStdString(cdsIntegErro_.text(row, "MSGERRO"));
        // An empty message opens no window.
        if (message.isEmpty())
            return;
        TFMensagem janela(this);
        janela.Memo->setPlainText(message);
        janela.exec();
    }
}

// Only std::exception failures reach writeFailed; others leave through this method to whoever
// called it.
void TFVisualizar::AlterarConferido(const QString& mark, const QString& id) {
    try {
        guards_.IniciarTransacao();
        GravarConferido(mark, id);
        guards_.ConfirmarTransacao();
    } catch (const std::exception& e) {
        writeFailed(e);
    }
}

void TFVisualizar::GravarConferido(const QString& mark, const QString& id) {
    connection_.execute(db::sql::GravarConferido, {{"PConferido", mark.toStdString()},
                                                   {"PCodEmpresa", CodigoFilial.toStdString()},
                                                   {"PIdIntegErro", id.toStdString()}});
}

// Unchecking the box does nothing: marks already written stay.
void TFVisualizar::MarcarTodosClick() {
    if (MarcarTodos->isChecked())
        MarcarTodosConferidos();
}

// One transaction covers all rows, so a failure on any write rolls back every mark of this run.
// Rows not exactly "N", or hidden by the search (invalid view index), are skipped.
void TFVisualizar::MarcarTodosConferidos() {
    try {
        guards_.IniciarTransacao();
        model_->beginReset();
        {
            // Ends the reset even if a write throws, before the catch reloads the list.
            const auto resume = qScopeGuard([this] { model_->endReset(); });
            for (std::size_t row = 0; row < cdsIntegErro_.size(); ++row) {
                // A search marks only what it lists.
                if (cdsIntegErro_.text(row, "CONFERIDO") != "N" ||
                    !proxy_->viewIndex(static_cast<int>(row), 0).isValid())
                    continue;
                cdsIntegErro_.setValue(row, "CONFERIDO", "S");
                GravarConferido(QStringLiteral("S"),
                                QString::fromStdString(cdsIntegErro_.text(row, "IDINTEGERRO")));
            }
        }
        guards_.ConfirmarTransacao();
        // Selects the last list row; if the search hides it, its view index is invalid.
        if (!cdsIntegErro_.empty())
            GridVisualizar->setCurrentIndex(
                proxy_->viewIndex(static_cast<int>(cdsIntegErro_.size()) - 1, 0));
    } catch (const std::exception& e) {
        writeFailed(e);
    }
}

void TFVisualizar::writeFailed(const std::exception& e) {
    // Copied first so the message is kept before rollback and dialogs run.
    const QString reason = QString::fromStdString(e.what());
    // Whatever happens below, the list must not keep showing a mark the
    // database does not hold.
    const auto reopen = qScopeGuard([this] { ui::guarded([this] { reopenKeepingRow(); }); });
    cancelAfterFailure();
    ui::dialogs().error(this, kWriteFailed + reason);
}

void TFVisualizar::cancelAfterFailure() {
    // A write that failed before its transaction started (a lost connection)
    // leaves nothing to roll back, and a rollback that fails as well must
    // not hide the first reason: that one is what the operator reads.
    if (!connection_.inTransaction())
        return;
    try {
        guards_.CancelarTransacao();
    } catch (const std::exception&) {
    }
}

// Remembers the current error by IDINTEGERRO, reloads, then makes current the row with that id
// again, in the same column when there was one.
void TFVisualizar::reopenKeepingRow() {
    const QModelIndex current = GridVisualizar->currentIndex();
    const int currentRow = proxy_->sourceRow(current);
    std::string id;
    if (currentRow >= 0 && currentRow < static_cast<int>(cdsIntegErro_.size()))
        id = cdsIntegErro_.text(static_cast<std::size_t>(currentRow), "IDINTEGERRO");
    AbrirErros();
    for (std::size_t row = 0; row < cdsIntegErro_.size(); ++row)
        if (cdsIntegErro_.text(row, "IDINTEGERRO") == id)
            GridVisualizar->setCurrentIndex(
                proxy_->viewIndex(static_cast<int>(row), current.isValid() ? current.column() : 0));
}

// The count is read from the first result row's QTD column.
void TFVisualizar::btExcluirClick() {
    // Every error of the branch goes, whatever the list shows: the question
    // says how many. A database that cannot count them cannot delete them.
    std::int64_t all = 0;
    try {
        all = connection_
                  .query(db::sql::ContarErrosFilial, {{"PCodEmpresa", CodigoFilial.toStdString()}})
                  .at(0, "QTD")
                  .toInt();
    } catch (const std::exception& e) {
        ui::dialogs().warning(
            this, QStringLiteral("Erro ao excluir. Motivo: ") + QString::fromStdString(e.what()),
            QStringLiteral("Erro"));
        return;
    }
    if (!ui::dialogs().question(
            this, QStringLiteral("Deseja realmente excluir erros?"),
            QStringLiteral(
                "Erros da filial a excluir: %1, inclusive os que o filtro ou a busca não mostram.")
                .arg(all)))
        return;
    // A failed delete has already been reported by ExcluirErros, so nothing more is shown.
    if (!ExcluirErros())
        return;
    ui::dialogs().information(this, QStringLiteral("Exclusão finalizada com sucesso."));
    // accept closes the dialog, which now has nothing left to list.
    accept();
}

// Returns true only after the commit; on any std::exception it rolls back when a transaction is
// open, warns, and returns false.
bool TFVisualizar::ExcluirErros() {
    try {
        guards_.IniciarTransacao();
        connection_.execute(db::sql::ExcluirErros, {{"PCodEmpresa", CodigoFilial.toStdString()}});
        guards_.ConfirmarTransacao();
        return true;
    } catch (const std::exception& e) {
        const QString reason = QString::fromStdString(e.what());
        cancelAfterFailure();
        ui::dialogs().warning(this, QStringLiteral("Erro ao excluir. Motivo: ") + reason,
                              QStringLiteral("Erro"));
        return false;
    }
}

} // namespace windows
