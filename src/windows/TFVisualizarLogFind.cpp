// The log window's find bar: find forward and back, and the filter that
// keeps only the lines with the text, on the document for both views.
#include "TFVisualizarLog.h"

#include "app/LogFolder.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "ui/Buttons.h"
#include "ui/ConnectGuarded.h"
#include "ui/Dialogs.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/PlainText.h"
#include "ui/Runner.h"
#include "ui/UsageEvent.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

#include <malloc.h>

namespace windows {
namespace {

// Matches marked at once in the text area's visible lines, at most.
constexpr int kMaxMarks = 1000;

// Background of every match marked in the text area's visible lines.
const QColor kMarkColor(255, 236, 140);

// The filter's count: "1 linha", "123 linhas".
QString lineCountText(qsizetype count) {
    return QString::fromStdString(platform::counted(count, "linha", "linhas"));
}

} // namespace

// One runner serves both find and filter, so "searching" is true while either runs.
bool TFVisualizarLog::searching() const {
    return search_->running();
}

// Stops the runner with no message: used when a new find or filter, or a new file, takes over.
void TFVisualizarLog::stopSearch() {
    search_->stop();
}

void TFVisualizarLog::cancelSearch() {
    // The "cancelled" message appears only when stop() returns true; otherwise the state line
    // keeps what it showed.
    if (search_->stop())
        lblEstado->setText(QStringLiteral("Busca cancelada"));
}

void TFVisualizarLog::openFind() {
    // The bar is shown before marking because markMemoMatches marks nothing while the bar is
    // hidden.
    findBar->show();
    findText->setFocus(Qt::ShortcutFocusReason);
    findText->selectAll();
    markMemoMatches();
}

void TFVisualizarLog::find(bool previous) {
    const QString text = findText->text();
    // With no text or no file there is nothing to search for, so the bar opens to ask for the
    // text.
    if (text.isEmpty() || !loaded_) {
        openFind();
        return;
    }
    const bool cs = matchCase->isChecked();
    lblEstado->setText(QStringLiteral("Buscando…"));
    // From where the operator is: the cursor (or its selection) in the text
    // area, the match or the current line in the line view.
    app::LineNumber line(0);
    qint64 column = 0;
    if (inTextArea()) {
        const QTextCursor at = Memo->textCursor();
        // Backwards starts at the selection's start so the selected match is not found again;
        // forwards with a selection starts one past its start, so in "aaa" with "aa" selected at 0
        // the next find lands at 1.
        const int position = previous            ? at.selectionStart()
                             : at.hasSelection() ? at.selectionStart() + 1
                                                 : at.position();
        const QTextBlock block = Memo->document()->findBlock(position);
        line = app::LineNumber(block.blockNumber());
        column = position - block.position();
    } else {
        line = lineView->currentLine().valid() ? lineView->currentLine()
                                               : lineView->firstVisibleLine();
        // The column counts only on the line holding the current match; on any other line the
        // search starts at the line's start.
        if (lineView->matchLine() == line)
            column = lineView->matchColumn() + (previous ? 0 : 1);
    }
    // The start is the line's start in the document plus the column taken from the text area or
    // the line view.
    const app::FileOffset from = document_.lineStart(line) + column;
    // With the index complete, bytes appended since are not searched: a
    // match there would have no line yet. While indexing, the match waits
    // for its line.
    const app::FileOffset limit =
        document_.indexing() ? app::FileOffset::none() : app::FileOffset(document_.indexed());
    const app::LogDocument* doc = &document_;
    search_->start([this, doc, text, cs, from, previous, limit](ui::Job& job) -> ui::Runner::Then {
        using Outcome = app::LogDocument::SearchOutcome;
        const std::stop_token stop = job.stopToken();
        auto found = doc->find(text, cs, from, previous, stop, limit);
        // A find that fails wraps around once: forwards from offset 0, backwards from an offset
        // past any file's end.
        if (found.outcome == Outcome::NotFound) // from the other end
            found = doc->find(
                text, cs, app::FileOffset(previous ? std::numeric_limits<qint64>::max() / 2 : 0),
                previous, stop, limit);
        // Returning an empty step leaves the widgets untouched; the cancel path has already set
        // the state text.
        if (found.outcome == Outcome::Cancelled)
            return {};
        // lineWhenIndexed takes the same stop token, so a cancel also ends its wait for the
        // match's line.
        const app::LineNumber at = found.outcome == Outcome::Found
                                       ? doc->lineWhenIndexed(found.offset, stop)
                                       : app::LineNumber::none();
        const qint64 column = at.valid() ? found.offset - doc->lineStart(at) : 0;
        // The step captures only values, and checks which view is current when it runs, as the
        // view may have changed since the search began.
        return [this, at, column, length = text.size()] {
            if (!at.valid()) {
                lblEstado->setText(QStringLiteral("Texto não encontrado"));
                return;
            }
            lblEstado->clear();
            if (!inTextArea()) {
                lineView->setMatch(at, column, length);
                return;
            }
            // The block number is taken as the document's line number, which holds while the text
            // area holds the document's lines one per block.
            const QTextBlock block =
                Memo->document()->findBlockByNumber(static_cast<int>(at.get()));
            QTextCursor cursor(Memo->document());
            cursor.setPosition(block.position() + static_cast<int>(column));
            cursor.setPosition(block.position() + static_cast<int>(column + length),
                               QTextCursor::KeepAnchor);
            Memo->setTextCursor(cursor);
            Memo->ensureCursorVisible();
            markMemoMatches();
        };
    });
    // Enabled once the job starts; the runner's ended handler in the constructor disables it
    // again.
    btCancelar->setEnabled(true);
}

void TFVisualizarLog::filterLines(bool on) {
    const QString text = findText->text();
    if (on && (text.isEmpty() || !loaded_)) {
        // Nothing to filter by yet: the box stays off.
        const QSignalBlocker block(filterBox);
        filterBox->setChecked(false);
        if (text.isEmpty())
            openFind();
        return;
    }
    // A running find or filter is stopped first: only one job runs on the runner.
    stopSearch();
    if (on != filterBox->isChecked()) {
        // Set under a signal blocker so that the toggled handler does not call filterLines again.
        const QSignalBlocker block(filterBox);
        filterBox->setChecked(on);
    }
    if (!on) {
        lblEstado->clear();
        if (inTextArea())
            clearMemoFilter();
        else
            lineView->clearFilter();
        return;
    }
    const app::LogDocument* doc = &document_;
    search_->start(
        [this, doc, text, cs = matchCase->isChecked()](ui::Job& job) -> ui::Runner::Then {
            // Read before filtering: what is indexed meanwhile is taken in by
            // the next extension rather than lost.
            const qint64 bytes = doc->indexed();
            auto filtered = doc->filter(text, cs, app::LineNumber(0), job.stopToken());
            if (filtered.cancelled)
                return {};
            return [this, filtered = std::move(filtered), bytes]() mutable {
                // Cleared only when the filter completes; if the job ends otherwise, the ended
                // handler sees it still set and turns the box off.
                filterPending_ = false;
                filterCovered_ = filtered.covered;
                filterBytes_ = bytes;
                lblEstado->setText(lineCountText(static_cast<qsizetype>(filtered.lines.size())));
                if (inTextArea())
                    showMemoFilter(filtered.lines);
                else
                    lineView->setFilter(std::move(filtered.lines));
            };
        });
    filterPending_ = true;
    btCancelar->setEnabled(true);
}

// Expects lines in ascending order, walked in one pass: for {2, 5}, blocks 0, 1, 3 and 4 are
// hidden and blocks 2 and 5 shown.
void TFVisualizarLog::showMemoFilter(const std::vector<app::LineNumber>& lines) {
    QTextDocument* doc = Memo->document();
    // The place to return to is saved only on the first filter, so refiltering keeps the place
    // from before any filter.
    if (!memoFiltered_) {
        memoRestore_ = Memo->textCursor().position();
        memoRestoreScroll_ = Memo->verticalScrollBar()->value();
    }
    const int restore = memoRestore_;
    auto next = lines.begin();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const bool shown = next != lines.end() && next->get() == b.blockNumber();
        if (shown)
            ++next;
        b.setVisible(shown);
        b.setLineCount(shown ? 1 : 0);
    }
    // Hiding blocks does not lay the text out again by itself; marking the whole document dirty
    // does.
    doc->markContentsDirty(0, doc->characterCount());
    memoFiltered_ = true;
    // The cursor moves to the nearest line shown.
    QTextBlock at = Memo->textCursor().block();
    // The nearest shown line after the cursor is preferred, then the nearest before it.
    while (at.isValid() && !at.isVisible())
        at = at.next();
    if (!at.isValid())
        for (at = Memo->textCursor().block(); at.isValid() && !at.isVisible();)
            at = at.previous();
    if (at.isValid() && at != Memo->textCursor().block())
        moveMemoCursor(at.position());
    // Moving the cursor fires cursorPositionChanged, which sets memoRestore_ to -1; the saved
    // value is put back.
    memoRestore_ = restore;
    Memo->ensureCursorVisible();
    markMemoMatches();
}

