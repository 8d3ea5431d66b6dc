#pragma once

#include "app/LogDocument.h"
#include "app/LogTypes.h"

#include <QAbstractScrollArea>

#include <vector>

namespace windows {

using app::LineNumber;

// Paints only the lines in sight of a LogDocument, and of each line only the
// columns in sight: opening and scrolling a log of any size, or a line of any
// length, takes as long as the screenful it shows. Rows are the document's
// lines, or only the lines of a filter.
class LogView : public QAbstractScrollArea {
public:
    explicit LogView(QWidget* parent = nullptr);
    // The document shown (none: nothing); it stays its owner's.
    void setDocument(const app::LogDocument* document);
    const app::LogDocument& document() const { return *document_; }
    // Takes in the lines indexed since the last call.
    void refresh();

    LineNumber firstVisibleLine() const;
    qsizetype rowCount() const;
    LineNumber lineOfRow(qsizetype row) const;
    void scrollToEnd();

    // The line the operator is on (none when none); select keeps the anchor
    // of the selection where it was.
    LineNumber currentLine() const { return current_; }
    void setCurrentLine(LineNumber line, bool select = false);
    // The selected lines, joined with "\n" (the first 64 Mi characters).
    QString selectedText() const;

    // Shows only these lines (ascending); the current line stays, or moves
    // to the nearest line shown.
    void setFilter(std::vector<LineNumber> lines);
    // Lines found from firstLine on replace those the filter had from there.
    void extendFilter(LineNumber firstLine, const std::vector<LineNumber>& lines);
    // Shows every line again, back at the line the operator was on: the one
    // chosen under the filter, or else the one before it.
    void clearFilter();
    bool filtering() const { return filtering_; }

    // Occurrences of text are marked; the match at (line, column) stronger.
    void setHighlight(const QString& text, bool caseSensitive);
    void setMatch(LineNumber line, qsizetype column, qsizetype length);
    LineNumber matchLine() const { return matchLine_; }
    qsizetype matchColumn() const { return matchColumn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void updateScrollBars();
    int lineHeight() const;
    int charWidth() const;
    int visibleLines() const;
    qsizetype rowOfLine(LineNumber line) const;
    qsizetype rowAt(int y) const;
    void moveToRow(qsizetype row, bool select);
    void ensureRowVisible(qsizetype row);

    const app::LogDocument* document_;
    bool filtering_ = false;
    std::vector<LineNumber> filter_;
    LineNumber restoreLine_ = LineNumber::none();
    qsizetype restoreOnScreen_ = 0;
    LineNumber current_ = LineNumber::none();
    LineNumber anchor_ = LineNumber::none();
    QString highlight_;
    bool caseSensitive_ = false;
    LineNumber matchLine_ = LineNumber::none();
    qsizetype matchColumn_ = 0;
    qsizetype matchLength_ = 0;
};

} // namespace windows
