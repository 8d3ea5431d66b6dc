#include "TFVisualizarLog.h"

#include "app/LogFolder.h"
#include "platform/Error.h"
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

// The line view's first screenful is indexed before the window returns, so
// it paints at once whatever the file's size; the rest follows in a worker.
constexpr qint64 kFirstBytes = 256 * 1024;

} // namespace

TFVisualizarLog::TFVisualizarLog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Visualizar Log"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(795, 463); // smaller only on a screen too small for it

    // Layouts only, the text area taking what is left: the bottom panel never
    // covers the text or its scroll bar.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 6, 8, 0);
    root->setSpacing(4);
    lblArquivo = new QLabel(QStringLiteral("Arquivo"), this);
    root->addWidget(lblArquivo);
    auto* pathRow = new QHBoxLayout;
    Arquivo = new QLineEdit(this);
    Arquivo->setReadOnly(true);
    lblArquivo->setBuddy(Arquivo);
    // Read-only and looking it, still in the tab order for a screen reader.
    QPalette readOnly = Arquivo->palette();
    readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));
    Arquivo->setPalette(readOnly);
    Arquivo->setFixedWidth(616);
    pathRow->addWidget(Arquivo);
    SpeedButton = new QToolButton(this);
    SpeedButton->setText(QStringLiteral("..."));
    SpeedButton->setFixedSize(23, 22);
    pathRow->addWidget(SpeedButton);
    pathRow->addStretch();
    root->addLayout(pathRow);

    stack_ = new QStackedWidget(this);
    Memo = new QPlainTextEdit(stack_);
    Memo->setAccessibleName(QStringLiteral("Conteúdo do arquivo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setReadOnly(true);
    // Read-only, yet read by keyboard too: a cursor the arrows move, Shift
    // selects with, and F3 finds from.
    Memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = Memo->font();
    font.setPixelSize(12);
    Memo->setFont(font);
    lineView = new LogView(stack_);
    lineView->setAccessibleName(QStringLiteral("Linhas do arquivo"));
    stack_->addWidget(Memo);
    stack_->addWidget(lineView);
    root->addWidget(stack_, 1);

    findBar = new QWidget(this);
    auto* findRow = new QHBoxLayout(findBar);
    findRow->setContentsMargins(0, 0, 0, 0);
    auto* findLabel = new QLabel(QStringLiteral("&Localizar"), findBar);
    findRow->addWidget(findLabel);
    findText = new QLineEdit(findBar);
    findLabel->setBuddy(findText);
    findRow->addWidget(findText, 1);
    matchCase = new QCheckBox(QStringLiteral("&Diferenciar maiúsculas"), findBar);
    findRow->addWidget(matchCase);
    filterBox = new QCheckBox(QStringLiteral("&Somente linhas com o texto"), findBar);
    findRow->addWidget(filterBox);
    btCancelar = new QPushButton(QStringLiteral("&Cancelar"), findBar);
    btCancelar->setEnabled(false);
    findRow->addWidget(btCancelar);
    findBar->hide();
    root->addWidget(findBar);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(41);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    followBox = new QCheckBox(QStringLiteral("&Acompanhar"), panel);
    panelLayout->addWidget(followBox);
    lblIndice = ui::plainLabel(panel);
    panelLayout->addWidget(lblIndice);
    lblEstado = ui::plainLabel(panel);
    panelLayout->addWidget(lblEstado, 1);
    btFechar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                               QStringLiteral("&Fechar"), panel);
    panelLayout->addWidget(btFechar);
    root->addWidget(panel);

    timer_ = new QTimer(this);
    timer_->setInterval(kFollowMs);
    search_ = new ui::Runner(this);
    search_->setObjectName(QStringLiteral("busca"));
    index_ = new ui::Runner(this);
    index_->setObjectName(QStringLiteral("indice"));

    ui::connectGuarded(timer_, &QTimer::timeout, this, [this] { follow(); });
    ui::connectGuarded(search_, &ui::Runner::ended, this, [this](ui::Runner::Outcome outcome) {
        btCancelar->setEnabled(false);
        if (filterPending_ && outcome != ui::Runner::Outcome::Done) {
            // A filter that never finished leaves every line shown.
            filterPending_ = false;
            const QSignalBlocker block(filterBox);
            filterBox->setChecked(memoFiltered_ || lineView->filtering());
        }
        // A find that stopped an extension of the filter takes it up again.
        if (outcome == ui::Runner::Outcome::Done)
            catchUpFilter();
    });
    ui::connectGuarded(index_, &ui::Runner::progress, this, [this](double share) {
        lblIndice->setText(QStringLiteral("Indexando… %1%").arg(static_cast<int>(share * 100)));
        lineView->refresh();
        if (followBox->isChecked())
            lineView->scrollToEnd();
    });
    ui::connectGuarded(SpeedButton, &QToolButton::clicked, this, [this] { SpeedButtonClick(); });
    connect(btFechar, &QPushButton::clicked, this, &QDialog::reject);
    ui::connectGuarded(btCancelar, &QPushButton::clicked, this, [this] { cancelSearch(); });
    ui::connectGuarded(findText, &QLineEdit::returnPressed, this, [this] {
        if (filterBox->isChecked())
            filterLines(true);
        else
            find(false);
    });
    const auto highlight = [this] {
        lineView->setHighlight(findText->text(), matchCase->isChecked());
        markMemoMatches();
    };
    ui::connectGuarded(findText, &QLineEdit::textChanged, this, highlight);
    ui::connectGuarded(matchCase, &QCheckBox::toggled, this, [this, highlight] {
        highlight();
        if (filterBox->isChecked()) // the lines shown follow the box
            filterLines(true);
    });
    ui::connectGuarded(filterBox, &QCheckBox::toggled, this, [this](bool on) { filterLines(on); });
    ui::connectGuarded(followBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on || !loaded_)
            return;
        if (inTextArea())
            memoToEnd();
        else
            lineView->scrollToEnd();
    });
    // The operator moving under a filter picks the line to come back to.
    ui::connectGuarded(Memo, &QPlainTextEdit::cursorPositionChanged, this,
                       [this] { memoRestore_ = -1; });
    ui::connectGuarded(Memo->verticalScrollBar(), &QScrollBar::valueChanged, this,
                       [this] { markMemoMatches(); });

    ui::connectGuarded(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this,
                       [this] { openFind(); });
    ui::connectGuarded(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
                       [this] { find(false); });
    ui::connectGuarded(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this),
                       &QShortcut::activated, this, [this] { find(true); });
    ui::pressOnlyFocusedButtons(this);
    ui::placeOnScreen(this);
}

