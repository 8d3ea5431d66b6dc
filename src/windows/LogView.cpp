/*
 * Paints a LogDocument in a monospace scroll area, drawing only the rows and columns on screen, so
 * a line's cost does not depend on its length. Scrolling counts rows vertically and character
 * columns horizontally. An optional filter, an ascending vector of line numbers, turns screen rows
 * into document lines. The selection (anchor_ and current_) and the match are kept as line
 * numbers, so they survive a change of filter. restoreLine_ and restoreOnScreen_ remember where
 * the view stood before filtering, and clearFilter returns there unless the operator moved in the
 * meantime.
 */
#include "LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace windows {
namespace {

// Copying stops past this many characters: a selection of a whole log of
// gigabytes would take the clipboard and the memory with it.
constexpr qsizetype kCopyLimit = 64 * 1024 * 1024;

// Background colours: kMarkColor for each highlight occurrence, kMatchColor for the single current
// match.
const QColor kMarkColor(255, 236, 140);
const QColor kMatchColor(255, 170, 60);

// Shown while there is no file.
const app::LogDocument& noDocument() {
    // A shared empty document, so document_ is never null.
    static const app::LogDocument empty;
    return empty;
}

} // namespace

// A fixed-width font lets the width of 'M' serve as the column width for horizontal scrolling and
// slicing.
LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), document_(&noDocument()) {
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    setFont(font);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

// A null document shows the empty one. Filter, selection, restore point and match all belong to
// the old document, so they are cleared.
void LogView::setDocument(const app::LogDocument* document) {
    document_ = document != nullptr ? document : &noDocument();
    filtering_ = false;
    filter_ = {};
    restoreLine_ = LineNumber::none();
    current_ = anchor_ = LineNumber::none();
    matchLine_ = LineNumber::none();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

void LogView::refresh() {
    updateScrollBars();
    viewport()->update();
}

int LogView::lineHeight() const {
    return fontMetrics().lineSpacing();
}

// Never below 1, because widths are divided by it.
int LogView::charWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

// At least one line even in a viewport shorter than a line, so page steps always move.
int LogView::visibleLines() const {
    return std::max(1, viewport()->height() / lineHeight());
}

qsizetype LogView::rowCount() const {
    return filtering_ ? static_cast<qsizetype>(filter_.size()) : document_->lineCount();
}

// Unfiltered rows are returned without a range check.
LineNumber LogView::lineOfRow(qsizetype row) const {
    if (!filtering_)
        return LineNumber(row);
    if (row < 0 || row >= static_cast<qsizetype>(filter_.size()))
        return LineNumber::none();
    return filter_[static_cast<std::size_t>(row)];
}

// The row of a line; for a line the filter hides, the row of the next line
// shown (or the last).
qsizetype LogView::rowOfLine(LineNumber line) const {
    if (!filtering_)
        return line.get();
    const auto it = std::lower_bound(filter_.begin(), filter_.end(), line);
    const auto row = static_cast<qsizetype>(it - filter_.begin());
    return std::min(row, static_cast<qsizetype>(filter_.size()) - 1);
}

LineNumber LogView::firstVisibleLine() const {
    return rowCount() > 0 ? lineOfRow(verticalScrollBar()->value()) : LineNumber(0);
}

void LogView::scrollToEnd() {
    updateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// The vertical maximum is the first row of the last full page: 100 rows with a page of 30 give
// 0..70. Both ranges are capped at INT_MAX because qsizetype counts can exceed a scroll bar's int.
// Horizontally, a longest line of 500 columns in an 80-column view gives a maximum of 421.
void LogView::updateScrollBars() {
    const qsizetype rows = rowCount();
    const int page = visibleLines();
    const qsizetype maxFirst = std::max<qsizetype>(0, rows - page);
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<qsizetype>(maxFirst, INT_MAX)));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    // Horizontally in columns: a line of any length fits the bar's range.
    const int columns = std::max(1, viewport()->width() / charWidth());
    const qsizetype maxColumn = std::max<qsizetype>(0, document_->longestLine() - columns + 1);
    horizontalScrollBar()->setRange(0, static_cast<int>(std::min<qsizetype>(maxColumn, INT_MAX)));
    horizontalScrollBar()->setPageStep(columns);
    horizontalScrollBar()->setSingleStep(1);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Scrolls as little as possible. With first row 10 and a page of 20, row 35 sets the value to 16,
// making it the bottom row.
void LogView::ensureRowVisible(qsizetype row) {
    updateScrollBars();
    const int first = verticalScrollBar()->value();
    const int page = visibleLines();
    if (row < first)
        verticalScrollBar()->setValue(static_cast<int>(row));
    else if (row >= first + page)
        verticalScrollBar()->setValue(static_cast<int>(row - page + 1));
}

// An empty view ignores the move. Without `select`, or with no anchor yet, the anchor follows
// current_. Clearing restoreLine_ means an operator's move wins over the restore point when the
// filter goes off.
void LogView::moveToRow(qsizetype row, bool select) {
    const qsizetype rows = rowCount();
    if (rows == 0)
        return;
    row = std::clamp<qsizetype>(row, 0, rows - 1);
    current_ = lineOfRow(row);
    restoreLine_ = LineNumber::none();
    if (!select || !anchor_.valid())
        anchor_ = current_;
    ensureRowVisible(row);
    viewport()->update();
}

void LogView::setCurrentLine(LineNumber line, bool select) {
    moveToRow(rowOfLine(line), select);
}

// y above the viewport gives the row before the first, so a drag upward scrolls. The result may
// fall outside the rows; callers clamp it or check it.
qsizetype LogView::rowAt(int y) const {
    return verticalScrollBar()->value() + (y < 0 ? -1 : y / lineHeight());
}

// Rows between anchor and current are mapped back to lines, so a filtered selection copies only
// the lines shown. The limit is checked before each line is added, so the text can pass it by one
// line.
QString LogView::selectedText() const {
    if (!current_.valid() || rowCount() == 0)
        return {};
    qsizetype from = rowOfLine(anchor_);
    qsizetype to = rowOfLine(current_);
    if (from > to)
        std::swap(from, to);
    QString text;
    for (qsizetype row = from; row <= to && text.size() < kCopyLimit; ++row) {
        if (row > from)
            text += QLatin1Char('\n');
        text += document_->line(lineOfRow(row));
    }
    return text;
}

// The restore point is recorded only when filtering starts. moveToRow clears restoreLine_, so it
// is saved in `restore` and put back; this move of the view's own does not count as the operator
// moving. An empty filter leaves no current line.
void LogView::setFilter(std::vector<LineNumber> lines) {
    if (!filtering_) {
        // Where to come back to when the filter goes off, unless the operator
        // moves meanwhile.
        restoreLine_ = current_.valid() ? current_ : firstVisibleLine();
        restoreOnScreen_ = rowOfLine(restoreLine_) - verticalScrollBar()->value();
    }
    const LineNumber restore = restoreLine_;
    filtering_ = true;
    filter_ = std::move(lines);
    updateScrollBars();
    if (filter_.empty()) {
        current_ = anchor_ = LineNumber::none();
    } else if (current_.valid()) {
        moveToRow(rowOfLine(current_), false);
    } else {
        verticalScrollBar()->setValue(0);
    }
    restoreLine_ = restore;
    viewport()->update();
}

// Drops every entry from firstLine on and appends `lines`, which must be ascending and start at or
// after firstLine to keep filter_ sorted.
void LogView::extendFilter(LineNumber firstLine, const std::vector<LineNumber>& lines) {
    filter_.erase(std::lower_bound(filter_.begin(), filter_.end(), firstLine), filter_.end());
    filter_.insert(filter_.end(), lines.begin(), lines.end());
    updateScrollBars();
    viewport()->update();
}

// By default the current line (or the top line) keeps its offset on screen. A remembered restore
// point replaces both. An example: restoreLine_ 500 at offset 5 makes 495 the first line shown.
void LogView::clearFilter() {
    if (!filtering_)
        return;
    LineNumber line = current_.valid() ? current_ : firstVisibleLine();
    qsizetype onScreen = rowOfLine(line) - verticalScrollBar()->value();
    if (restoreLine_.valid()) {
        line = restoreLine_;
        onScreen = restoreOnScreen_;
    }
    onScreen = std::clamp<qsizetype>(onScreen, 0, visibleLines() - 1);
    filtering_ = false;
    filter_ = {};
    restoreLine_ = LineNumber::none();
    updateScrollBars();
    // A line past the document's end leaves selection and scroll as they are.
    if (line.get() < rowCount()) {
        current_ = anchor_ = line;
        verticalScrollBar()->setValue(
            static_cast<int>(std::max<qsizetype>(0, line.get() - onScreen)));
    }
    viewport()->update();
}

// An empty text turns the marks off.
void LogView::setHighlight(const QString& text, bool caseSensitive) {
    highlight_ = text;
    caseSensitive_ = caseSensitive;
    viewport()->update();
}

// The view scrolls sideways only when the match is not wholly in view, and then puts it a quarter
// page from the left: column 300 with 80 columns gives 280.
void LogView::setMatch(LineNumber line, qsizetype column, qsizetype length) {
    matchLine_ = line;
    matchColumn_ = column;
    matchLength_ = length;
    setCurrentLine(line);
    const int first = horizontalScrollBar()->value();
    const int columns = horizontalScrollBar()->pageStep();
    if (column < first || column + length > first + columns)
        horizontalScrollBar()->setValue(static_cast<int>(
            std::min<qsizetype>(std::max<qsizetype>(0, column - columns / 4), INT_MAX)));
    viewport()->update();
}

// Moves start from the current row, or from the top row when nothing is current; with nothing
// current, Down selects the top row itself. Select all puts the anchor on row 0 and extends to the
// last row. Home and End scroll sideways and do not change the line.
void LogView::keyPressEvent(QKeyEvent* event) {
    const qsizetype row = current_.valid() ? rowOfLine(current_) : verticalScrollBar()->value();
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        moveToRow(0, false);
        return moveToRow(rowCount() - 1, true);
    }
    if (event->matches(QKeySequence::MoveToEndOfDocument) ||
        event->matches(QKeySequence::SelectEndOfDocument))
        return moveToRow(rowCount() - 1, shift);
    if (event->matches(QKeySequence::MoveToStartOfDocument) ||
        event->matches(QKeySequence::SelectStartOfDocument))
        return moveToRow(0, shift);
    switch (event->key()) {
    case Qt::Key_Up:
        return moveToRow(row - 1, shift);
    case Qt::Key_Down:
        return moveToRow(current_.valid() ? row + 1 : row, shift);
    case Qt::Key_PageUp:
        return moveToRow(row - visibleLines(), shift);
    case Qt::Key_PageDown:
        return moveToRow(row + visibleLines(), shift);
    case Qt::Key_Home:
        return horizontalScrollBar()->setValue(0);
    case Qt::Key_End:
        return horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // A click below the last row is ignored. One above the viewport gives -1, which moveToRow
    // clamps to 0.
    const qsizetype row = rowAt(static_cast<int>(event->position().y()));
    if (row < rowCount())
        moveToRow(row, event->modifiers().testFlag(Qt::ShiftModifier));
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    // A drag extends the selection. moveToRow clamps rows beyond either end, and ensureRowVisible
    // scrolls toward them.
    moveToRow(rowAt(static_cast<int>(event->position().y())), true);
}

// Two extra columns and one extra row cover the characters and the line that are cut at the right
// and bottom edges.
void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int height = lineHeight();
    const int ascent = fontMetrics().ascent();
    const QFontMetricsF metrics(font());
    const int width = charWidth();
    const qsizetype column = horizontalScrollBar()->value();
    const qsizetype columns = viewport()->width() / width + 2;
    const qsizetype first = verticalScrollBar()->value();
    const qsizetype rows = rowCount();
    qsizetype selFrom = -1;
    qsizetype selTo = -1;
    if (current_.valid() && rows > 0) {
        selFrom = rowOfLine(anchor_);
        selTo = rowOfLine(current_);
        if (selFrom > selTo)
            std::swap(selFrom, selTo);
    }
    const int visible = viewport()->height() / height + 1;
    for (int r = 0; r < visible && first + r < rows; ++r) {
        const qsizetype row = first + r;
        const LineNumber line = lineOfRow(row);
        // Only the columns in sight: a line of megabytes costs one screen width.
        const QString text = document_->lineSlice(line, column, columns);
        const int y = r * height;
        const bool selected = row >= selFrom && row <= selTo;
        if (selected)
            painter.fillRect(0, y, viewport()->width(), height,
                             palette().color(QPalette::Highlight));
        // Marks are measured on the text as drawn: a font's advance is
        // rarely a whole number of pixels.
        const auto mark = [&](qsizetype at, qsizetype length, const QColor& color) {
            const qsizetype from = std::max<qsizetype>(0, at);
            const qreal left = 2 + metrics.horizontalAdvance(text.left(from));
            const qreal right =
                2 + metrics.horizontalAdvance(text.left(std::max<qsizetype>(0, at + length)));
            painter.fillRect(QRectF(left, y, right - left, height), color);
        };
        if (!highlight_.isEmpty()) {
            const Qt::CaseSensitivity cs = caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
            for (qsizetype at = text.indexOf(highlight_, 0, cs); at >= 0;
                 at = text.indexOf(highlight_, at + highlight_.size(), cs))
                mark(at, highlight_.size(), kMarkColor);
        }
        // The match's column is shifted by the horizontal scroll. A match ending left of the view
        // is skipped: matchColumn 100, length 5 and column 90 mark from offset 10.
        if (line == matchLine_ && matchColumn_ + matchLength_ > column)
            mark(matchColumn_ - column, matchLength_, kMatchColor);
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(2, y + ascent, text);
    }
}

} // namespace windows
