// The chain window's grid: its columns, the rows of a snapshot listed under
// the chosen group, and how each cell reads.
#include "FleetWindow.h"

#include "ui/Grids.h"
#include "ui/RowListModel.h"
#include "ui/TableExport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <set>

namespace windows {
namespace {

// Row backgrounds used by rowBackground: kOutRowColor for NoContact and DatabaseDown,
// kErrorRowColor for Error.
const QColor kErrorRowColor(0xF1, 0x96, 0x0E);
const QColor kOutRowColor(0xF4, 0xA6, 0xA6);

// Each entry gives the field, title, width, alignment and visibility. GRUPO takes groupBy as its
// title and shows only when groupBy is set. fillGrid's result.columns names these same fields in
// the same order, and its row values follow that order by position.
std::vector<app::ColumnDef> fleetColumns(const std::string& groupBy) {
    return {
        {"GRUPO", QString::fromStdString(groupBy), 90, Qt::AlignLeft, !groupBy.empty()},
        {"FILIAL", "Filial", 200, Qt::AlignLeft, true},
        {"MAQUINA", "Máquina", 65, Qt::AlignLeft, true},
        {"ESTADO", "Estado", 85, Qt::AlignLeft, true},
        {"ULTRECEB", "Último recebimento", 125, Qt::AlignLeft, true},
        {"ULTENVIO", "Último envio", 105, Qt::AlignLeft, true},
        {"QTDREGRECEB", "A receber", 70, Qt::AlignHCenter, true},
        {"QTDREGENVIAR", "A enviar", 70, Qt::AlignHCenter, true},
        {"QTDREGACONFIRMAR", "Aguardando", 80, Qt::AlignHCenter, true},
        {"ERROS", "Erros", 50, Qt::AlignHCenter, true},
        {"COLETADO", "Coletado há", 95, Qt::AlignLeft, true},
        {"INSTANCIA", "Instância", 140, Qt::AlignLeft, true},
        {"OBSERVACAO", "Observação", 260, Qt::AlignLeft, true},
    };
}

// Seconds from `t` to the snapshot's instant, never negative: now=1000 and t=940 give 60, while
// t=1010 gives 0. A missing time gives a null value.
db::Value age(const std::optional<std::int64_t>& t, std::int64_t now) {
    return t ? db::Value(std::max<std::int64_t>(0, now - *t)) : db::Value();
}

// An example: problem "x" on a stuck row gives "x; fila de envio…". A stuck row with no problem
// gives the note alone.
std::string observation(const fleet::FleetRow& r) {
    std::string text = r.problem;
    if (r.stuck)
        text +=
            std::string(text.empty() ? "" : "; ") + "fila de envio do banco sem diminuir há 30 min";
    return text;
}

// The one key a row keeps across refreshes.
std::string keyOf(const fleet::FleetRow& r) {
    // Kind, instance, filial and maquina are joined with a separator character. fillGrid uses this
    // key to find the row again after a reset.
    return std::to_string(static_cast<int>(r.kind)) + '\x1f' + r.instance + '\x1f' + r.filial +
           '\x1f' + r.maquina;
}

} // namespace

// The model's hooks take a list row and read snapshot_ through rowAt and shown_. For that reason,
// fillGrid changes those two only between beginReset and endReset. Columns are hidden after the
// proxy is set up, using each definition's visible flag.
void FleetWindow::buildGrid(const std::string& groupBy) {
    GridRede = new QTableView(this);
    GridRede->setAccessibleName(QStringLiteral("Máquinas da rede"));
    GridRede->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridRede->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridRede->setSelectionMode(QAbstractItemView::ExtendedSelection);
    GridRede->verticalHeader()->hide();
    GridRede->verticalHeader()->setDefaultSectionSize(20);
    GridRede->setWordWrap(false);
    model_ = new ui::RowListModel(cdsRede_, fleetColumns(groupBy), this);
    model_->rowBackground = [this](std::size_t row) -> std::optional<QColor> {
        const fleet::FleetRow* r = rowAt(static_cast<int>(row));
        if (!r)
            return std::nullopt;
        const fleet::Gravity g = fleet::gravityOf(*r);
        if (g == fleet::Gravity::NoContact || g == fleet::Gravity::DatabaseDown)
            return kOutRowColor;
        if (g == fleet::Gravity::Error)
            return kErrorRowColor;
        return std::nullopt;
    };
    model_->displayText = [this](std::size_t row, const QString& field) {
        return cellText(row, field);
    };
    model_->cellRole = [this](std::size_t row, const QString& field, int role) {
        return cellRole(row, field, role);
    };
    // The proxy returned here maps between view indexes and list rows everywhere in the window.
    proxy_ = ui::showReadable(GridRede, model_);
    for (int c = 0; c < model_->columnCount(); ++c)
        GridRede->setColumnHidden(c, !model_->columns()[static_cast<std::size_t>(c)].visible);
    ui::enableCopyAndExport(GridRede, this, QStringLiteral("rede.csv"));
}

void FleetWindow::fillGroups(const fleet::FleetSnapshot& snapshot) {
    if (!cbGrupo->isVisibleTo(this))
        return;
    std::set<std::string> groups;
    for (const fleet::FleetRow& r : snapshot.rows)
        groups.insert(r.group);
    const QString chosen = cbGrupo->currentIndex() > 0 ? cbGrupo->currentText() : QString();
    const QSignalBlocker quiet(cbGrupo);
    cbGrupo->clear();
    cbGrupo->addItem(QStringLiteral("(todos)"));
    for (const std::string& g : groups)
        cbGrupo->addItem(QString::fromStdString(g));
    const int again = chosen.isEmpty() ? 0 : cbGrupo->findText(chosen, Qt::MatchExactly);
    cbGrupo->setCurrentIndex(std::max(again, 0));
}

// The current row's key and column are remembered first. The rows of the chosen group are then
// built into a db::Result, with shown_ recording each one's snapshot index.
void FleetWindow::fillGrid(fleet::FleetSnapshot* fresh) {
    // The row under the cursor stays under it when it is still listed.
    std::string current;
    int column = 0;
    if (const fleet::FleetRow* r = rowAt(currentRow())) {
        current = keyOf(*r);
        column = GridRede->currentIndex().column();
    }
    const std::string group =
        cbGrupo->currentIndex() > 0 ? cbGrupo->currentText().toStdString() : std::string();
    db::Result result;
    result.columns = {"GRUPO",    "FILIAL",      "MAQUINA",      "ESTADO",           "ULTRECEB",
                      "ULTENVIO", "QTDREGRECEB", "QTDREGENVIAR", "QTDREGACONFIRMAR", "ERROS",
                      "COLETADO", "INSTANCIA",   "OBSERVACAO"};
    // Rows are read from the fresh snapshot; the list and the snapshot the
    // model reads change together, inside the reset.
    const fleet::FleetSnapshot& source = fresh ? *fresh : snapshot_;
    std::vector<std::size_t> shown;
    const std::int64_t at = source.at;
    for (std::size_t i = 0; i < source.rows.size(); ++i) {
        const fleet::FleetRow& r = source.rows[i];
        if (!group.empty() && r.group != group)
            continue;
        shown.push_back(i);
        const bool machine = r.kind == fleet::RowKind::Machine;
        // Rows that are not machines get null counts, so those cells stay blank.
        const auto count = [machine](std::int64_t n) {
            return machine ? db::Value(n) : db::Value();
        };
        result.rows.push_back({
            r.group,
            machine ? r.filial + " - " + r.filialNome : r.endpointName(),
            r.maquina,
            static_cast<std::int64_t>(fleet::gravityOf(r)),
            age(r.lastReceive, at),
            age(r.lastSend, at),
            count(r.toReceive),
            count(r.toSend),
            count(r.awaitingConfirmation),
            count(r.unreviewedErrors),
            age(r.collectedAt, at),
            r.instancia.empty() ? r.instance : r.instancia + " (" + r.instance + ")",
            observation(r),
        });
    }
    // snapshot_, shown_ and cdsRede_ change together inside the reset, so no hook sees a list row
    // that points into the other snapshot.
    model_->beginReset();
    if (fresh)
        snapshot_ = std::move(*fresh);
    shown_ = std::move(shown);
    cdsRede_.load(std::move(result));
    model_->endReset();
    ui::fitColumns(GridRede);
    // If the remembered row is no longer listed, the loop finds nothing and the current index is
    // not set.
    if (!current.empty())
        for (std::size_t row = 0; row < shown_.size(); ++row)
            if (keyOf(snapshot_.rows[shown_[row]]) == current) {
                GridRede->setCurrentIndex(proxy_->viewIndex(static_cast<int>(row), column));
                break;
            }
}

// Maps a list row to its snapshot row through shown_. A negative or past-the-end row gives
// nullptr.
const fleet::FleetRow* FleetWindow::rowAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.size())
        return nullptr;
    return &snapshot_.rows[shown_[static_cast<std::size_t>(row)]];
}

