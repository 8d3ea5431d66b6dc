// The log document without a window: lines split at every kind of line
// break and stay whole when the file grows in pieces; find and filter see
// across the blocks the file is read in; an index run in a worker ends by
// saying how, out of memory included.
#include "app/LogDocument.h"
#include "support/LogDocumentProbe.h"
#include "support/LogFiles.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using app::FileOffset;
using app::LineNumber;
using testing_support::appendTo;
using testing_support::linesOf;
using testing_support::LogFile;
using testing_support::StopAfter;
using testing_support::TempDir;

// Line numbers, byte offsets and plain numbers do not mix unasked.
static_assert(!std::is_convertible_v<LineNumber, FileOffset>);
static_assert(!std::is_convertible_v<FileOffset, LineNumber>);
static_assert(!std::is_convertible_v<qint64, LineNumber>);
static_assert(!std::is_convertible_v<qint64, FileOffset>);

namespace {

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "linha " + std::to_string(i) + " de um log de teste\n";
    return text;
}

} // namespace

TEST(LogDocument, LinesSplitAtEveryLineBreak) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"one line", "abc", {"abc"}},
        {"trailing LF", "a\nb\n", {"a", "b"}},
        {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"blank lines", "\n\r\n\r", {"", "", ""}},
        {"CR then CRLF", "a\r\r\nb", {"a", "", "b"}},
        {"Windows-1252", "a\xe7\xe3o \x80", {"ação €"}},
        {"NUL kept", std::string("a\0b\nc", 5), {"a\u2400b", "c"}},
    };
    for (const Case& c : cases) {
        const LogFile file(c.bytes);
        app::LogDocument doc = file.open();
        EXPECT_TRUE(doc.indexNow());
        EXPECT_EQ(linesOf(doc), c.lines) << c.name;
    }
}

TEST(LogDocument, PiecesAppendedIndexAsOneFile) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::string wide(4 * 1024 * 1024 - 1, 'x'); // a CR LF across the first block's end
    const Case cases[] = {
        {"CR then LF apart", {"a\r", "\nb"}, {"a", "b"}},
        {"a line grows", {"ab", "c\r\n", "d"}, {"abc", "d"}},
        {"empty first", {"", "x\n"}, {"x"}},
        {"CR, CR LF apart", {"a\r\r", "\n"}, {"a", ""}},
        {"CR LF across a block", {wide + "\r\nb"}, {wide, "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("log.txt");
        testing_support::writeFile(path, c.pieces[0]);
        app::LogDocument doc = app::LogDocument::load(QString::fromStdString(path));
        EXPECT_TRUE(doc.indexNow());
        for (std::size_t i = 1; i < c.pieces.size(); ++i) {
            appendTo(path, c.pieces[i]);
            EXPECT_EQ(doc.poll(), app::LogDocument::Change::Grew);
            doc.indexNow();
        }
        EXPECT_EQ(linesOf(doc), c.lines);
        for (LineNumber i(0); i.get() < doc.lineCount(); ++i)
            EXPECT_EQ(doc.lineAt(doc.lineStart(i)), i);
        EXPECT_EQ(doc.poll(), app::LogDocument::Change::None);
    }
}

// An index run reports its progress and ends complete; stopped by its
// token or by interrupt() it ends interrupted, with what it indexed kept.
TEST(LogDocument, AnIndexRunSaysHowItEnded) {
    const LogFile file(numberedLines(400000));
    enum class Stop { None, Token, Interrupt };
    for (const Stop stop : {Stop::None, Stop::Token, Stop::Interrupt}) {
        app::LogDocument doc = file.open();
        std::stop_source source;
        std::vector<double> shares;
        auto run = doc.indexer();
        EXPECT_TRUE(doc.indexing());
        const auto outcome = run(source.get_token(), [&](double share) {
            shares.push_back(share);
            // Stopped after the first block is done.
            if (stop == Stop::Token)
                source.request_stop();
            else if (stop == Stop::Interrupt)
                doc.interrupt();
        });
        ASSERT_FALSE(shares.empty());
        if (stop == Stop::None) {
            EXPECT_EQ(outcome, app::LogDocument::IndexOutcome::Complete);
            EXPECT_EQ(doc.lineCount(), 400000);
            EXPECT_DOUBLE_EQ(shares.back(), 1.0);
        } else {
            EXPECT_EQ(outcome, app::LogDocument::IndexOutcome::Interrupted);
            EXPECT_GT(doc.lineCount(), 0);
            EXPECT_LT(doc.lineCount(), 400000);
            EXPECT_EQ(doc.line(LineNumber(0)).toStdString(), "linha 0 de um log de teste");
        }
    }
}

// When the index's memory runs out, the run says so and keeps every line it
// indexed whole, readable and searchable; indexing on the caller's thread
// raises std::bad_alloc with the index as it was; with memory again the
// index completes without a line twice.
TEST(LogDocument, AnIndexThatRunsOutOfMemoryKeepsWhatItIndexed) {
    constexpr int kLines = 400000; // about 11 MB: three blocks of 4 MiB
    const LogFile file(numberedLines(kLines));
    app::LogDocument doc = file.open();
    // Three chunks of 64 Ki lines: the first block's lines fit, the second's do not.
    app::LogDocumentProbe::limitIndex(doc, 3);
    auto run = doc.indexer();
    EXPECT_EQ(run({}, {}), app::LogDocument::IndexOutcome::OutOfMemory);
    EXPECT_FALSE(doc.indexing());
    const qint64 kept = doc.lineCount();
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, kLines);
    // The block it stopped after ended inside a line: that one is open, its
    // start shown; every line before it is whole.
    EXPECT_TRUE(doc.lastLineOpen());
    const LineNumber last(kept - 2);
    EXPECT_EQ(doc.line(last).toStdString(),
              "linha " + std::to_string(kept - 2) + " de um log de teste");
    EXPECT_EQ(doc.lineAt(doc.lineStart(last)), last);
    const auto found = doc.find("linha 1000 ", true, FileOffset(0), false);
    EXPECT_EQ(doc.lineAt(found.offset), LineNumber(1000));
    EXPECT_EQ(doc.filter("linha 1000 ", true, LineNumber(0)).lines,
              std::vector<LineNumber>{LineNumber(1000)});

    const qint64 indexed = doc.indexed();
    EXPECT_THROW(doc.indexNow(), std::bad_alloc);
    EXPECT_EQ(doc.lineCount(), kept);
    EXPECT_EQ(doc.indexed(), indexed);

    app::LogDocumentProbe::limitIndex(doc, -1);
    EXPECT_TRUE(doc.indexNow());
    EXPECT_EQ(doc.lineCount(), kLines);
    for (const int i : {0, static_cast<int>(kept) - 1, static_cast<int>(kept), kLines - 1})
        EXPECT_EQ(doc.line(LineNumber(i)).toStdString(),
                  "linha " + std::to_string(i) + " de um log de teste");
    // One offset a line, in chunks of 64 Ki lines.
    EXPECT_LE(app::LogDocumentProbe::indexMemory(doc), 8 * (doc.lineCount() + 65536));
}