void TFVisualizarLog::clearMemoFilter() {
    QTextDocument* doc = Memo->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        b.setVisible(true);
        b.setLineCount(1);
    }
    doc->markContentsDirty(0, doc->characterCount());
    memoFiltered_ = false;
    // If the operator moved the cursor while filtered, memoRestore_ is -1 and the cursor stays on
    // the chosen line, centred.
    if (memoRestore_ >= 0) {
        moveMemoCursor(memoRestore_);
        Memo->verticalScrollBar()->setValue(memoRestoreScroll_);
        Memo->ensureCursorVisible(); // the find bar may have taken a line
    } else {
        Memo->centerCursor();
    }
    memoRestore_ = -1;
}

void TFVisualizarLog::extendFilter() {
    const app::LogDocument* doc = &document_;
    const app::LineNumber from = filterCovered_;
    // Filters only from filterCovered_ on and appends to the line view's filter, so lines already
    // filtered are not searched again.
    search_->start([this, doc, from, text = findText->text(),
                    cs = matchCase->isChecked()](ui::Job& job) -> ui::Runner::Then {
        const qint64 bytes = doc->indexed();
        auto filtered = doc->filter(text, cs, from, job.stopToken());
        if (filtered.cancelled)
            return {};
        return [this, filtered = std::move(filtered), from, bytes] {
            filterCovered_ = filtered.covered;
            filterBytes_ = bytes;
            lineView->extendFilter(from, filtered.lines);
            // The count is the line view's row count, so it covers every filtered line, not only
            // the new ones.
            lblEstado->setText(lineCountText(lineView->rowCount()));
        };
    });
}