int FleetWindow::currentRow() const {
    return proxy_->sourceRow(GridRede->currentIndex());
}

// Overrides the text of four fields; nullopt leaves the model's own text. Ages count from
// snapshot_.at, not from the present time. For rows that are not machines, the receive and send
// ages stay blank and only COLETADO shows.
std::optional<QString> FleetWindow::cellText(std::size_t row, const QString& field) const {
    const fleet::FleetRow* r = rowAt(static_cast<int>(row));
    if (!r)
        return std::nullopt;
    const auto ageCell = [&](const std::optional<std::int64_t>& t) {
        if (r->kind != fleet::RowKind::Machine && field != QLatin1String("COLETADO"))
            return QString();
        return QString::fromStdString(app::ageText(
            t ? std::optional(std::max<std::int64_t>(0, snapshot_.at - *t)) : std::nullopt));
    };
    if (field == QLatin1String("ESTADO"))
        return QString::fromStdString(r->stateText());
    if (field == QLatin1String("ULTRECEB"))
        return ageCell(r->lastReceive);
    if (field == QLatin1String("ULTENVIO"))
        return ageCell(r->lastSend);
    // A missing collection time shows an empty cell rather than whatever ageText gives for no
    // value.
    if (field == QLatin1String("COLETADO"))
        return r->collectedAt ? ageCell(r->collectedAt) : QString();
    return std::nullopt;
}