TFVisualizarLog::~TFVisualizarLog() {
    // Closing the window stops what still runs for it, before the file goes.
    search_->stop();
    index_->stop();
    // Its widgets go after this body: the memory they leave is given back
    // once the event loop runs again.
    QTimer::singleShot(0, qApp, [] { ::malloc_trim(0); });
}

void TFVisualizarLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::usageEvent(windowTitle());
    timer_->stop();
    release();
    stack_->setCurrentWidget(Memo);
    Arquivo->clear();
    const QSignalBlocker blockFilter(filterBox);
    const QSignalBlocker blockFollow(followBox);
    filterBox->setChecked(false);
    followBox->setChecked(false);
    findText->clear();
    findBar->hide();
    lblEstado->clear();
    lblIndice->clear();
}

void TFVisualizarLog::hideEvent(QHideEvent* event) {
    // Closed: a search under way stops, the file is no longer looked at.
    timer_->stop();
    release();
    QDialog::hideEvent(event);
}

void TFVisualizarLog::release() {
    stopSearch();
    index_->stop();
    loaded_ = false;
    lineView->setDocument(nullptr);
    document_ = {};
    Memo->clear();
    memoFiltered_ = false;
    memoRestore_ = -1;
    // A text area of megabytes leaves its many small blocks in the allocator's
    // free lists, counted in the panel's memory until given back.
    ::malloc_trim(0);
}

