#include "app/LogDocument.h"
#include "support/LogDocumentProbe.h"
#include "support/Memory.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/Runner.h"
#include "windows/TFVisualizarLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testing_support::ScriptedDialogs;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Lines of a generated log: most alike, a few with "erro" in some case.
constexpr int kSmall = 20000;  // opens in the text area
constexpr int kLarge = 260000; // over 8 MB: opens in the line view
int lastErro(int lines) {
    return lines - 3;
}

std::string generated(int lines) {
    const std::map<int, std::string> special = {
        {100, "ERRO de rede"}, {5000, "erro de disco"}, {lastErro(lines), "ERRO final"}};
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 48);
    for (int i = 0; i < lines; ++i) {
        text += "linha " + std::to_string(i) + " a\xe7\xe3o ";
        const auto it = special.find(i);
        text += it != special.end() ? it->second : std::string("registro ok xxxxxxxxxxxxxxxx");
        text += "\r\n";
    }
    return text;
}

void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// The line the operator is on, in either view.
int currentLine(windows::TFVisualizarLog& w) {
    if (w.inTextArea())
        return w.Memo->textCursor().blockNumber();
    return static_cast<int>(w.lineView->currentLine().get());
}

qsizetype lineCount(windows::TFVisualizarLog& w) {
    return w.inTextArea() ? w.Memo->document()->blockCount() : w.lineView->document().lineCount();
}

QString lastLine(windows::TFVisualizarLog& w) {
    if (w.inTextArea())
        return w.Memo->document()->lastBlock().text();
    const app::LogDocument& doc = w.lineView->document();
    return doc.line(app::LineNumber(doc.lineCount() - 1));
}

QScrollBar* verticalBar(windows::TFVisualizarLog& w) {
    return w.inTextArea() ? w.Memo->verticalScrollBar() : w.lineView->verticalScrollBar();
}

// A window showing a generated log, chosen through the chooser, indexed.
struct Shown {
    ScriptedDialogs dialogs;
    TempDir dir;
    std::string path;
    std::unique_ptr<windows::TFVisualizarLog> w = std::make_unique<windows::TFVisualizarLog>();

    explicit Shown(const std::string& text, bool follow = false) : path(dir.file("log.txt")) {
        writeFile(path, text);
        w->show();
        QApplication::setActiveWindow(w.get());
        w->followBox->setChecked(follow);
        dialogs.fileAnswers = {QString::fromStdString(path)};
        w->SpeedButtonClick();
        QTRY_VERIFY_WITH_TIMEOUT(!w->lineView->document().indexing(), 20000);
    }
};

// Points on the line view's rows, from the top.
struct LogViewRows {
    QWidget* view;
    explicit LogViewRows(windows::LogView* v) : view(v) {}
    QPoint at(int row) const { return QPoint(20, row * view->fontMetrics().lineSpacing() + 3); }
};

} // namespace

class TstVisualizarLog : public QObject {
    Q_OBJECT

private slots:

    void choosingLoadingAndCancelling() {
        ScriptedDialogs dialogs;
        TempDir dir;
        writeFile(dir.file("a.txt"), "primeiro\r\nsegundo\r\n");
        writeFile(dir.file("b.txt"), "outro");
        writeFile(dir.file("vazio.txt"), "");
        windows::TFVisualizarLog w;
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("Visualizar Log"));
        QCOMPARE(w.size(), QSize(795, 463));

        dialogs.fileAnswers = {QString::fromStdString(dir.file("a.txt"))};
        QTest::mouseClick(w.SpeedButton, Qt::LeftButton);
        QCOMPARE(dialogs.fileRequests, QStringList{"||*.txt (*.txt)"});
        QCOMPARE(w.Arquivo->text(), QString::fromStdString(dir.file("a.txt")));
        QCOMPARE(w.lines(), (QStringList{"primeiro", "segundo"}));
        QVERIFY(w.inTextArea());
        QVERIFY(w.Memo->isReadOnly()); // what is searched is what is shown

        w.SpeedButtonClick(); // cancelled: nothing changes
        QCOMPARE(w.Arquivo->text(), QString::fromStdString(dir.file("a.txt")));
        QCOMPARE(w.lines(), (QStringList{"primeiro", "segundo"}));

        dialogs.fileAnswers = {QString::fromStdString(dir.file("b.txt"))};
        w.SpeedButtonClick();
        QCOMPARE(w.lines(), QStringList{"outro"});

        dialogs.fileAnswers = {QString::fromStdString(dir.file("vazio.txt"))};
        w.SpeedButtonClick();
        QCOMPARE(w.lines(), QStringList{});
        QCOMPARE(w.Arquivo->text(), QString::fromStdString(dir.file("vazio.txt")));