// Only ULTRECEB and ULTENVIO have an instant. A cell is late when more than lateAfterSeconds have
// passed: at=10000, lastSend=9000 and a limit of 600 give 1000 > 600, so it is late.
QVariant FleetWindow::cellRole(std::size_t row, const QString& field, int role) const {
    const fleet::FleetRow* r = rowAt(static_cast<int>(row));
    if (!r)
        return {};
    const bool receive = field == QLatin1String("ULTRECEB");
    const bool send = field == QLatin1String("ULTENVIO");
    const std::optional<std::int64_t> instant = receive ? r->lastReceive
                                                : send  ? r->lastSend
                                                        : std::nullopt;
    const bool lateCell =
        instant && r->lateAfterSeconds && snapshot_.at - *instant > *r->lateAfterSeconds;
    switch (role) {
    case Qt::ToolTipRole: {
        QString tip;
        // Time cells show their exact instant, with "(atrasado)" when late. Other cells, and time
        // cells with no instant, show the observation when the row has a problem or is stuck.
        if (instant)
            tip = QDateTime::fromSecsSinceEpoch(*instant).toString(
                      QStringLiteral("dd/MM/yyyy HH:mm:ss")) +
                  (lateCell ? QStringLiteral(" (atrasado)") : QString());
        else if (!r->problem.empty() || r->stuck)
            tip = QString::fromStdString(observation(*r));
        // Plain: the grid's tooltip filter escapes it (escaped here too, the
        // operator would read the markup).
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
        return lateCell ? ui::lateCellLook(role) : QVariant();
    // The OBSERVACAO cell of a stuck row gets the late look's font as well.
    case Qt::FontRole:
        return lateCell || (field == QLatin1String("OBSERVACAO") && r->stuck)
                   ? ui::lateCellLook(role)
                   : QVariant();
    default:
        return {};
    }
}

} // namespace windows
