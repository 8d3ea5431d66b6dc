/*
 * Makes QTableView grids readable at any font size. showReadable builds the chain: a GridProxy
 * over a RowListModel for sorting and searching, model widths scaled by the font, columns widened
 * to fit headers and dates, and tooltips for cut cells. It also refits the columns after every
 * model reset. Sorting and date detection read RawValueRole, the typed value a cell carries beside
 * its display text. keepLeadingColumnsInView lays a second view over the grid so the first columns
 * stay visible during horizontal scrolling, and placeOnScreen sizes and centers a window within
 * the screen.
 */
#include "Grids.h"

#include "ui/PlainText.h"
#include "ui/RowListModel.h"

#include <QColor>
#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// The average letter of the 8-point dialog font the windows were laid out
// in: 6 pixels at 96 dots per inch.
constexpr double kReferenceLetter = 6.0;

// The widest date a grid shows: two-digit fields, four-digit year, seconds.
const QString kWidestDate = QStringLiteral("00/00/0000 00:00:00");

// How many rows are looked at to tell a date column: enough to pass a few
// empty cells, few enough for a list of thousands.
constexpr int kRowsSampled = 50;

// The horizontal padding a cell adds around its text, on both sides. Example: a focus-frame margin
// of 2 gives 2 * (2 + 1) = 6 pixels.
int textMargin(const QTableView* grid) {
    return 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
}

// A font the model sets for the cell (such as lateCellLook's bold) wins over the grid's font.
QFont cellFont(const QTableView* grid, const QModelIndex& index) {
    const QVariant font = index.data(Qt::FontRole);
    return font.canConvert<QFont>() ? font.value<QFont>() : grid->font();
}

// The first row among the first kRowsSampled with a valid raw value decides for the whole column.
// A column whose sampled cells all lack one is not a date column.
bool holdsDates(const QAbstractItemModel* model, int column) {
    const int rows = std::min(model->rowCount(), kRowsSampled);
    for (int r = 0; r < rows; ++r) {
        const QVariant raw = model->index(r, column).data(RawValueRole);
        if (raw.isValid())
            return raw.typeId() == QMetaType::QDateTime;
    }
    return false;
}

} // namespace

// Dark red bold text for late rows; any other role gets an invalid QVariant.
QVariant lateCellLook(int role) {
    if (role == Qt::ForegroundRole)
        return QColor(0x8B, 0x00, 0x00);
    if (role == Qt::FontRole) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    return {};
}

namespace {

// Measured in bold, since the widest case must fit; the extra 2 pixels are added on top of the
// text margin.
int dateWidth(const QTableView* grid) {
    QFont bold = grid->font();
    bold.setBold(true); // a late machine's dates are drawn in bold
    return QFontMetrics(bold).horizontalAdvance(kWidestDate) + textMargin(grid) + 2;
}

// Shows a cell's own tooltip, or its whole text when the grid cuts it, and
// nothing otherwise. Either is outside text, shown as it stands.
class CutTextTips : public QObject {
public:
    explicit CutTextTips(QTableView* grid) : QObject(grid), grid_(grid) {}

    // Only tooltip events on the grid's viewport are handled. Returning true swallows the event,
    // so Qt's default tooltip never shows. A point outside any cell hides whatever tip is up.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || watched != grid_->viewport())
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = grid_->indexAt(help->pos());
        if (!index.isValid()) {
            QToolTip::hideText();
            return true;
        }
        const QRect cell = grid_->visualRect(index);
        // A cut cell shows its whole text, above the cell's own tip if it has one.
        QString text = index.data(Qt::DisplayRole).toString();
        const int needed =
            QFontMetrics(cellFont(grid_, index)).horizontalAdvance(text) + textMargin(grid_);
        // Text that fits its cell is dropped, leaving only the cell's own tip, if any.
        if (needed <= cell.width())
            text.clear();
        if (const QString tip = index.data(Qt::ToolTipRole).toString(); !tip.isEmpty())
            text = text.isEmpty() ? tip : text + QLatin1Char('\n') + tip;
        if (text.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        // Passing the cell rectangle makes Qt hide the tip once the cursor leaves that cell.
        QToolTip::showText(help->globalPos(), richTextOf(text), grid_->viewport(), cell);
        return true;
    }

private:
    QTableView* grid_;
};

// Case-folded before the locale-aware compare, so "b" and "B" compare equal; negative, zero or
// positive, like QString::compare.
int compareText(const QString& a, const QString& b) {
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
}

} // namespace

// The average width of the 52 ASCII letters, divided by the 6-pixel reference and never below 1.
// Example: an average of 7.5 pixels gives 1.25, while a 5-pixel font gives 1.0, so layouts grow
// but never shrink.
double fontScale(const QFont& font) {
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double letter = QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
    return std::max(1.0, letter / kReferenceLetter);
}