void TFVisualizarLog::markMemoMatches() {
    QList<QTextEdit::ExtraSelection> marks;
    const QString text = findText->text();
    // Marks are drawn only in the text area, with the bar open and a text typed; otherwise the
    // empty list clears the old marks.
    if (!text.isEmpty() && findBar->isVisible() && inTextArea()) {
        const Qt::CaseSensitivity sense =
            matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // Only the blocks between the viewport's top and bottom edges are scanned, which keeps the
        // cost bounded for large texts.
        QTextBlock block = Memo->cursorForPosition(QPoint(0, 0)).block();
        const QTextBlock last =
            Memo->cursorForPosition(QPoint(0, Memo->viewport()->height())).block();
        for (; block.isValid() && marks.size() < kMaxMarks; block = block.next()) {
            if (block.isVisible()) {
                const QString line = block.text();
                // Each search resumes after the previous match, so matches do not overlap: "aa" in
                // "aaaa" is marked at 0 and 2.
                for (qsizetype at = line.indexOf(text, 0, sense);
                     at >= 0 && marks.size() < kMaxMarks;
                     at = line.indexOf(text, at + text.size(), sense)) {
                    QTextEdit::ExtraSelection mark;
                    mark.cursor = QTextCursor(block);
                    mark.cursor.setPosition(block.position() + static_cast<int>(at));
                    mark.cursor.setPosition(block.position() + static_cast<int>(at + text.size()),
                                            QTextCursor::KeepAnchor);
                    mark.format.setBackground(kMarkColor);
                    marks << mark;
                }
            }
            // The loop breaks after the last visible block has been marked, not before it.
            if (block == last)
                break;
        }
    }
    Memo->setExtraSelections(marks);
}

} // namespace windows
