#include "TFVisualizarLog.h"

#include "app/LogFolder.h"
#include "platform/Error.h"
#include "ui/Buttons.h"
#include "ui/Dialogs.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/PlainText.h"
#include "ui/UsageEvent.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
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

#include <chrono>
#include <limits>

#include <malloc.h>

namespace windows {
namespace {

// The line view's first screenful is indexed before the window returns, so
// it paints at once whatever the file's size; the rest follows in a worker.
constexpr qint64 kFirstBytes = 256 * 1024;
// Matches marked at once in the text area's visible lines, at most.
constexpr int kMaxMarks = 1000;

// Copying stops past this many characters: a selection of a whole log of
// gigabytes would take the clipboard and the memory with it.
constexpr qsizetype kCopyLimit = 64 * 1024 * 1024;

const QColor kMarkColor(255, 236, 140);
const QColor kMatchColor(255, 170, 60);

// The filter's count: "1 linha", "123 linhas".
QString lineCountText(qsizetype count) {
    return count == 1 ? QStringLiteral("1 linha") : QStringLiteral("%1 linhas").arg(count);
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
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

void LogView::setDocument(app::LogDocument document) {
    document_ = std::move(document);
    filtering_ = false;
    filter_ = {};
    restoreLine_ = -1;
    current_ = anchor_ = -1;
    matchLine_ = -1;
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

int LogView::charWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

int LogView::visibleLines() const {
    return std::max(1, viewport()->height() / lineHeight());
}

qsizetype LogView::rowCount() const {
    return filtering_ ? static_cast<qsizetype>(filter_.size()) : document_.lineCount();
}

qsizetype LogView::lineOfRow(qsizetype row) const {
    if (!filtering_)
        return row;
    if (row < 0 || row >= static_cast<qsizetype>(filter_.size()))
        return -1;
    return filter_[static_cast<std::size_t>(row)];
}

// The row of a line; for a line the filter hides, the row of the next line
// shown (or the last).
qsizetype LogView::rowOfLine(qsizetype line) const {
    if (!filtering_)
        return line;
    const auto it = std::lower_bound(filter_.begin(), filter_.end(), line);
    const auto row = static_cast<qsizetype>(it - filter_.begin());
    return std::min(row, static_cast<qsizetype>(filter_.size()) - 1);
}

qsizetype LogView::firstVisibleLine() const {
    return rowCount() > 0 ? lineOfRow(verticalScrollBar()->value()) : 0;
}

void LogView::scrollToEnd() {
    updateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::updateScrollBars() {
    const qsizetype rows = rowCount();
    const int page = visibleLines();
    const qsizetype maxFirst = std::max<qsizetype>(0, rows - page);
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<qsizetype>(maxFirst, INT_MAX)));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    // Horizontally in columns: a line of any length fits the bar's range.
    const int columns = std::max(1, viewport()->width() / charWidth());
    const qsizetype maxColumn = std::max<qsizetype>(0, document_.longestLine() - columns + 1);
    horizontalScrollBar()->setRange(0, static_cast<int>(std::min<qsizetype>(maxColumn, INT_MAX)));
    horizontalScrollBar()->setPageStep(columns);
    horizontalScrollBar()->setSingleStep(1);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void LogView::ensureRowVisible(qsizetype row) {
    updateScrollBars();
    const int first = verticalScrollBar()->value();
    const int page = visibleLines();
    if (row < first)
        verticalScrollBar()->setValue(static_cast<int>(row));
    else if (row >= first + page)
        verticalScrollBar()->setValue(static_cast<int>(row - page + 1));
}

void LogView::moveToRow(qsizetype row, bool select) {
    const qsizetype rows = rowCount();
    if (rows == 0)
        return;
    row = std::clamp<qsizetype>(row, 0, rows - 1);
    current_ = lineOfRow(row);
    restoreLine_ = -1;
    if (!select || anchor_ < 0)
        anchor_ = current_;
    ensureRowVisible(row);
    viewport()->update();
}

void LogView::setCurrentLine(qsizetype line, bool select) {
    moveToRow(rowOfLine(line), select);
}

qsizetype LogView::rowAt(int y) const {
    return verticalScrollBar()->value() + (y < 0 ? -1 : y / lineHeight());
}

QString LogView::selectedText() const {
    if (current_ < 0 || rowCount() == 0)
        return {};
    qsizetype from = rowOfLine(anchor_);
    qsizetype to = rowOfLine(current_);
    if (from > to)
        std::swap(from, to);
    QString text;
    for (qsizetype row = from; row <= to && text.size() < kCopyLimit; ++row) {
        if (row > from)
            text += QLatin1Char('\n');
        text += document_.line(lineOfRow(row));
    }
    return text;
}

void LogView::setFilter(std::vector<qint64> lines) {
    if (!filtering_) {
        // Where to come back to when the filter goes off, unless the operator
        // moves meanwhile.
        restoreLine_ = current_ >= 0 ? current_ : firstVisibleLine();
        restoreOnScreen_ = rowOfLine(restoreLine_) - verticalScrollBar()->value();
    }
    const qsizetype restore = restoreLine_;
    filtering_ = true;
    filter_ = std::move(lines);
    updateScrollBars();
    if (filter_.empty()) {
        current_ = anchor_ = -1;
    } else if (current_ >= 0) {
        moveToRow(rowOfLine(current_), false);
    } else {
        verticalScrollBar()->setValue(0);
    }
    restoreLine_ = restore;
    viewport()->update();
}

void LogView::extendFilter(qsizetype firstLine, const std::vector<qint64>& lines) {
    filter_.erase(std::lower_bound(filter_.begin(), filter_.end(), firstLine), filter_.end());
    filter_.insert(filter_.end(), lines.begin(), lines.end());
    updateScrollBars();
    viewport()->update();
}

void LogView::clearFilter() {
    if (!filtering_)
        return;
    qsizetype line = current_ >= 0 ? current_ : firstVisibleLine();
    qsizetype onScreen = rowOfLine(line) - verticalScrollBar()->value();
    if (restoreLine_ >= 0) {
        line = restoreLine_;
        onScreen = restoreOnScreen_;
    }
    onScreen = std::clamp<qsizetype>(onScreen, 0, visibleLines() - 1);
    filtering_ = false;
    filter_ = {};
    restoreLine_ = -1;
    updateScrollBars();
    if (line < rowCount()) {
        current_ = anchor_ = line;
        verticalScrollBar()->setValue(static_cast<int>(std::max<qsizetype>(0, line - onScreen)));
    }
    viewport()->update();
}

void LogView::setHighlight(const QString& text, bool caseSensitive) {
    highlight_ = text;
    caseSensitive_ = caseSensitive;
    viewport()->update();
}

void LogView::setMatch(qsizetype line, qsizetype column, qsizetype length) {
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

void LogView::keyPressEvent(QKeyEvent* event) {
    const qsizetype row = current_ >= 0 ? rowOfLine(current_) : verticalScrollBar()->value();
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
        return moveToRow(current_ >= 0 ? row + 1 : row, shift);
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
    const qsizetype row = rowAt(static_cast<int>(event->position().y()));
    if (row < rowCount())
        moveToRow(row, event->modifiers().testFlag(Qt::ShiftModifier));
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    moveToRow(rowAt(static_cast<int>(event->position().y())), true);
}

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
    if (current_ >= 0 && rows > 0) {
        selFrom = rowOfLine(anchor_);
        selTo = rowOfLine(current_);
        if (selFrom > selTo)
            std::swap(selFrom, selTo);
    }
    const int visible = viewport()->height() / height + 1;
    for (int r = 0; r < visible && first + r < rows; ++r) {
        const qsizetype row = first + r;
        const qsizetype line = lineOfRow(row);
        // Only the columns in sight: a line of megabytes costs one screen width.
        const QString text = document_.lineSlice(line, column, columns);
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
        if (line == matchLine_ && matchColumn_ + matchLength_ > column)
            mark(matchColumn_ - column, matchLength_, kMatchColor);
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(2, y + ascent, text);
    }
}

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

    pilha_ = new QStackedWidget(this);
    Memo = new QPlainTextEdit(pilha_);
    Memo->setAccessibleName(QStringLiteral("Conteúdo do arquivo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = Memo->font();
    font.setPixelSize(12);
    Memo->setFont(font);
    visao = new LogView(pilha_);
    visao->setAccessibleName(QStringLiteral("Linhas do arquivo"));
    pilha_->addWidget(Memo);
    pilha_->addWidget(visao);
    root->addWidget(pilha_, 1);

    barraBusca = new QWidget(this);
    auto* findRow = new QHBoxLayout(barraBusca);
    findRow->setContentsMargins(0, 0, 0, 0);
    auto* findLabel = new QLabel(QStringLiteral("&Localizar"), barraBusca);
    findRow->addWidget(findLabel);
    textoBusca = new QLineEdit(barraBusca);
    findLabel->setBuddy(textoBusca);
    findRow->addWidget(textoBusca, 1);
    diferenciar = new QCheckBox(QStringLiteral("&Diferenciar maiúsculas"), barraBusca);
    findRow->addWidget(diferenciar);
    filtrar = new QCheckBox(QStringLiteral("&Somente linhas com o texto"), barraBusca);
    findRow->addWidget(filtrar);
    btCancelar = new QPushButton(QStringLiteral("&Cancelar"), barraBusca);
    btCancelar->setEnabled(false);
    findRow->addWidget(btCancelar);
    barraBusca->hide();
    root->addWidget(barraBusca);

    auto* panel = new QWidget(this);
    panel->setFixedHeight(41);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    acompanhar = new QCheckBox(QStringLiteral("&Acompanhar"), panel);
    panelLayout->addWidget(acompanhar);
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
    connect(timer_, &QTimer::timeout, this, [this] { ui::guarded([this] { tick(); }); });

    connect(SpeedButton, &QToolButton::clicked, this,
            [this] { ui::guarded([this] { SpeedButtonClick(); }); });
    connect(btFechar, &QPushButton::clicked, this, &QDialog::reject);
    connect(btCancelar, &QPushButton::clicked, this, [this] { cancelarBusca(); });
    connect(textoBusca, &QLineEdit::returnPressed, this, [this] {
        ui::guarded([this] {
            if (filtrar->isChecked())
                filtrarLinhas(true);
            else
                buscar(false);
        });
    });
    const auto highlight = [this] {
        visao->setHighlight(textoBusca->text(), diferenciar->isChecked());
        markMemoMatches();
    };
    connect(textoBusca, &QLineEdit::textChanged, this, highlight);
    connect(diferenciar, &QCheckBox::toggled, this, highlight);
    connect(filtrar, &QCheckBox::toggled, this,
            [this](bool on) { ui::guarded([this, on] { filtrarLinhas(on); }); });
    connect(acompanhar, &QCheckBox::toggled, this, [this](bool on) {
        if (!on || !loaded_)
            return;
        if (editavel())
            memoToEnd();
        else
            visao->scrollToEnd();
    });
    // The operator moving under a filter picks the line to come back to.
    connect(Memo, &QPlainTextEdit::cursorPositionChanged, this, [this] { memoRestore_ = -1; });
    connect(Memo->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { markMemoMatches(); });

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] { abrirBusca(); });
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(next, &QShortcut::activated, this, [this] { ui::guarded([this] { buscar(false); }); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(previous, &QShortcut::activated, this,
            [this] { ui::guarded([this] { buscar(true); }); });
    ui::pressOnlyFocusedButtons(this);
    ui::placeOnScreen(this);
}

TFVisualizarLog::~TFVisualizarLog() {
    // Closing the window cancels what still runs for it.
    stopJob();
    // Its widgets go after this body: the memory they leave is given back
    // once the event loop runs again.
    QTimer::singleShot(0, qApp, [] { ::malloc_trim(0); });
}

void TFVisualizarLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::usageEvent(windowTitle());
    stopJob();
    timer_->stop();
    loaded_ = false;
    document_ = {};
    Memo->clear();
    visao->setDocument({});
    pilha_->setCurrentWidget(Memo);
    Arquivo->clear();
    const QSignalBlocker blockFilter(filtrar);
    const QSignalBlocker blockFollow(acompanhar);
    filtrar->setChecked(false);
    acompanhar->setChecked(false);
    textoBusca->clear();
    barraBusca->hide();
    lblEstado->clear();
    lblIndice->clear();
}

void TFVisualizarLog::hideEvent(QHideEvent* event) {
    // Closed: a search under way stops, the file is no longer looked at.
    stopJob();
    timer_->stop();
    release();
    QDialog::hideEvent(event);
}

void TFVisualizarLog::release() {
    loaded_ = false;
    document_ = {};
    Memo->clear();
    visao->setDocument({});
    memoFiltered_ = false;
    memoRestore_ = -1;
    // A text area of megabytes leaves its many small blocks in the allocator's
    // free lists, counted in the panel's memory until given back.
    ::malloc_trim(0);
}

void TFVisualizarLog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (busy_) {
            cancelarBusca();
            return;
        }
        if (barraBusca->isVisible() && barraBusca->isAncestorOf(focusWidget())) {
            barraBusca->hide();
            markMemoMatches();
            pilha_->currentWidget()->setFocus();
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
    mostrar(app::LogDocument::load(Arquivo->text()));
    // The support bundle takes its log from here.
    app::rememberLogFolder(Arquivo->text().toStdString());
}

void TFVisualizarLog::mostrar(app::LogDocument document) {
    stopJob();
    document_ = std::move(document);
    loaded_ = true;
    filterCovered_ = 0;
    filterBytes_ = 0;
    shownBytes_ = 0;
    memoFiltered_ = false;
    memoRestore_ = -1;
    lblEstado->clear();
    const bool atEnd = acompanhar->isChecked();
    bool editable = document_.size() <= kEditableLimit;
    if (editable) {
        document_.indexNow();
        // Grown meanwhile, or with a line too long for the text area.
        editable =
            document_.indexed() <= kEditableLimit && document_.longestLine() <= kLongLineLimit;
    }
    if (editable) {
        Memo->setPlainText(document_.text());
        visao->setDocument({});
        pilha_->setCurrentWidget(Memo);
        if (atEnd)
            memoToEnd();
        lblIndice->clear();
    } else {
        if (document_.indexed() == 0)
            document_.indexNow(kFirstBytes);
        document_.startIndexing();
        Memo->clear();
        visao->setDocument(document_);
        pilha_->setCurrentWidget(visao);
        if (atEnd)
            visao->scrollToEnd();
        lblIndice->setText(
            QStringLiteral("Indexando… %1%").arg(static_cast<int>(document_.progress() * 100)));
    }
    markMemoMatches();
    if (filtrar->isChecked())
        filtrarLinhas(true);
    timer_->start();
}

void TFVisualizarLog::reopen() {
    app::LogDocument again;
    try {
        again = app::LogDocument::load(document_.path());
    } catch (const platform::Error&) {
        return; // being replaced right now: the next look finds it
    }
    mostrar(std::move(again));
}

void TFVisualizarLog::tick() {
    if (!loaded_)
        return;
    const bool follow = acompanhar->isChecked();
    if (follow) {
        switch (document_.poll()) {
        case app::LogDocument::Change::Replaced:
            return reopen();
        case app::LogDocument::Change::Grew:
            if (editavel())
                followMemo();
            else
                document_.startIndexing();
            break;
        case app::LogDocument::Change::None:
            break;
        }
    }
    if (editavel())
        return;
    const qint64 indexed = document_.indexed();
    if (indexed != shownBytes_ || document_.indexing()) {
        shownBytes_ = indexed;
        visao->refresh();
    }
    if (follow)
        visao->scrollToEnd();
    lblIndice->setText(
        document_.indexing()
            ? QStringLiteral("Indexando… %1%").arg(static_cast<int>(document_.progress() * 100))
            : QString());
    if (visao->filtering() && !busy_ && document_.indexed() != filterBytes_)
        extendFilter();
}

void TFVisualizarLog::followMemo() {
    if (document_.size() > kEditableLimit)
        return toLineView(); // grown past the text area's limit
    const qint64 before = document_.indexed();
    const qsizetype lines = document_.lineCount();
    const bool open = document_.lastLineOpen();
    document_.indexNow();
    if (document_.indexed() == before)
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
    for (qsizetype i = first; i < document_.lineCount(); ++i)
        added << document_.line(i);
    cursor.insertText(prefix + added.join(QLatin1Char('\n')));
    memoToEnd();
    if (filtrar->isChecked())
        filtrarLinhas(true);
}

void TFVisualizarLog::toLineView() {
    const qsizetype line = Memo->textCursor().blockNumber();
    const qsizetype top = Memo->cursorForPosition(QPoint(0, 0)).blockNumber();
    const bool focused = Memo->hasFocus();
    // A filter of the text area is worked out again over the file.
    const bool filtered = filtrar->isChecked();
    stopJob();
    Memo->clear();
    memoFiltered_ = false;
    memoRestore_ = -1;
    filterCovered_ = 0;
    filterBytes_ = 0;
    document_.startIndexing();
    visao->setDocument(document_);
    shownBytes_ = document_.indexed();
    pilha_->setCurrentWidget(visao);
    if (focused)
        visao->setFocus();
    visao->setCurrentLine(line);
    if (acompanhar->isChecked())
        visao->scrollToEnd();
    else
        visao->verticalScrollBar()->setValue(static_cast<int>(top));
    if (filtered)
        filtrarLinhas(true);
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

bool TFVisualizarLog::editavel() const {
    return pilha_->currentWidget() == Memo;
}

QStringList TFVisualizarLog::linhas() const {
    QStringList out;
    if (editavel()) {
        const QString text = Memo->toPlainText();
        if (!text.isEmpty() || Memo->document()->blockCount() > 1)
            out = text.split(QLatin1Char('\n'));
        return out;
    }
    for (qsizetype i = 0; i < visao->document().lineCount(); ++i)
        out << visao->document().line(i);
    return out;
}

void TFVisualizarLog::run(Job work) {
    stopJob();
    const int id = ++jobId_;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    busy_ = true;
    btCancelar->setEnabled(true);
    job_ = std::thread([this, work = std::move(work), cancel = cancel_, id] {
        std::function<void()> done = work(*cancel);
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), id] {
                if (id != jobId_)
                    return; // cancelled or replaced since
                if (job_.joinable())
                    job_.join();
                busy_ = false;
                btCancelar->setEnabled(false);
                ui::guarded([&] {
                    if (done)
                        done();
                });
            },
            Qt::QueuedConnection);
    });
}

void TFVisualizarLog::stopJob() {
    if (cancel_)
        *cancel_ = true;
    if (job_.joinable())
        job_.join();
    ++jobId_;
    busy_ = false;
    if (btCancelar != nullptr)
        btCancelar->setEnabled(false);
    if (filterPending_) {
        // A filter that never finished leaves every line shown.
        filterPending_ = false;
        const QSignalBlocker block(filtrar);
        filtrar->setChecked(memoFiltered_ || visao->filtering());
    }
}

void TFVisualizarLog::cancelarBusca() {
    const bool was = busy_;
    stopJob();
    if (!was)
        return;
    lblEstado->setText(QStringLiteral("Busca cancelada"));
}

void TFVisualizarLog::abrirBusca() {
    barraBusca->show();
    textoBusca->setFocus(Qt::ShortcutFocusReason);
    textoBusca->selectAll();
    markMemoMatches();
}

void TFVisualizarLog::buscar(bool anterior) {
    const QString text = textoBusca->text();
    if (text.isEmpty() || !loaded_) {
        abrirBusca();
        return;
    }
    const bool cs = diferenciar->isChecked();
    lblEstado->setText(QStringLiteral("Buscando…"));
    const QString notFound = QStringLiteral("Texto não encontrado");
    if (editavel()) {
        const QTextCursor at = Memo->textCursor();
        const qsizetype from = anterior            ? at.selectionStart()
                               : at.hasSelection() ? at.selectionStart() + 1
                                                   : at.position();
        const int revision = Memo->document()->revision();
        run([this, snapshot = Memo->toPlainText(), text, cs, from, anterior, revision,
             notFound](const std::atomic<bool>& cancel) -> std::function<void()> {
            const Qt::CaseSensitivity sense = cs ? Qt::CaseSensitive : Qt::CaseInsensitive;
            const QStringView all(snapshot);
            // In slices, so that a cancel is seen within one.
            constexpr qsizetype slice = 1 << 20;
            const auto forward = [&](qsizetype start) -> qsizetype {
                for (qsizetype pos = start; pos < all.size() && !cancel; pos += slice) {
                    const qsizetype at =
                        all.mid(pos, slice + text.size() - 1).indexOf(text, 0, sense);
                    if (at >= 0)
                        return pos + at;
                }
                return -1;
            };
            const auto backward = [&](qsizetype before) -> qsizetype {
                for (qsizetype end = std::min(all.size(), before + text.size() - 1);
                     end > 0 && !cancel; end -= slice) {
                    const qsizetype begin = std::max<qsizetype>(0, end - slice - text.size() + 1);
                    const qsizetype at = all.mid(begin, end - begin).lastIndexOf(text, -1, sense);
                    if (at >= 0 && begin + at < before)
                        return begin + at;
                }
                return -1;
            };
            qsizetype found = anterior ? backward(from) : forward(from);
            if (found < 0) // from the other end
                found = anterior ? backward(all.size()) : forward(0);
            return [this, found, text, revision, notFound] {
                if (found < 0 || Memo->document()->revision() != revision) {
                    lblEstado->setText(notFound);
                    return;
                }
                QTextCursor cursor(Memo->document());
                cursor.setPosition(static_cast<int>(found));
                cursor.setPosition(static_cast<int>(found + text.size()), QTextCursor::KeepAnchor);
                Memo->setTextCursor(cursor);
                Memo->ensureCursorVisible();
                lblEstado->clear();
                markMemoMatches();
            };
        });
        return;
    }
    const app::LogDocument doc = document_;
    const qsizetype line =
        visao->currentLine() >= 0 ? visao->currentLine() : visao->firstVisibleLine();
    qint64 from = doc.lineStart(line);
    if (visao->matchLine() == line)
        from += visao->matchColumn() + (anterior ? 0 : 1);
    // With the index complete, bytes appended since are not searched: a
    // match there would have no line yet. While indexing, the wait below
    // gives the match its line.
    const qint64 limit = doc.indexing() ? -1 : doc.indexed();
    run([this, doc, text, cs, from, anterior, notFound,
         limit](const std::atomic<bool>& cancel) -> std::function<void()> {
        qint64 at = doc.find(text, cs, from, anterior, cancel, limit);
        if (at < 0 && !cancel) // from the other end
            at = doc.find(text, cs, anterior ? std::numeric_limits<qint64>::max() / 2 : 0, anterior,
                          cancel, limit);
        qsizetype found = -1;
        while (at >= 0 && !cancel && (found = doc.lineAt(at)) < 0 && doc.indexing())
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // not indexed yet
        const qint64 column = found >= 0 ? at - doc.lineStart(found) : 0;
        return [this, found, column, text, notFound] {
            if (found < 0) {
                lblEstado->setText(notFound);
                return;
            }
            visao->setMatch(found, column, text.size());
            lblEstado->clear();
        };
    });
}

void TFVisualizarLog::filtrarLinhas(bool ligado) {
    const QString text = textoBusca->text();
    if (ligado && (text.isEmpty() || !loaded_)) {
        // Nothing to filter by yet: the box stays off.
        const QSignalBlocker block(filtrar);
        filtrar->setChecked(false);
        if (text.isEmpty())
            abrirBusca();
        return;
    }
    stopJob();
    if (ligado != filtrar->isChecked()) {
        const QSignalBlocker block(filtrar);
        filtrar->setChecked(ligado);
    }
    const bool cs = diferenciar->isChecked();
    if (!ligado) {
        lblEstado->clear();
        if (editavel()) {
            QTextDocument* doc = Memo->document();
            for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                b.setVisible(true);
                b.setLineCount(1);
            }
            doc->markContentsDirty(0, doc->characterCount());
            memoFiltered_ = false;
            if (memoRestore_ >= 0) {
                moveMemoCursor(memoRestore_);
                Memo->verticalScrollBar()->setValue(memoRestoreScroll_);
                Memo->ensureCursorVisible(); // the find bar may have taken a line
            } else {
                Memo->centerCursor();
            }
            memoRestore_ = -1;
        } else {
            visao->clearFilter();
        }
        return;
    }
    if (editavel()) {
        run([this, snapshot = Memo->toPlainText(), text,
             cs](const std::atomic<bool>& cancel) -> std::function<void()> {
            const Qt::CaseSensitivity sense = cs ? Qt::CaseSensitive : Qt::CaseInsensitive;
            std::vector<char> shown;
            for (const QStringView line : QStringView(snapshot).tokenize(QLatin1Char('\n'))) {
                if (cancel)
                    return {};
                shown.push_back(line.contains(text, sense) ? 1 : 0);
            }
            return [this, shown = std::move(shown)] {
                QTextDocument* doc = Memo->document();
                if (static_cast<std::size_t>(doc->blockCount()) != shown.size())
                    return; // edited meanwhile
                if (!memoFiltered_) {
                    memoRestore_ = Memo->textCursor().position();
                    memoRestoreScroll_ = Memo->verticalScrollBar()->value();
                }
                const int restore = memoRestore_;
                int count = 0;
                std::size_t i = 0;
                for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++i) {
                    b.setVisible(shown[i] != 0);
                    b.setLineCount(shown[i] != 0 ? 1 : 0);
                    count += shown[i];
                }
                doc->markContentsDirty(0, doc->characterCount());
                memoFiltered_ = true;
                filterPending_ = false;
                // The cursor moves to the nearest line shown.
                QTextBlock at = Memo->textCursor().block();
                while (at.isValid() && !at.isVisible())
                    at = at.next();
                if (!at.isValid())
                    for (at = Memo->textCursor().block(); at.isValid() && !at.isVisible();)
                        at = at.previous();
                if (at.isValid() && at != Memo->textCursor().block())
                    moveMemoCursor(at.position());
                memoRestore_ = restore;
                Memo->ensureCursorVisible();
                lblEstado->setText(lineCountText(count));
                markMemoMatches();
            };
        });
        filterPending_ = true;
        return;
    }
    const app::LogDocument doc = document_;
    run([this, doc, text, cs](const std::atomic<bool>& cancel) -> std::function<void()> {
        qsizetype covered = 0;
        // Read before filtering: what is indexed meanwhile is taken in by
        // the next extension rather than lost.
        const qint64 bytes = doc.indexed();
        std::vector<qint64> lines = doc.filter(text, cs, 0, cancel, &covered);
        return [this, lines = std::move(lines), covered, bytes]() mutable {
            filterPending_ = false;
            filterCovered_ = covered;
            filterBytes_ = bytes;
            lblEstado->setText(lineCountText(static_cast<qsizetype>(lines.size())));
            visao->setFilter(std::move(lines));
        };
    });
    filterPending_ = true;
}