void TFVisualizarLog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (searching()) {
            cancelSearch();
            return;
        }
        if (findBar->isVisible() && findBar->isAncestorOf(focusWidget())) {
            findBar->hide();
            markMemoMatches();
            stack_->currentWidget()->setFocus();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void TFVisualizarLog::SpeedButtonClick() {
    const QString chosen =
        ui::dialogs().openFile(this, QString(), QString(), QStringLiteral("*.txt (*.txt)"));
    if (chosen.isEmpty())
        return;
    Arquivo->setText(chosen);
    carregar();
}

void TFVisualizarLog::carregar() {
    display(app::LogDocument::load(Arquivo->text()));
    // The support bundle takes its log from here.
    app::rememberLogFolder(Arquivo->text().toStdString());
}

void TFVisualizarLog::display(app::LogDocument document) {
    stopSearch();
    index_->stop();
    lineView->setDocument(nullptr);
    document_ = std::move(document);
    loaded_ = true;
    filterCovered_ = app::LineNumber(0);
    filterBytes_ = 0;
    memoFiltered_ = false;
    memoRestore_ = -1;
    lblEstado->clear();
    const bool atEnd = followBox->isChecked();
    bool editable = document_.size() <= kEditableLimit;
    if (editable) {
        document_.indexNow();
        // Grown meanwhile, or with a line too long for the text area.
        editable =
            document_.indexed() <= kEditableLimit && document_.longestLine() <= kLongLineLimit;
    }
    if (editable) {
        Memo->setPlainText(document_.text());
        stack_->setCurrentWidget(Memo);
        if (atEnd)
            memoToEnd();
        lblIndice->clear();
    } else {
        if (document_.indexed() == 0)
            document_.indexNow(kFirstBytes);
        Memo->clear();
        lineView->setDocument(&document_);
        stack_->setCurrentWidget(lineView);
        if (atEnd)
            lineView->scrollToEnd();
        lblIndice->setText(
            QStringLiteral("Indexando… %1%").arg(static_cast<int>(document_.progress() * 100)));
        startIndexing();
    }
    markMemoMatches();
    if (filterBox->isChecked())
        filterLines(true);
    timer_->start();
}

void TFVisualizarLog::startIndexing() {
    if (index_->running())
        return; // the file's growth is seen again on the next look
    index_->start([this, work = document_.indexer()](ui::Job& job) -> ui::Runner::Then {
        const auto outcome = work(job.stopToken(), [&job](double share) { job.progress(share); });
        return [this, outcome] { indexEnded(outcome); };
    });
}

void TFVisualizarLog::indexEnded(app::LogDocument::IndexOutcome outcome) {
    using Outcome = app::LogDocument::IndexOutcome;
    lineView->refresh();
    if (followBox->isChecked())
        lineView->scrollToEnd();
    // The lines indexed so far stay shown; the operator learns the rest is missing.
    switch (outcome) {
    case Outcome::Complete:
        lblIndice->clear();
        break;
    case Outcome::Interrupted:
        lblIndice->setText(QStringLiteral("Índice incompleto"));
        break;
    case Outcome::OutOfMemory:
        lblIndice->setText(QStringLiteral("Índice incompleto: memória insuficiente"));
        break;
    }
    catchUpFilter();
}

void TFVisualizarLog::catchUpFilter() {
    if (lineView->filtering() && !searching() && !document_.indexing() &&
        document_.indexed() != filterBytes_)
        extendFilter();
}

void TFVisualizarLog::reopen() {
    app::LogDocument again;
    try {
        again = app::LogDocument::load(document_.path());
    } catch (const platform::Error&) {
        return; // being replaced right now: the next look finds it
    }
    display(std::move(again));
}

void TFVisualizarLog::follow() {
    if (!loaded_ || !followBox->isChecked())
        return;
    switch (document_.poll()) {
    case app::LogDocument::Change::Replaced:
        return reopen();
    case app::LogDocument::Change::Grew:
        if (inTextArea())
            return followMemo();
        startIndexing();
        break;
    case app::LogDocument::Change::None:
        break;
    }
    if (!inTextArea())
        lineView->scrollToEnd();
}

void TFVisualizarLog::followMemo() {
    if (document_.size() > kEditableLimit)
        return toLineView(); // grown past the text area's limit
    const qint64 before = document_.indexed();
    const qsizetype lines = document_.lineCount();
    const bool open = document_.lastLineOpen();
    document_.indexNow();
    // The LF of a CR LF whose CR was seen already ends no new line.
    if (document_.indexed() == before || (!open && document_.lineCount() == lines))
        return;
    if (document_.indexed() > kEditableLimit || document_.longestLine() > kLongLineLimit)
        return toLineView();
    QTextCursor cursor(Memo->document());
    cursor.movePosition(QTextCursor::End);
    qsizetype first = lines;
    QString prefix;
    if (open && lines > 0) {
        // The last line was still being written: it is replaced whole.
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        first = lines - 1;
    } else if (lines > 0) {
        prefix = QStringLiteral("\n");
    }
    QStringList added;
    for (app::LineNumber i(first); i.get() < document_.lineCount(); ++i)
        added << document_.line(i);
    cursor.insertText(prefix + added.join(QLatin1Char('\n')));
    memoToEnd();
    if (filterBox->isChecked())
        filterLines(true);
}

void TFVisualizarLog::toLineView() {
    const qsizetype line = Memo->textCursor().blockNumber();
    const qsizetype top = Memo->cursorForPosition(QPoint(0, 0)).blockNumber();
    const bool focused = Memo->hasFocus();
    // A filter of the text area is worked out again over the line view.
    const bool filtered = filterBox->isChecked();
    stopSearch();
    Memo->clear();
    memoFiltered_ = false;
    memoRestore_ = -1;
    filterCovered_ = app::LineNumber(0);
    filterBytes_ = 0;
    lineView->setDocument(&document_);
    startIndexing();
    stack_->setCurrentWidget(lineView);
    if (focused)
        lineView->setFocus();
    lineView->setCurrentLine(app::LineNumber(line));
    if (followBox->isChecked())
        lineView->scrollToEnd();
    else
        lineView->verticalScrollBar()->setValue(static_cast<int>(top));
    if (filtered)
        filterLines(true);
    ::malloc_trim(0);
}

void TFVisualizarLog::memoToEnd() {
    Memo->moveCursor(QTextCursor::End);
    Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
}

void TFVisualizarLog::moveMemoCursor(int position) {
    QTextCursor cursor(Memo->document());
    cursor.setPosition(std::clamp(position, 0, Memo->document()->characterCount() - 1));
    Memo->setTextCursor(cursor);
}

bool TFVisualizarLog::inTextArea() const {
    return stack_->currentWidget() == Memo;
}

QStringList TFVisualizarLog::lines() const {
    QStringList out;
    if (inTextArea()) {
        const QString text = Memo->toPlainText();
        if (!text.isEmpty() || Memo->document()->blockCount() > 1)
            out = text.split(QLatin1Char('\n'));
        return out;
    }
    for (app::LineNumber i(0); i.get() < lineView->document().lineCount(); ++i)
        out << lineView->document().line(i);
    return out;
}

} // namespace windows