// "XyZ" straddling the places where the file is cut into blocks (for
// indexing, for searching) is found all the same, forward and back, with
// and without case; a search stopped before it starts says it was cancelled.
TEST(LogDocument, FindAndFilterSeeAcrossBlocks) {
    using Outcome = app::LogDocument::SearchOutcome;
    for (const qint64 block : {qint64(256) << 10, qint64(1) << 20, qint64(4) << 20})
        for (const qint64 before : {1, 2}) {
            const qint64 at = block - before;
            SCOPED_TRACE(std::to_string(block >> 10) + " KiB - " + std::to_string(before));
            std::string bytes(static_cast<std::size_t>(at), 'a');
            bytes += "XyZ\nb\nxyz c\n";
            const LogFile file(bytes);
            app::LogDocument doc = file.open();
            doc.indexNow();
            const qint64 size = static_cast<qint64>(bytes.size());
            EXPECT_EQ(doc.find("xyz", false, FileOffset(0), false).offset, FileOffset(at));
            EXPECT_EQ(doc.find("xyz", true, FileOffset(0), false).offset, FileOffset(at + 6));
            EXPECT_EQ(doc.find("xyz", false, FileOffset(at + 6), true).offset, FileOffset(at));
            EXPECT_EQ(doc.find("xyz", false, FileOffset(size), true).offset, FileOffset(at + 6));
            EXPECT_EQ(doc.find("xyz", false, FileOffset(0), false).outcome, Outcome::Found);
            EXPECT_EQ(doc.find("XYZ", true, FileOffset(0), false).outcome, Outcome::NotFound);
            EXPECT_EQ(doc.find("ação", false, FileOffset(0), false).outcome, Outcome::NotFound);
            const auto any = doc.filter("XYZ", false, LineNumber(0));
            EXPECT_EQ(any.lines, (std::vector<LineNumber>{LineNumber(0), LineNumber(2)}));
            EXPECT_EQ(any.covered, LineNumber(3));
            EXPECT_EQ(doc.filter("XyZ", true, LineNumber(0)).lines,
                      std::vector<LineNumber>{LineNumber(0)});
            std::stop_source stopped;
            stopped.request_stop();
            EXPECT_EQ(doc.find("xyz", false, FileOffset(0), false, stopped.get_token()).outcome,
                      Outcome::Cancelled);
            EXPECT_TRUE(doc.filter("xyz", false, LineNumber(0), stopped.get_token()).cancelled);
        }
}

// A text no line can hold (outside Windows-1252) is filtered at once, even
// while an index run is still under way; the filter does not wait for it.
TEST(LogDocument, AFilterForATextNoLineCanHoldDoesNotWait) {
    const LogFile file(numberedLines(10));
    app::LogDocument doc = file.open();
    doc.indexNow(20);
    auto run = doc.indexer(); // under way, never run here
    const StopAfter giveUp(10);
    const auto filtered = doc.filter(QStringLiteral("日本"), false, LineNumber(0), giveUp.token());
    EXPECT_FALSE(filtered.cancelled);
    EXPECT_TRUE(filtered.lines.empty());
    doc.interrupt();
}
