// Viewer benchmarks, measured against floors in the same run.
//   views-bench sync-all DATABASE
//   views-bench write-log FILE MIB      (generates a log of that size)
//   views-bench log-open BIG SMALL      (first paint of each, in the line view)
//   views-bench log-memory FILE
//   views-bench log-search FILE         (against grep -F -c)
//   views-bench log-follow FILE         (appends to a copy of FILE)
//   views-bench log-long-line FILE      (FILE against its text on one line)
//   views-bench log-close-memory FILE   (a copy of FILE followed past 8 MB, closed)
#include "db/Statements.h"
#include "support/LogDocumentProbe.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizarLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QThread>

#include "BenchUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::seconds;
using bench::statusKb;

// The text a search near the end looks for: on one line, a few lines before
// the end of every generated log.
const char* const kMarker = "MARCA-FINAL-7Q";

// A log as the integration service writes it: Windows-1252 text (\xed is an
// i acute, \xe7\xe3 "ca" with cedilla and tilde), CR LF breaks.
int writeLog(const QString& path, qint64 mib) {
    // Returns 1 when the file cannot be opened, and 0 or 1 after the last write according to the
    // file's error state. A MIB of 0 or less writes an empty file.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    // Lines are written until `written` reaches this size, so the file ends at most one line
    // (under 256 bytes) past mib MiB.
    const qint64 size = mib * 1024 * 1024;
    const std::string text = "Envio de registros ao servidor central conclu\xed"
                             "do sem pend\xea"
                             "ncias; aguardando o pr\xf3ximo ciclo de integra\xe7\xe3o.";
    std::string buffer;
    // A 2 MiB reserve with a flush at 1 MiB means the buffer never grows, since no line reaches
    // 256 bytes.
    buffer.reserve(1 << 21);
    // A fixed seed makes every run write the same bytes for the same size. `next` returns bits 8
    // to 31 of the generator state.
    std::uint32_t random = 7;
    const auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 8) & 0xFFFFFF;
    };
    qint64 written = 0;
    char line[256];
    for (qint64 i = 0; written < size; ++i) {
        // The marker goes on every line that starts when 300 to 599 bytes remain. Lines are
        // roughly 60 to 150 bytes, so this covers a few lines near the end.
        const bool marker = size - written < 600 && size - written >= 300;
        // `%.*s` prints a prefix of 20 to 89 bytes of the sentence. With the widest prefix and the
        // marker, a line stays far below the 256-byte buffer.
        const int n = std::snprintf(
            line, sizeof line, "11/12/2026 %02d:%02d:%02d [%06lld] lote %u: %.*s%s\r\n",
            static_cast<int>(i / 3600 % 24), static_cast<int>(i / 60 % 60),
            static_cast<int>(i % 60), static_cast<long long>(i), next() % 100000,
            static_cast<int>(20 + next() % 70), text.c_str(), marker ? kMarker : "");
        buffer.append(line, static_cast<std::size_t>(n));
        written += n;
        if (buffer.size() >= (1 << 20)) {
            file.write(buffer.data(), static_cast<qint64>(buffer.size()));
            buffer.clear();
        }
    }
    file.write(buffer.data(), static_cast<qint64>(buffer.size()));
    return file.error() == QFileDevice::NoError ? 0 : 1;
}