void TFVisualizarLog::extendFilter() {
    const app::LogDocument doc = document_;
    const qsizetype from = filterCovered_;
    run([this, doc, from, text = textoBusca->text(),
         cs = diferenciar->isChecked()](const std::atomic<bool>& cancel) -> std::function<void()> {
        qsizetype covered = from;
        const qint64 bytes = doc.indexed();
        std::vector<qint64> lines = doc.filter(text, cs, from, cancel, &covered);
        return [this, lines = std::move(lines), from, covered, bytes] {
            filterCovered_ = covered;
            filterBytes_ = bytes;
            visao->extendFilter(from, lines);
            lblEstado->setText(lineCountText(visao->rowCount()));
        };
    });
}

void TFVisualizarLog::markMemoMatches() {
    QList<QTextEdit::ExtraSelection> marks;
    const QString text = textoBusca->text();
    if (!text.isEmpty() && barraBusca->isVisible() && editavel()) {
        const Qt::CaseSensitivity sense =
            diferenciar->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        QTextBlock block = Memo->cursorForPosition(QPoint(0, 0)).block();
        const QTextBlock last =
            Memo->cursorForPosition(QPoint(0, Memo->viewport()->height())).block();
        for (; block.isValid() && marks.size() < kMaxMarks; block = block.next()) {
            if (block.isVisible()) {
                const QString line = block.text();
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
            if (block == last)
                break;
        }
    }
    Memo->setExtraSelections(marks);
}

} // namespace windows
