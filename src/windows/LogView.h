#pragma once

#include "app/LogDocument.h"

#include <QAbstractScrollArea>

#include <vector>

namespace windows {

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

    qsizetype firstVisibleLine() const;
    qsizetype rowCount() const;
    qsizetype lineOfRow(qsizetype row) const;
    void scrollToEnd();

    // The line the operator is on (-1 when none); select keeps the anchor of
    // the selection where it was.
    qsizetype currentLine() const { return current_; }
    void setCurrentLine(qsizetype line, bool select = false);
    // The selected lines, joined with "\n" (the first 64 Mi characters).
    QString selectedText() const;

    // Shows only these lines (ascending); the current line stays, or moves
    // to the nearest line shown.
    void setFilter(std::vector<qint64> lines);
    // Lines found from firstLine on replace those the filter had from there.
    void extendFilter(qsizetype firstLine, const std::vector<qint64>& lines);
    // Shows every line again, back at the line the operator was on: the one
    // chosen under the filter, or else the one before it.
    void clearFilter();
    bool filtering() const { return filtering_; }

    // Occurrences of text are marked; the match at (line, column) stronger.
    void setHighlight(const QString& text, bool caseSensitive);
    void setMatch(qsizetype line, qsizetype column, qsizetype length);
    qsizetype matchLine() const { return matchLine_; }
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
    qsizetype rowOfLine(qsizetype line) const;
    qsizetype rowAt(int y) const;
    void moveToRow(qsizetype row, bool select);
    void ensureRowVisible(qsizetype row);

    const app::LogDocument* document_;
    bool filtering_ = false;
    std::vector<qint64> filter_;
    qsizetype restoreLine_ = -1;
    qsizetype restoreOnScreen_ = 0;
    qsizetype current_ = -1;
    qsizetype anchor_ = -1;
    QString highlight_;
    bool caseSensitive_ = false;
    qsizetype matchLine_ = -1;
    qsizetype matchColumn_ = 0;
    qsizetype matchLength_ = 0;
};

} // namespace windows