        // Every showing starts empty.
        dialogs.fileAnswers = {QString::fromStdString(dir.file("a.txt"))};
        w.SpeedButtonClick();
        w.hide();
        w.show();
        QCOMPARE(w.Arquivo->text(), QString());
        QCOMPARE(w.lines(), QStringList{});
        QVERIFY(dialogs.shown.isEmpty());
    }

    void aFileThatVanishedIsReportedWithItsNameAndReason() {
        ScriptedDialogs dialogs;
        TempDir dir;
        writeFile(dir.file("a.txt"), "antes");
        windows::TFVisualizarLog w;
        w.show();
        dialogs.fileAnswers = {QString::fromStdString(dir.file("a.txt")),
                               QString::fromStdString(dir.file("sumiu.txt"))};
        w.SpeedButtonClick();
        QTest::mouseClick(w.SpeedButton, Qt::LeftButton);
        QCOMPARE(dialogs.shown.size(), 1);
        const QString text = dialogs.shown[0].text;
        QVERIFY2(text.contains(QString::fromStdString(dir.file("sumiu.txt"))), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No such file")), qPrintable(text));
        QCOMPARE(w.Arquivo->text(), QString::fromStdString(dir.file("sumiu.txt")));
        QCOMPARE(w.lines(), QStringList{"antes"});
    }

    // Only regular files open: a named pipe with no writer, a device, a
    // socket or a folder is refused at once, without the window waiting in
    // open(); a link to a regular file opens.
    void onlyRegularFilesOpen_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::newRow("pipe") << "pipe" << false;
        QTest::newRow("device") << "device" << false;
        QTest::newRow("socket") << "socket" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a file") << "link" << true;
    }
    void onlyRegularFilesOpen() {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        ScriptedDialogs dialogs;
        TempDir dir;
        writeFile(dir.file("a.txt"), "antes");
        std::string path = dir.file("especial");
        int socketFd = -1;
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        } else if (kind == "device") {
            path = "/dev/zero";
        } else if (kind == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else if (kind == "folder") {
            std::filesystem::create_directory(path);
        } else {
            std::filesystem::create_symlink(dir.file("a.txt"), path);
        }
        // Should the window wait in open() on the pipe, a writer lets it go
        // after a while, and the test fails instead of hanging.
        std::atomic<bool> done{false}, waitedInOpen{false};
        std::thread rescuer([&] {
            for (int i = 0; i < 300 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (kind == "pipe" && !done) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                waitedInOpen = fd >= 0;
                if (fd >= 0)
                    ::close(fd);
            }
        });
        windows::TFVisualizarLog w;
        w.show();
        dialogs.fileAnswers = {QString::fromStdString(path)};
        QTest::mouseClick(w.SpeedButton, Qt::LeftButton);
        done = true;
        rescuer.join();
        if (socketFd >= 0)
            ::close(socketFd);
        QVERIFY(!waitedInOpen);
        if (opens) {
            QVERIFY(dialogs.shown.isEmpty());
            QCOMPARE(w.lines(), QStringList{"antes"});
            return;
        }
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].text,
                 QStringLiteral("O arquivo %1 não é um arquivo comum e não pode ser aberto.")
                     .arg(QString::fromStdString(path)));
        QCOMPARE(w.lines(), QStringList{});
    }

    void aLargeLogOpensInTheLineViewAndScrollsToItsEnd() {
        ScriptedDialogs dialogs;
        TempDir dir;
        const std::string path = dir.file("grande.txt");
        {
            std::string line(100, 'x');
            std::string text;
            text.reserve(static_cast<std::size_t>(windows::TFVisualizarLog::kEditableLimit) +
                         200000);
            int n = 0;
            while (text.size() <=
                   static_cast<std::size_t>(windows::TFVisualizarLog::kEditableLimit))
                text += "linha " + std::to_string(n++) + " " + line + "\r\n";
            text += std::string("fim\0bin\xff", 8);
            writeFile(path, text);
        }
        windows::TFVisualizarLog w;
        w.show();
        dialogs.fileAnswers = {QString::fromStdString(path)};
        w.SpeedButtonClick();
        QVERIFY(!w.inTextArea());
        const app::LogDocument& doc = w.lineView->document();
        QTRY_VERIFY_WITH_TIMEOUT(!doc.indexing(), 20000);
        QVERIFY(doc.lineCount() > 70000);
        // One offset a line, in chunks of 64 Ki lines.
        QVERIFY(app::LogDocumentProbe::indexMemory(doc) <= 8 * (doc.lineCount() + 65536));
        QCOMPARE(doc.line(app::LineNumber(0)).left(8), QStringLiteral("linha 0 "));
        QCOMPARE(doc.line(app::LineNumber(doc.lineCount() - 1)),
                 QString::fromUtf8("fim\u2400bin\u00ff"));
        w.lineView->setFocus();
        QTest::keyClick(w.lineView, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.lineView->verticalScrollBar()->value(),
                 w.lineView->verticalScrollBar()->maximum());
        QVERIFY(w.lineView->firstVisibleLine().get() > 70000);
        w.lineView->viewport()->grab(); // paints the last page without trouble
    }

    // From the top, F3 goes through every match and round to the first
    // again; Shift+F3 goes back; a text nowhere says so.
    void findGoesThroughTheWholeFile_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<int>>("matches");
        for (const int lines : {kSmall, kLarge}) {
            const char* view = lines == kSmall ? "text area" : "line view";
            QTest::addRow("%s, any case", view)
                << lines << "erro" << false << QList<int>{100, 5000, lastErro(lines)};
            QTest::addRow("%s, same case", view)
                << lines << "ERRO" << true << QList<int>{100, lastErro(lines)};
            QTest::addRow("%s, accented", view) << lines << QString::fromUtf8("AÇÃO ERRO F")
                                                << false << QList<int>{lastErro(lines)};
        }
    }
    void findGoesThroughTheWholeFile() {
        QFETCH(int, lines);
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<int>, matches);
        Shown shown(generated(lines));
        windows::TFVisualizarLog& w = *shown.w;
        QCOMPARE(w.inTextArea(), lines == kSmall);

        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.findBar->isVisible());
        QTRY_VERIFY(w.findText->hasFocus());
        w.matchCase->setChecked(caseSensitive);
        QTest::keyClicks(w.findText, text);
        QTest::keyClick(w.findText, Qt::Key_Return);
        QList<int> found;
        for (int i = 0; i <= matches.size(); ++i) {
            if (i > 0)
                QTest::keyClick(&w, Qt::Key_F3);
            QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
            QCOMPARE(w.lblEstado->text(), QString());
            found << currentLine(w);
            // The match itself is marked, in the file's own case.
            const QString line = w.inTextArea()
                                     ? w.Memo->textCursor().block().text()
                                     : w.lineView->document().line(app::LineNumber(currentLine(w)));
            const qsizetype column = line.indexOf(text, 0, Qt::CaseInsensitive);
            if (w.inTextArea()) {
                QCOMPARE(w.Memo->textCursor().selectedText(), line.mid(column, text.size()));
                // Every match in sight is marked, this one among them.
                bool marked = false;
                for (const auto& mark : w.Memo->extraSelections())
                    marked = marked || (mark.cursor.selectionStart() ==
                                        w.Memo->textCursor().selectionStart());
                QVERIFY(marked);
            } else
                QCOMPARE(w.lineView->matchColumn(), column);
        }
        QCOMPARE(found, matches + QList<int>{matches[0]});

        QTest::keyClick(&w, Qt::Key_F3, Qt::ShiftModifier); // back from the first: the last
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(currentLine(w), matches.last());

        w.findText->setText("inexistente");
        QTest::keyClick(w.findText, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lblEstado->text(), QString::fromUtf8("Texto não encontrado"));
        QCOMPARE(currentLine(w), matches.last());
        QVERIFY(w.isVisible());
    }

    // Bytes appended after the index was complete hold no line yet: a match
    // there is not taken for "not found", the search goes round to the one
    // the index knows.
    void findSkipsWhatWasAppendedAfterTheIndex() {
        Shown shown(generated(kLarge)); // not following: the appended line stays unindexed
        windows::TFVisualizarLog& w = *shown.w;
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(w.findText->hasFocus());
        QTest::keyClicks(w.findText, QStringLiteral("ERRO final"));
        QTest::keyClick(w.findText, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(currentLine(w), lastErro(kLarge));
        append(shown.path, "ERRO final outra vez\r\n");
        QTest::keyClick(&w, Qt::Key_F3);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lblEstado->text(), QString());
        QCOMPARE(currentLine(w), lastErro(kLarge));
    }

    // The filter shows only the lines with the text and counts them; off,
    // the view is back at the line the operator was on: the one before the
    // filter, or the one picked under it.
    void filterShowsOnlyMatchingLinesAndComesBack_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("pick");
        QTest::newRow("text area") << kSmall << false;
        QTest::newRow("text area, a line picked") << kSmall << true;
        QTest::newRow("line view") << kLarge << false;
        QTest::newRow("line view, a line picked") << kLarge << true;
    }
    void filterShowsOnlyMatchingLinesAndComesBack() {
        QFETCH(int, lines);
        QFETCH(bool, pick);
        Shown shown(generated(lines));
        windows::TFVisualizarLog& w = *shown.w;
        const auto goTo = [&](int line) {
            if (w.inTextArea())
                w.Memo->setTextCursor(QTextCursor(w.Memo->document()->findBlockByNumber(line)));
            else
                w.lineView->setCurrentLine(app::LineNumber(line));
        };
        goTo(4000);
        w.openFind();
        w.findText->setText("erro");
        w.filterBox->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lblEstado->text(), QStringLiteral("3 linhas"));
        QList<int> visible;
        if (w.inTextArea()) {
            for (QTextBlock b = w.Memo->document()->begin(); b.isValid(); b = b.next())
                if (b.isVisible())
                    visible << b.blockNumber();
        } else {
            for (qsizetype row = 0; row < w.lineView->rowCount(); ++row)
                visible << static_cast<int>(w.lineView->lineOfRow(row).get());
        }
        QCOMPARE(visible, (QList<int>{100, 5000, lastErro(lines)}));
        QCOMPARE(w.lines().size(), lines); // hidden, not gone
        // The case box filters again at once: only line 5000 has "erro" as written.
        w.matchCase->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lblEstado->text(), QStringLiteral("1 linha"));
        w.matchCase->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lblEstado->text(), QStringLiteral("3 linhas"));
        if (pick) {
            if (w.inTextArea())
                goTo(100);
            else // a click on the first row shown
                QTest::mouseClick(w.lineView->viewport(), Qt::LeftButton, {}, QPoint(20, 3));
            QCOMPARE(currentLine(w), 100);
        }

        w.filterBox->setChecked(false);
        const int expected = pick ? 100 : 4000;
        QCOMPARE(currentLine(w), expected);
        if (w.inTextArea()) {
            QVERIFY(w.Memo->document()->findBlockByNumber(lines - 1).isVisible());
            QVERIFY(w.Memo->viewport()->rect().contains(w.Memo->cursorRect().center()));
        } else {
            QCOMPARE(w.lineView->rowCount(), lines);
            const qsizetype first = w.lineView->firstVisibleLine().get();
            QVERIFY(first <= expected &&
                    expected < first + w.lineView->verticalScrollBar()->pageStep());
        }
    }

    // "Acompanhar" keeps the end in sight and takes in what is appended; a
    // file replaced or cut short is read again from its start.
    void followTakesInAppendsRotationAndTruncation_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("change");
        for (const int lines : {100, kLarge})
            for (const char* change : {"append", "CR then LF", "rotate", "truncate"})
                QTest::addRow("%s, %s", lines == 100 ? "text area" : "line view", change)
                    << lines << QString(change);
    }
    void followTakesInAppendsRotationAndTruncation() {
        QFETCH(int, lines);
        QFETCH(QString, change);
        Shown shown(generated(lines), true);
        windows::TFVisualizarLog& w = *shown.w;
        QCOMPARE(lineCount(w), lines);
        QTRY_COMPARE(verticalBar(w)->value(), verticalBar(w)->maximum()); // opened at its end
        QVERIFY(verticalBar(w)->maximum() > 0);
        const std::string& path = shown.path;
        if (change == "append") {
            append(path, "nova linha\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QStringLiteral("nova linha"), 5000);
            QCOMPARE(lineCount(w), lines + 1);
            QTRY_COMPARE(verticalBar(w)->value(), verticalBar(w)->maximum());
        } else if (change == "CR then LF") {
            append(path, "meio\r");
            QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QStringLiteral("meio"), 5000);
            append(path, "\nfim");
            QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QStringLiteral("fim"), 5000);
            QCOMPARE(lineCount(w), lines + 2);
        } else if (change == "rotate") {
            std::filesystem::rename(path, path + ".1");
            writeFile(path, "depois da troca\n");
            QTRY_COMPARE_WITH_TIMEOUT(w.lines(), QStringList{"depois da troca"}, 5000);
        } else {
            writeFile(path, "cortado\n");
            QTRY_COMPARE_WITH_TIMEOUT(w.lines(), QStringList{"cortado"}, 5000);
        }
        QCOMPARE(w.Arquivo->text(), QString::fromStdString(path));
    }

    // A CR LF written in two pieces, each seen by a look of its own, ends one
    // line: the text area gains no empty line, so its lines stay the file's
    // and find and filter land on the right ones.
    void aLineBreakWrittenInPiecesEndsOneLine_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("CR | LF") << QStringList{"meio\r", "\n"};
        QTest::newRow("text | CR | LF") << QStringList{"meio", "\r", "\n"};
    }
    void aLineBreakWrittenInPiecesEndsOneLine() {
        QFETCH(QStringList, pieces);
        Shown shown(generated(100), true);
        windows::TFVisualizarLog& w = *shown.w;
        QVERIFY(w.inTextArea());
        for (const QString& piece : pieces) {
            append(shown.path, piece.toStdString());
            QTest::qWait(3 * windows::TFVisualizarLog::kFollowMs);
        }
        QCOMPARE(lastLine(w), QStringLiteral("meio"));
        QCOMPARE(lineCount(w), 101);
        append(shown.path, "fim\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QStringLiteral("fim"), 5000);
        QCOMPARE(lineCount(w), 102);

        w.Memo->moveCursor(QTextCursor::Start);
        w.openFind();
        w.findText->setText("fim");
        w.find();
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 5000);
        QCOMPARE(w.Memo->textCursor().selectedText(), QStringLiteral("fim"));
        QCOMPARE(currentLine(w), 101);

        w.filterBox->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(w.lblEstado->text(), QStringLiteral("1 linha"), 5000);
        QList<int> visible;
        for (QTextBlock b = w.Memo->document()->begin(); b.isValid(); b = b.next())
            if (b.isVisible())
                visible << b.blockNumber();
        QCOMPARE(visible, QList<int>{101});
        QCOMPARE(w.Memo->document()->findBlockByNumber(101).text(), QStringLiteral("fim"));
    }

    // Under a filter, following shows the appended lines that have the text
    // and counts them.
    void aFilterTakesInAppendedLines_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("text area") << 100;
        QTest::newRow("line view") << kLarge;
    }
    void aFilterTakesInAppendedLines() {
        QFETCH(int, lines);
        Shown shown(generated(lines), true);
        windows::TFVisualizarLog& w = *shown.w;
        w.openFind();
        w.findText->setText("erro");
        w.filterBox->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        const int before = lines == 100 ? 1 : 3; // a short log has only its last "erro"
        QCOMPARE(w.lblEstado->text(),
                 before == 1 ? QStringLiteral("1 linha") : QStringLiteral("%1 linhas").arg(before));
        append(shown.path, "sem nada\r\nnovo Erro no fim\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(w.lblEstado->text(), QStringLiteral("%1 linhas").arg(before + 1),
                                  5000);
        if (w.inTextArea()) {
            QVERIFY(w.Memo->document()->lastBlock().isVisible());
            QVERIFY(!w.Memo->document()->lastBlock().previous().isVisible());
        } else {
            QCOMPARE(w.lineView->lineOfRow(w.lineView->rowCount() - 1).get(), lines + 1);
        }
    }

    void aLineOfTwentyMegabytesShowsAtOnce() {
        TempDir dir;
        const std::string path = dir.file("linha.txt");
        std::string text = "inicio ";
        text.resize(20 * 1024 * 1024, 'x');
        text += "FIM";
        writeFile(path, text);
        ScriptedDialogs dialogs;
        windows::TFVisualizarLog w;
        w.show();
        dialogs.fileAnswers = {QString::fromStdString(path)};
        w.SpeedButtonClick();
        w.lineView->viewport()->grab();
        QVERIFY(!w.inTextArea());
        const app::LogDocument& doc = w.lineView->document();
        QTRY_VERIFY_WITH_TIMEOUT(!doc.indexing(), 20000);
        QCOMPARE(doc.lineCount(), 1);
        QCOMPARE(doc.lineLength(app::LineNumber(0)), qsizetype(text.size()));
        QCOMPARE(doc.lineSlice(app::LineNumber(0), 0, 6), QStringLiteral("inicio"));
        // The bar reaches the line's end, painted by the columns in sight.
        w.lineView->refresh();
        QScrollBar* bar = w.lineView->horizontalScrollBar();
        QVERIFY(bar->maximum() + bar->pageStep() > qsizetype(text.size()));
        bar->setValue(bar->maximum());
        w.lineView->viewport()->grab();

        // A match far along the line brings its columns into sight.
        bar->setValue(0);
        w.findText->setText("fim");
        w.find();
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lineView->matchColumn(), qsizetype(text.size()) - 3);
        QVERIFY(bar->value() <= w.lineView->matchColumn());
        QVERIFY(bar->value() + bar->pageStep() >= w.lineView->matchColumn() + 3);
    }

    // A log of 16 GiB (sparse: zeros after its first line) shows its first
    // line while it is indexed; a search through it stops promptly on Esc,
    // on "Cancelar", on "Fechar" and when the window goes, having found nothing.
    void aSearchIsCancelled_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("Cancelar") << "Cancelar";
        QTest::newRow("Fechar") << "Fechar";
        QTest::newRow("window destroyed") << "destroyed";
    }
    void aSearchIsCancelled() {
        QFETCH(QString, how);
        TempDir dir;
        const std::string path = dir.file("enorme.txt");
        writeFile(path, "primeira linha\n");
        // Large enough that reading it all takes far longer than the bound below.
        std::filesystem::resize_file(path, std::uintmax_t(16) << 30);
        ScriptedDialogs dialogs;
        auto w = std::make_unique<windows::TFVisualizarLog>();
        w->show();
        QApplication::setActiveWindow(w.get());
        dialogs.fileAnswers = {QString::fromStdString(path)};
        w->SpeedButtonClick();
        QVERIFY(w->lineView->document().indexing());
        QVERIFY(w->lblIndice->text().startsWith(QString::fromUtf8("Indexando…")));
        QCOMPARE(w->lineView->document().line(app::LineNumber(0)),
                 QStringLiteral("primeira linha"));
        w->lineView->viewport()->grab();

        w->openFind();
        w->findText->setText("inexistente");
        w->find();
        QVERIFY(w->searching());
        if (how == "destroyed") {
            w.reset();
            return;
        }
        if (how == "Fechar") {
            QTest::mouseClick(w->btFechar, Qt::LeftButton);
            QVERIFY(!w->isVisible());
            QVERIFY(!w->searching());
            QTest::qWait(100);
            QVERIFY(!w->lineView->matchLine().valid());
            return;
        }
        if (how == "Esc")
            QTest::keyClick(w->findText, Qt::Key_Escape);
        else
            QTest::mouseClick(w->btCancelar, Qt::LeftButton);
        QVERIFY(!w->searching());
        QCOMPARE(w->lblEstado->text(), QStringLiteral("Busca cancelada"));
        QVERIFY(!w->btCancelar->isEnabled());
        QTest::qWait(100); // whatever the search had posted is dropped
        QVERIFY(!w->lineView->matchLine().valid());
        QCOMPARE(w->lblEstado->text(), QStringLiteral("Busca cancelada"));
        QVERIFY(w->isVisible()); // Esc stopped the search, not the window
    }

    void linesAreSelectedAndCopiedInTheLineView() {
        Shown shown(generated(kLarge));
        windows::TFVisualizarLog& w = *shown.w;
        LogViewRows rows(w.lineView);
        QTest::mousePress(w.lineView->viewport(), Qt::LeftButton, {}, rows.at(2));
        QMouseEvent drag(QEvent::MouseMove, rows.at(4),
                         w.lineView->viewport()->mapToGlobal(rows.at(4)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.lineView->viewport(), &drag);
        QTest::mouseRelease(w.lineView->viewport(), Qt::LeftButton, {}, rows.at(4));
        const auto expected = [](int from, int to) {
            QStringList out;
            for (int i = from; i <= to; ++i)
                out << QString::fromUtf8("linha %1 ação registro ok xxxxxxxxxxxxxxxx").arg(i);
            return out.join('\n');
        };
        QTest::keyClick(w.lineView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected(2, 4));
        QTest::keyClick(w.lineView, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(w.lineView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected(2, 5));
        QTest::keyClick(w.lineView, Qt::Key_Up);
        QTest::keyClick(w.lineView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected(4, 4));
    }

    // The text area only takes files it lays out at once: small, and with no
    // line past 64 KiB (a few megabytes on one line kept the window busy for
    // seconds and took hundreds of megabytes there).
    void aLongLineOpensInTheLineView_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("editable");
        const qsizetype limit = windows::TFVisualizarLog::kLongLineLimit;
        QTest::newRow("short lines") << QByteArray("um\r\ndois\r\n") << true;
        QTest::newRow("a line of 64 KiB") << QByteArray(limit, 'x') + "\r\nfim" << true;
        QTest::newRow("a line one byte longer") << QByteArray(limit + 1, 'x') + "\r\nfim" << false;
        QTest::newRow("a long line among short ones")
            << "um\r\n" + QByteArray(200 * 1024, 'x') + "\r\ndois\r\n"
            << false;
        QTest::newRow("7 MB on one line") << "inicio " + QByteArray(7 * 1024 * 1024, 'x') << false;
    }
    void aLongLineOpensInTheLineView() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, editable);
        Shown shown(bytes.toStdString());
        windows::TFVisualizarLog& w = *shown.w;
        QCOMPARE(w.inTextArea(), editable);
        QCOMPARE(w.lines().join('\n'), QString::fromLatin1(bytes)
                                           .replace("\r\n", "\n")
                                           .chopped(bytes.endsWith("\r\n") ? 1 : 0));
    }

    // A followed file that outgrows the text area (past 8 MB, or a line past
    // 64 KiB) moves to the line view on the line the operator was on, at its
    // end, with its filter; the text area lets its text go.
    void aFollowedFileMovesToTheLineViewWhenItOutgrowsTheTextArea_data() {
        QTest::addColumn<QByteArray>("appended");
        QTest::addColumn<bool>("filter");
        const QByteArray past8Mb = QByteArray::fromStdString(generated(200000));
        QTest::newRow("past 8 MB") << past8Mb << false;
        QTest::newRow("past 8 MB, filtered") << past8Mb << true;
        QTest::newRow("a line past 64 KiB")
            << "longa " + QByteArray(100 * 1024, 'x') + "\r\nERRO no fim\r\n"
            << false;
    }
    void aFollowedFileMovesToTheLineViewWhenItOutgrowsTheTextArea() {
        QFETCH(QByteArray, appended);
        QFETCH(bool, filter);
        Shown shown(generated(100), true);
        windows::TFVisualizarLog& w = *shown.w;
        QVERIFY(w.inTextArea());
        w.Memo->setFocus();
        if (filter) {
            w.openFind();
            w.findText->setText("erro");
            w.filterBox->setChecked(true);
            QTRY_COMPARE_WITH_TIMEOUT(w.lblEstado->text(), QStringLiteral("1 linha"), 5000);
        }
        // Following: on the last line, or the last one the filter shows.
        const int line = currentLine(w);
        QCOMPARE(line, filter ? lastErro(100) : 99);
        append(shown.path, appended.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(!w.inTextArea(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.lineView->document().indexing(), 20000);
        const qsizetype added = appended.count("\r\n");
        QCOMPARE(lineCount(w), 100 + added);
        QCOMPARE(w.Memo->document()->characterCount(), 1);
        QCOMPARE(w.lineView->currentLine().get(), line);
        if (filter) {
            // "ERRO de rede", "erro de disco" and "ERRO final" appended
            QTRY_COMPARE_WITH_TIMEOUT(w.lblEstado->text(), QStringLiteral("4 linhas"), 20000);
            QVERIFY(w.lineView->filtering());
            QCOMPARE(w.lineView->lineOfRow(w.lineView->rowCount() - 1).get(),
                     100 + lastErro(200000));
        } else {
            QCOMPARE(lastLine(w),
                     QString::fromLatin1(appended.split('\n').value(added - 1)).trimmed());
        }
        QTRY_COMPARE(w.lineView->verticalScrollBar()->value(),
                     w.lineView->verticalScrollBar()->maximum());
        QVERIFY(w.lineView->verticalScrollBar()->maximum() > 0 || filter);
        // The focus stays where it was: the find bar, or the text, now the view.
        QVERIFY(filter ? w.findText->hasFocus() : w.lineView->hasFocus());

        // Appends go on showing there.
        append(shown.path, "depois ERRO\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QStringLiteral("depois ERRO"), 5000);
    }

    // The panel opens the log window, a log in the text area grows past
    // it while followed, the window closes: the panel's resident memory
    // comes back near where it was (180 MB stayed with the panel before).
    void closingTheWindowGivesItsMemoryBack() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the address sanitizer keeps freed memory in quarantine");
#endif
        using testing_support::statusBytes;
        TempDir dir;
        const std::string path = dir.file("log.txt");
        writeFile(path, generated(160000)); // under 8 MB: the text area
        ScriptedDialogs dialogs;
        dialogs.fileAnswers = {QString::fromStdString(path)};
        {
            // What any first window costs once (fonts, glyphs) is the panel's already.
            windows::TFVisualizarLog warm;
            warm.show();
            warm.Memo->grab();
            warm.lineView->grab();
            warm.close();
        }
        const std::size_t before = statusBytes("VmRSS");
        std::size_t inTextArea = 0;
        {
            windows::TFVisualizarLog w;
            w.show();
            w.followBox->setChecked(true);
            w.SpeedButtonClick();
            QVERIFY(w.inTextArea());
            w.Memo->grab();
            inTextArea = statusBytes("VmRSS");
            append(path, generated(60000));
            QTRY_VERIFY_WITH_TIMEOUT(!w.inTextArea(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!w.lineView->document().indexing(), 20000);
            w.lineView->grab();
            w.btFechar->click();
            QVERIFY(!w.isVisible());
            QCOMPARE(w.Memo->document()->characterCount(), 1);
            QCOMPARE(w.lineView->document().lineCount(), 0);
        }
        const std::size_t after = statusBytes("VmRSS");
        // A bound with a wide margin (the bench measures it): the text area
        // cost some 50 MB here, and over 70 MB stayed after closing.
        QVERIFY2(after < before + (inTextArea - before) / 2,
                 qPrintable(QStringLiteral("%1 MiB before, %2 MiB in the text area, %3 MiB after")
                                .arg(before / testing_support::kMiB)
                                .arg(inTextArea / testing_support::kMiB)
                                .arg(after / testing_support::kMiB)));
    }

    // Layouts, not fixed places: "Fechar" never covers the text or its
    // scroll bars, with or without the find bar, and the window keeps its size.
    // With "Acompanhar" on, an extension of the filter that F3 stops (the
    // find replaces it) is taken up again when the find is done: the line
    // appended with the text joins the filter without the file growing again.
    void aFilterExtensionStoppedByAFindIsTakenUpAgain() {
        Shown shown(generated(kLarge), true);
        windows::TFVisualizarLog& w = *shown.w;
        w.openFind();
        w.findText->setText("erro");
        w.filterBox->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!w.searching(), 20000);
        QCOMPARE(w.lineView->rowCount(), 3);
        auto* index = w.findChild<ui::Runner*>(QStringLiteral("indice"));
        QVERIFY(index != nullptr);
        bool stopped = false;
        // After the window's own handler, which has just started the extension.
        connect(index, &ui::Runner::ended, &w, [&] {
            if (!stopped && w.searching()) {
                stopped = true;
                w.find();
            }
        });
        append(shown.path, "linha nova com erro\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.lineView->rowCount(), 4, 5000);
        QCOMPARE(w.lineView->document().line(w.lineView->lineOfRow(3)),
                 QStringLiteral("linha nova com erro"));
    }

    // Read by keyboard alone, in either view: arrows and Page Down move the
    // line the operator is on, Shift selects, Ctrl+C copies, F3 finds from
    // there; Esc in the content closes the window in both views.
    void theContentIsReadByKeyboard_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("text area") << kSmall;
        QTest::newRow("line view") << kLarge;
    }
    void theContentIsReadByKeyboard() {
        QFETCH(int, lines);
        Shown shown(generated(lines));
        windows::TFVisualizarLog& w = *shown.w;
        QWidget* content = w.inTextArea() ? static_cast<QWidget*>(w.Memo) : w.lineView;
        QCOMPARE(w.inTextArea(), lines == kSmall);
        content->setFocus();
        QVERIFY(content->hasFocus());
        if (!w.inTextArea())
            QTest::keyClick(content, Qt::Key_Down); // the first press takes the first line
        QTest::keyClick(content, Qt::Key_Down);
        QTest::keyClick(content, Qt::Key_Down);
        QCOMPARE(currentLine(w), 2);
        QTest::keyClick(content, Qt::Key_PageDown);
        const int afterPage = currentLine(w);
        QVERIFY(afterPage > 2);
        QTest::keyClick(content, Qt::Key_Up);
        QCOMPARE(currentLine(w), afterPage - 1);
        // Two whole lines selected and copied.
        QTest::keyClick(content, Qt::Key_Home);
        QTest::keyClick(content, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(content, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(content, Qt::Key_C, Qt::ControlModifier);
        const QString first = QStringLiteral("linha %1 ").arg(afterPage - 1);
        const QString second = QStringLiteral("linha %1 ").arg(afterPage);
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.startsWith(first) && copied.contains(QLatin1Char('\n') + second),
                 qPrintable(copied.left(200)));
        // F3 finds from the operator's line: past line 100's "ERRO", the
        // next "erro" is line 5000's.
        for (int i = 0; i < 100 && currentLine(w) <= 100; ++i)
            QTest::keyClick(content, Qt::Key_PageDown);
        QVERIFY(currentLine(w) > 100 && currentLine(w) < 5000);
        w.findText->setText(QStringLiteral("erro"));
        QTest::keyClick(content, Qt::Key_F3);
        QTRY_VERIFY(!w.searching());
        QCOMPARE(currentLine(w), 5000);
        content->setFocus();
        QTest::keyClick(content, Qt::Key_Escape);
        QTRY_VERIFY(!w.isVisible());
    }

    void theCloseButtonCoversNothing_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("text area") << kSmall;
        QTest::newRow("line view") << kLarge;
    }
    void theCloseButtonCoversNothing() {
        QFETCH(int, lines);
        Shown shown(generated(lines));
        windows::TFVisualizarLog& w = *shown.w;
        QWidget* text = w.inTextArea() ? static_cast<QWidget*>(w.Memo) : w.lineView;
        for (const bool findBar : {false, true}) {
            w.findBar->setVisible(findBar);
            QTRY_COMPARE(w.findBar->isVisible(), findBar);
            QApplication::processEvents();
            QCOMPARE(w.size(), QSize(795, 463));
            const QRect area(text->mapTo(&w, QPoint(0, 0)), text->size());
            const QRect button(w.btFechar->mapTo(&w, QPoint(0, 0)), w.btFechar->size());
            QVERIFY2(!area.intersects(button),
                     qPrintable(QStringLiteral("%1 %2").arg(area.bottom()).arg(button.top())));
            QVERIFY(w.rect().contains(area));
            QVERIFY(w.rect().contains(button));
            QVERIFY(area.height() > 250);
        }
    }
};

QTEST_MAIN(TstVisualizarLog)
#include "tst_visualizarlog.moc"
