#pragma once

#include "app/LogDocument.h"
#include "windows/LogView.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace ui {
class Runner;
}

namespace windows {

// Picks a text file and shows it whole: finds text in it, shows only the
// lines with a text, and follows what is appended to it.
class TFVisualizarLog : public QDialog {
public:
    // Files up to this size open in the text area; larger ones in the line
    // view. Both are read-only: what is searched is what is shown.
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
    QStringList lines() const;
    bool inTextArea() const;

    // Ctrl+F: the find bar, its text selected.
    void openFind();
    // F3 / Shift+F3: the next or previous occurrence, in a worker thread.
    void find(bool previous = false);
    // Esc or "Cancelar": stops the search or filter under way.
    void cancelSearch();
    bool searching() const;
    // Shows only the lines with the find bar's text, or every line again.
    void filterLines(bool on);

    QLabel* lblArquivo = nullptr;
    QLineEdit* Arquivo = nullptr;
    QToolButton* SpeedButton = nullptr;
    QPlainTextEdit* Memo = nullptr;
    LogView* lineView = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findText = nullptr;
    QCheckBox* matchCase = nullptr;
    QCheckBox* filterBox = nullptr;
    QPushButton* btCancelar = nullptr;
    QCheckBox* followBox = nullptr;
    QLabel* lblEstado = nullptr;
    QLabel* lblIndice = nullptr;
    QPushButton* btFechar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void display(app::LogDocument document);
    void startIndexing();
    void indexEnded(app::LogDocument::IndexOutcome outcome);
    void follow();
    void followMemo();
    // From the text area to the line view, on the same line.
    void toLineView();
    // Drops the file and what shows it, and gives the memory back.
    void release();
    void reopen();
    void stopSearch();
    void markMemoMatches();
    void moveMemoCursor(int position);
    void memoToEnd();
    void showMemoFilter(const std::vector<app::LineNumber>& lines);
    void clearMemoFilter();
    void extendFilter();
    // The line view's filter takes in the lines indexed since it looked,
    // unless a search or the index is under way (their end calls it again).
    void catchUpFilter();

    QStackedWidget* stack_ = nullptr;
    QTimer* timer_ = nullptr;
    ui::Runner* search_ = nullptr; // find and filter
    ui::Runner* index_ = nullptr;  // the line index
    app::LogDocument document_;
    bool loaded_ = false;
    app::LineNumber filterCovered_; // lines before it the filter has looked at
    qint64 filterBytes_ = 0;        // bytes indexed when it looked
    bool memoFiltered_ = false;
    // Where the text area was before its filter (cursor position, scroll).
    int memoRestore_ = -1;
    int memoRestoreScroll_ = 0;
    // A filter is being worked out; if it never finishes, its box goes off.
    bool filterPending_ = false;
};

} // namespace windows
