#pragma once

#include "app/LogDocument.h"

#include <QAbstractScrollArea>
#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace windows {

// Paints only the lines in sight of a LogDocument, and of each line only the
// columns in sight: opening and scrolling a log of any size, or a line of any
// length, takes as long as the screenful it shows. Rows are the document's
// lines, or only the lines of a filter.
class LogView : public QAbstractScrollArea {
public:
    explicit LogView(QWidget* parent = nullptr);
    void setDocument(app::LogDocument document);
    const app::LogDocument& document() const { return document_; }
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

    app::LogDocument document_;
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

// Picks a text file and shows it whole: finds text in it, shows only the
// lines with a text, and follows what is appended to it.
class TFVisualizarLog : public QDialog {
public:
    // Files up to this size open in an editable text area; larger ones in
    // the read-only line view (edits are never saved anyway).
    static constexpr qsizetype kEditableLimit = 8 * 1024 * 1024;
    // A file with a line longer than this opens in the line view whatever
    // its size: the text area lays a line out whole, seconds and hundreds of
    // megabytes for a line of a few megabytes.
    static constexpr qsizetype kLongLineLimit = 64 * 1024;
    // How often a followed file is looked at.
    static constexpr int kFollowMs = 250;

    explicit TFVisualizarLog(QWidget* parent = nullptr);
    ~TFVisualizarLog() override;

    void SpeedButtonClick();
    // Loads the file named in Arquivo (raises naming the file and the reason).
    void carregar();

    // What is shown: the text area's lines, or the line view's.
    QStringList linhas() const;
    bool editavel() const;

    // Ctrl+F: the find bar, its text selected.
    void abrirBusca();
    // F3 / Shift+F3: the next or previous occurrence, in a worker thread.
    void buscar(bool anterior = false);
    // Esc or "Cancelar": stops the search or filter under way.
    void cancelarBusca();
    bool buscando() const { return busy_; }
    // Shows only the lines with the find bar's text, or every line again.
    void filtrarLinhas(bool ligado);

    QLabel* lblArquivo = nullptr;
    QLineEdit* Arquivo = nullptr;
    QToolButton* SpeedButton = nullptr;
    QPlainTextEdit* Memo = nullptr;
    LogView* visao = nullptr;
    QWidget* barraBusca = nullptr;
    QLineEdit* textoBusca = nullptr;
    QCheckBox* diferenciar = nullptr;
    QCheckBox* filtrar = nullptr;
    QPushButton* btCancelar = nullptr;
    QCheckBox* acompanhar = nullptr;
    QLabel* lblEstado = nullptr;
    QLabel* lblIndice = nullptr;
    QPushButton* btFechar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Runs work in a worker thread; what it returns runs in the window's
    // thread afterwards, unless the job was cancelled or replaced.
    using Job = std::function<std::function<void()>(const std::atomic<bool>& cancel)>;
    void run(Job work);
    void stopJob();
    void mostrar(app::LogDocument document);
    void tick();
    void followMemo();
    // From the text area to the line view, on the same line.
    void toLineView();
    // Drops the file and what shows it, and gives the memory back.
    void release();
    void reopen();
    void markMemoMatches();
    void moveMemoCursor(int position);
    void memoToEnd();
    void extendFilter();

    QStackedWidget* pilha_ = nullptr;
    QTimer* timer_ = nullptr;
    app::LogDocument document_;
    bool loaded_ = false;
    qsizetype filterCovered_ = 0; // lines the filter has looked at
    qint64 filterBytes_ = 0;      // bytes indexed when it looked
    qint64 shownBytes_ = 0;       // bytes indexed when the line view last took them in
    bool memoFiltered_ = false;
    // Where the text area was before its filter (cursor position, scroll).
    int memoRestore_ = -1;
    int memoRestoreScroll_ = 0;
    // A filter is being worked out; if it never finishes, its box goes off.
    bool filterPending_ = false;

    std::thread job_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    int jobId_ = 0;
    bool busy_ = false;
};

} // namespace windows