// Rounds up so a scaled width never cuts a pixel: 101 at scale 1.25 is 126.25, so 127.
int scaled(int pixels, const QFont& font) {
    return static_cast<int>(std::ceil(pixels * fontScale(font)));
}

GridProxy::GridProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // Sorting reads the typed raw value, not the display text, so dates and numbers order by
    // value.
    setSortRole(RawValueRole);
}

// Setting the same text again skips refiltering every row.
void GridProxy::setSearchText(const QString& text) {
    if (text == search_)
        return;
    search_ = text;
    invalidateFilter();
}

int GridProxy::sourceRow(const QModelIndex& index) const {
    // -1 for an invalid index or one belonging to another model, so a stale or foreign index never
    // maps.
    if (!index.isValid() || index.model() != this)
        return -1;
    return mapToSource(index).row();
}

QModelIndex GridProxy::viewIndex(int sourceRow, int column) const {
    // Invalid for a row out of range, and also, through mapFromSource, for a row the search
    // currently filters out.
    if (!sourceModel() || sourceRow < 0 || sourceRow >= sourceModel()->rowCount())
        return {};
    return mapFromSource(sourceModel()->index(sourceRow, column));
}

// An empty search accepts every row. Otherwise the row's text comes from the rowText hook when
// set, or else from every column's display text joined by tabs, and is matched case-insensitively
// as a substring.
bool GridProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (search_.isEmpty())
        return true;
    QString text;
    if (rowText) {
        text = rowText(sourceRow);
    } else {
        const QAbstractItemModel* model = sourceModel();
        for (int c = 0; c < model->columnCount(); ++c)
            text += model->index(sourceRow, c, sourceParent).data().toString() + u'\t';
    }
    return text.contains(search_, Qt::CaseInsensitive);
}

bool GridProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(RawValueRole), b = right.data(RawValueRole);
    // Two raw values of the same type compare as values, with text compared the way a reader
    // orders it. Mixed types or a missing value fall back to the display text.
    if (a.isValid() && b.isValid() && a.typeId() == b.typeId()) {
        if (a.typeId() == QMetaType::QString)
            return compareText(a.toString(), b.toString()) < 0;
        return QVariant::compare(a, b) == QPartialOrdering::Less;
    }
    // Empty cells first; cells without a stored value as a reader orders text.
    const QString x = left.data().toString(), y = right.data().toString();
    if (x.isEmpty() != y.isEmpty())
        return x.isEmpty();
    return compareText(x, y) < 0;
}

GridProxy* showReadable(QTableView* grid, RowListModel* model) {
    auto* proxy = new GridProxy(grid);
    proxy->setSourceModel(model);
    grid->setModel(proxy);
    QHeaderView* header = grid->horizontalHeader();
    // Enabling sorting sorts at once by the indicator's section; -1 there keeps the model's own
    // row order until the operator clicks a header.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    grid->setSortingEnabled(true);
    for (int c = 0; c < model->columnCount(); ++c) {
        const int width = model->columns()[static_cast<std::size_t>(c)].width;
        // A width of zero or less in the model keeps Qt's default for that column.
        if (width > 0)
            grid->setColumnWidth(c, scaled(width, grid->font()));
    }
    fitColumns(grid);
    // A reset may bring rows with dates or longer headers; fitColumns only widens, so widths set
    // by the operator are kept unless too narrow.
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, [grid] { fitColumns(grid); });
    grid->viewport()->installEventFilter(new CutTextTips(grid));
    return proxy;
}

// Widens each visible column to its header's size hint and, for a date column, to the widest date,
// computed once per call. It never narrows a column. It reads grid->model(), which showReadable
// set to the proxy.
void fitColumns(QTableView* grid) {
    const QAbstractItemModel* model = grid->model();
    QHeaderView* header = grid->horizontalHeader();
    int dates = -1;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (grid->isColumnHidden(c))
            continue;
        int needed = header->sectionSizeHint(c);
        if (holdsDates(model, c)) {
            if (dates < 0)
                dates = dateWidth(grid);
            needed = std::max(needed, dates);
        }
        if (grid->columnWidth(c) < needed)
            grid->setColumnWidth(c, needed);
    }
}