// Polls with 5 ms sleeps while the document indexes. The final processEvents delivers the updates
// posted when indexing finished.
void waitIndexed(windows::TFVisualizarLog& w) {
    while (w.lineView->document().indexing()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
}

// Sleeps between looks, so that the window's thread leaves the processor to
// the search.
void waitSearched(windows::TFVisualizarLog& w) {
    while (w.searching()) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
}

// Time to the first paint of a file's first page.
double firstPaint(const QString& path) {
    // A fresh window is built per call. The untimed grab pays for the window's own first paint, so
    // the timing covers only loading the file and painting its first page.
    windows::TFVisualizarLog w;
    w.show();
    w.lineView->viewport()->grab();
    const double t = seconds([&] {
        w.Arquivo->setText(path);
        w.carregar();
        w.lineView->viewport()->grab();
    });
    if (w.inTextArea())
        std::fprintf(stderr, "%s opened in the text area\n", qPrintable(path));
    return t;
}

// Time to the first paint of a file in whichever view takes it.
double firstPaintAnyView(const QString& path) {
    // Grabs the text area before timing, so its first-paint cost stays out of the measurement as
    // well.
    windows::TFVisualizarLog w;
    w.show();
    w.Memo->grab();
    return seconds([&] {
        w.Arquivo->setText(path);
        w.carregar();
        (w.inTextArea() ? static_cast<QWidget*>(w.Memo) : w.lineView)->grab();
    });
}

// Needs at least one line in the document, since it reads line lineCount() - 1.
QString lastLine(const windows::TFVisualizarLog& w) {
    const app::LogDocument& doc = w.lineView->document();
    return doc.line(app::LineNumber(doc.lineCount() - 1));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: views-bench sync-all|write-log|log-open|log-memory|log-search|"
                             "log-follow PATH...\n");
        return 2;
    }
    // Must be set before QApplication is constructed so that the platform plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string name = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);

    if (name == "sync-all") {
        db::Connection cn;
        cn.setSettings({path.toStdString(), "SYSDBA", "masterkey"});
        windows::TFUltRegSincro w(cn);
        w.CodigoFilial = "01";
        w.show();
        std::vector<double> ratios;
        for (int i = 0; i < 5; ++i) {
            // Each run times the window's list-everything action against the bare statement with
            // the same machine parameter, and takes their ratio.
            const double window = seconds([&] { w.btTodosClick(); });
            std::size_t rows = 0;
            const double bare = seconds([&] {
                rows = cn.query(db::sql::PrxRegTodos(), {{"PMaquina", "01"}}).rows.size();
            });
            std::printf("  run %d: list %.3f s (%zu rows), bare statement %.3f s (%zu rows)\n",
                        i + 1, window, w.cdsPrxReg().size(), bare, rows);
            ratios.push_back(window / bare);
        }
        std::printf("sync-all: ratio %.3f (target 2)\n", median(ratios));
        return 0;
    }
    // A non-numeric MIB parses as 0 and writes an empty file. A wrong argument count falls through
    // to "unknown benchmark".
    if (name == "write-log" && argc == 4)
        return writeLog(path, std::atoll(argv[3]));
    if (name == "log-open" && argc == 4) {
        const QString small = QString::fromLocal8Bit(argv[3]);
        std::vector<double> big;
        std::vector<double> reference;
        // Big and small files alternate within each run, so both see the same cache and allocator
        // state. The reported figure is the ratio of the two medians against 1.5.
        for (int i = 0; i < 5; ++i) {
            big.push_back(firstPaint(path));
            reference.push_back(firstPaint(small));
            std::printf("  run %d: first paint %.4f s (%.0f MiB), %.4f s (%.0f MiB)\n", i + 1,
                        big.back(), static_cast<double>(QFile(path).size()) / (1 << 20),
                        reference.back(), static_cast<double>(QFile(small).size()) / (1 << 20));
        }
        std::printf("  median first paint %.4f s against %.4f s\n", median(big), median(reference));
        bench::report("log-open", median(big) / median(reference), 1.5);
        return 0;
    }
    if (name == "log-memory") {
        // One opening per process. The viewer's own memory: anonymous pages,
        // not the page cache the file's blocks pass through.
        windows::TFVisualizarLog w;
        w.show();
        w.lineView->viewport()->grab();
        // Measured after the window has been shown and painted, so only the growth from opening
        // the file counts.
        const long before = statusKb("RssAnon:");
        const double indexing = seconds([&] {
            w.Arquivo->setText(path);
            w.carregar();
            waitIndexed(w);
        });
        w.lineView->viewport()->grab();
        const long after = statusKb("RssAnon:");
        const auto lines = static_cast<double>(w.lineView->document().lineCount());
        // The budget is 16 bytes per line plus 32 MiB, in kB. For 10,000,000 lines that is 156,250
        // + 32,768 = 189,018 kB. A printed ratio above 1 means over budget.
        const double budget = (16.0 * lines + 32.0 * 1024 * 1024) / 1024.0;
        std::printf("  %.0f lines indexed in %.2f s: anonymous memory grew %ld kB (index %lld "
                    "kB), budget %.0f kB\n",
                    lines, indexing, after - before,
                    static_cast<long long>(
                        app::LogDocumentProbe::indexMemory(w.lineView->document()) / 1024),
                    budget);
        std::printf("RATIO %.3f\n", static_cast<double>(after - before) / budget);
        return 0;
    }
    if (name == "log-search") {
        windows::TFVisualizarLog w;
        w.show();
        w.Arquivo->setText(path);
        w.carregar();
        waitIndexed(w);
        w.openFind();
        w.findText->setText(QString::fromLatin1(kMarker));
        w.matchCase->setChecked(true); // as grep -F
        const auto grep = [&] {
            QProcess p;
            p.start(QStringLiteral("grep"), {QStringLiteral("-F"), QStringLiteral("-c"),
                                             QString::fromLatin1(kMarker), path});
            p.waitForFinished(-1);
            return p.readAllStandardOutput().trimmed();
        };
        const auto search = [&] {
            w.lineView->setCurrentLine(app::LineNumber(0));
            w.find();
            waitSearched(w);
        };
        // Untimed first runs, so that grep and the viewer both read the file from the page cache.
        grep(); // both with the file in the page cache
        search();
        std::vector<double> ratios;
        for (int i = 0; i < 5; ++i) {
            QByteArray count;
            const double floor = seconds([&] { count = grep(); });
            const double viewer = seconds(search);
            const double bare = seconds([&] {
                w.lineView->document().find(QString::fromLatin1(kMarker), true, app::FileOffset(0),
                                            false);
            });
            const app::LineNumber line = w.lineView->currentLine();
            // Stops with status 1 if the line the viewer landed on lacks the marker, so a fast
            // wrong answer cannot pass.
            if (!w.lineView->document().line(line).contains(QString::fromLatin1(kMarker))) {
                std::fprintf(stderr, "the search did not find the marker\n");
                return 1;
            }
            std::printf("  run %d: search %.3f s (line %lld of %lld; the document's find alone "
                        "%.3f s), grep -F -c %.3f s (%s)\n",
                        i + 1, viewer, static_cast<long long>(line.get() + 1),
                        static_cast<long long>(w.lineView->document().lineCount()), bare, floor,
                        count.constData());
            ratios.push_back(viewer / floor);
        }
        w.matchCase->setChecked(false);
        // The case-insensitive timing is only printed and does not enter the ratio.
        std::printf("  the same search ignoring case: %.3f s\n", seconds(search));
        bench::report("log-search", median(ratios), 1.5);
        return 0;
    }
    if (name == "log-follow") {
        // On a copy, so that the generated log stays as it is.
        const QString copy = path + QStringLiteral(".acompanhado");
        // QFile::copy does not overwrite, so a copy left by an earlier run is removed first.
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return 1;
        std::vector<double> times;
        {
            windows::TFVisualizarLog w;
            w.show();
            w.followBox->setChecked(true);
            w.Arquivo->setText(copy);
            w.carregar();
            waitIndexed(w);
            QFile out(copy);
            out.open(QIODevice::Append);
            for (int i = 0; i < 5; ++i) {
                // The varying sleep lands each append at a different phase of the viewer's
                // polling.
                QThread::msleep(100 + 37 * i); // anywhere in the polling period
                const QString line = QStringLiteral("linha acompanhada %1").arg(i);
                // Timing starts before the write, so the figure covers writing, detection,
                // scrolling to the bottom and the paint.
                const auto start = std::chrono::steady_clock::now();
                out.write(line.toLatin1() + "\r\n");
                out.flush();
                // A line counts as shown only when it is the last document line and the scroll bar
                // is at its maximum.
                while (lastLine(w) != line || w.lineView->verticalScrollBar()->value() !=
                                                  w.lineView->verticalScrollBar()->maximum())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                w.lineView->viewport()->grab();
                times.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
                std::printf("  run %d: appended line shown after %.3f s\n", i + 1, times.back());
            }
        }
        // Runs after the window's scope has closed, once the window is gone.
        QFile::remove(copy);
        std::printf("log-follow: %.3f s at most (target 0.5)\n",
                    *std::max_element(times.begin(), times.end()));
        return 0;
    }
    if (name == "log-long-line") {
        // The same bytes with their line breaks made spaces: one line of
        // megabytes, against the lines as written (the text area's floor).
        const QString oneLine = path + QStringLiteral(".uma-linha");
        {
            QFile in(path);
            QFile out(oneLine);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                return 1;
            // Replacing CR and LF with spaces keeps the byte count, so only the line structure
            // differs from the original.
            out.write(in.readAll().replace('\r', ' ').replace('\n', ' '));
        }
        std::vector<double> ratios;
        for (int i = 0; i < 5; ++i) {
            // The file as written goes first in each run. Resident memory is taken just before and
            // just after opening the one-line copy.
            const double floor = firstPaintAnyView(path);
            const long rssBefore = statusKb("VmRSS:");
            const double one = firstPaintAnyView(oneLine);
            std::printf("  run %d: one line %.3f s, lines as written %.3f s (resident memory "
                        "%ld kB after, %ld kB before)\n",
                        i + 1, one, floor, statusKb("VmRSS:"), rssBefore);
            ratios.push_back(one / floor);
        }
        QFile::remove(oneLine);
        bench::report("log-long-line", median(ratios), 1);
        return 0;
    }
    if (name == "log-close-memory") {
        // One opening per process, as the panel opens the window: a log in the
        // text area, followed past 8 MB, then closed. The panel's resident
        // memory after closing against before opening.
        const QString copy = path + QStringLiteral(".fechado");
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return 1;
        {
            windows::TFVisualizarLog warm; // what any first window costs once
            warm.show();
            warm.Memo->grab();
            warm.lineView->grab();
        }
        // Taken after the warm-up window is destroyed, so the baseline already includes one-time
        // costs.
        const long before = statusKb("VmRSS:");
        long open = 0;
        {
            windows::TFVisualizarLog w;
            w.show();
            w.followBox->setChecked(true);
            w.Arquivo->setText(copy);
            w.carregar();
            w.Memo->grab();
            // The first resident reading while the log still sits in the text area. It is raised
            // later if the line view costs more.
            open = statusKb("VmRSS:");
            QFile out(copy);
            out.open(QIODevice::Append);
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            // Appends 1 MiB chunks of the original until the copy exceeds the editable limit,
            // which should move the viewer out of the text area.
            while (QFileInfo(copy).size() <= windows::TFVisualizarLog::kEditableLimit)
                out.write(in.read(1 << 20));
            out.close();
            // Waits at most 400 × 10 ms, 4 s, for the viewer to switch views.
            for (int i = 0; i < 400 && w.inTextArea(); ++i) {
                QThread::msleep(10);
                QCoreApplication::processEvents();
            }
            waitIndexed(w);
            (w.inTextArea() ? static_cast<QWidget*>(w.Memo) : w.lineView)->grab();
            open = std::max(open, statusKb("VmRSS:"));
            if (w.inTextArea())
                std::fprintf(stderr, "the log stayed in the text area\n");
            w.reject();
        }
        // Lets pending events, such as deferred deletions from closing, run before the after
        // reading.
        QCoreApplication::processEvents();
        const long after = statusKb("VmRSS:");
        QFile::remove(copy);
        std::printf("  resident memory %ld kB before opening, %ld kB open, %ld kB after closing\n",
                    before, open, after);
        // Above 1 means the process kept memory after the window was closed.
        std::printf("RATIO %.3f\n", static_cast<double>(after) / static_cast<double>(before));
        return 0;
    }
    // Reached for an unknown name, and for write-log or log-open without exactly four arguments.
    std::fprintf(stderr, "unknown benchmark %s\n", name.c_str());
    return 2;
}