// A child view laid over the grid's left edge that shares its model, selection model and delegate,
// so selections and painting match. With NoFocus, the keyboard stays on the grid. The returned
// view is owned by the grid.
QTableView* keepLeadingColumnsInView(QTableView* grid, int count) {
    auto* frozen = new QTableView(grid);
    frozen->setObjectName(QStringLiteral("colunasFixas"));
    frozen->setAccessibleName(grid->accessibleName());
    frozen->setModel(grid->model());
    frozen->setSelectionModel(grid->selectionModel());
    frozen->setItemDelegate(grid->itemDelegate());
    frozen->setFocusPolicy(Qt::NoFocus);
    frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    frozen->setSelectionMode(grid->selectionMode());
    frozen->setSelectionBehavior(grid->selectionBehavior());
    frozen->setShowGrid(grid->showGrid());
    frozen->setStyleSheet(grid->styleSheet());
    frozen->setWordWrap(false);
    frozen->setContextMenuPolicy(grid->contextMenuPolicy());
    frozen->verticalHeader()->hide();
    frozen->verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
    frozen->horizontalHeader()->setSectionsClickable(false);
    frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen->setFrameShape(QFrame::NoFrame);
    frozen->viewport()->installEventFilter(new CutTextTips(frozen));
    frozen->hide();

    // Mirrors the first `count` visible columns and hides the rest. It sizes the overlay to their
    // total width and to the header plus viewport height. Example: count 2 with widths 80 and 120
    // gives a 200-pixel-wide overlay.
    const auto update = [grid, frozen, count] {
        int width = 0;
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            const bool keep = c < count && !grid->isColumnHidden(c);
            frozen->setColumnHidden(c, !keep);
            if (keep) {
                frozen->setColumnWidth(c, grid->columnWidth(c));
                width += grid->columnWidth(c);
            }
        }
        const int edge = grid->frameWidth();
        frozen->setGeometry(edge, edge, width,
                            grid->horizontalHeader()->height() + grid->viewport()->height());
        // Only while scrolled: at rest the grid shows those columns itself.
        frozen->setVisible(grid->horizontalScrollBar()->value() > 0);
        if (frozen->isVisible())
            frozen->raise();
    };
    // Every change to column widths, header geometry or horizontal scroll reruns update.
    QObject::connect(grid->horizontalHeader(), &QHeaderView::sectionResized, frozen, update);
    QObject::connect(grid->horizontalHeader(), &QHeaderView::geometriesChanged, frozen, update);
    QObject::connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, frozen, update);
    QObject::connect(grid->horizontalScrollBar(), &QScrollBar::rangeChanged, frozen, update);
    // Two-way vertical sync cannot loop: a scroll bar emits valueChanged only when the value
    // actually changes.
    QObject::connect(grid->verticalScrollBar(), &QScrollBar::valueChanged,
                     frozen->verticalScrollBar(), &QScrollBar::setValue);
    QObject::connect(frozen->verticalScrollBar(), &QScrollBar::valueChanged,
                     grid->verticalScrollBar(), &QScrollBar::setValue);
    // Hidden, the view kept no scroll range, so a value set then was lost:
    // once it has its range again (shown, or rows changed) it takes the
    // grid's position, and its rows stand beside the grid's.
    QObject::connect(frozen->verticalScrollBar(), &QScrollBar::rangeChanged, frozen,
                     [grid, frozen] {
                         frozen->verticalScrollBar()->setValue(grid->verticalScrollBar()->value());
                     });
    update();
    return frozen;
}

void restoreListOrder(QTableView* grid) {
    // Section -1 clears the header's arrow and puts the proxy back into the source model's order.
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    grid->sortByColumn(-1, Qt::AscendingOrder);
}

// Grows the window to its layout's minimum size hint and shrinks it to the screen's available area
// minus the frame. The screen wins when the two conflict. It then centers the frame on that area.
void placeOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame the window manager adds, before the window is shown: a title
    // bar and thin borders.
    const QSize frame =
        window->isVisible() ? window->frameGeometry().size() - window->size() : QSize(8, 32);
    const QSize room = area.size() - frame;
    // A fixed-size window ignores resize(), so it gets a new fixed size instead.
    const bool fixed = window->minimumSize() == window->maximumSize();
    QSize size = window->size();
    // A larger font may need more than the drawn size; the layout knows how much.
    if (const QSize least = window->minimumSizeHint(); least.isValid())
        size = size.expandedTo(least);
    size = size.boundedTo(room);
    if (fixed)
        window->setFixedSize(size);
    else
        window->resize(size);
    // Example: an area of 1920x1040 at the origin, the 8x32 frame and an 800x600 window give (960,
    // 520) - (404, 316) = (556, 204).
    QPoint at = area.center() -
                QPoint((size.width() + frame.width()) / 2, (size.height() + frame.height()) / 2);
    // Keeps the frame's top-left corner inside the available area, so the title bar stays
    // reachable.
    at.setX(std::max(at.x(), area.left()));
    at.setY(std::max(at.y(), area.top()));
    window->move(at);
}

} // namespace ui
