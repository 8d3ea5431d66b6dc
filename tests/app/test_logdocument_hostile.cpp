// The log document under hostile input: unusual line breaks at block edges,
// binary bytes, files cut, replaced or growing under it, searches at the
// edges of the file, and lines of megabytes.
#include "app/LogDocument.h"

#include "support/LogFiles.h"
#include "support/TestDatabase.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using app::FileOffset;
using app::LineNumber;
using testing_support::appendTo;
using testing_support::linesOf;
using testing_support::LogFile;
using testing_support::StopAfter;
using testing_support::TempDir;
using Outcome = app::LogDocument::SearchOutcome;

namespace {

// Every line's start maps back to the line, and the text area's text is the
// lines joined.
void expectConsistent(const app::LogDocument& doc) {
    // Lines are joined with a single LF whatever break the file used, and with none after the last
    // line, so a file of CRs or CR LFs must still give text() with bare LFs only.
    QStringList joined;
    for (LineNumber i(0); i.get() < doc.lineCount(); ++i) {
        // Mapping a line's start offset back through lineAt must give the same line; a start
        // counted twice or skipped would land on a neighbour.
        EXPECT_EQ(doc.lineAt(doc.lineStart(i)), i) << "line " << i.get();
        // lineLength is checked against the decoded QString, so it counts characters as line()
        // returns them, not raw bytes.
        EXPECT_EQ(doc.lineLength(i), doc.line(i).size()) << "line " << i.get();
        joined << doc.line(i);
    }
    EXPECT_EQ(doc.text(), joined.join(QLatin1Char('\n')));
}

} // namespace

constexpr qint64 kIndexBlock = 4 * 1024 * 1024;
constexpr qint64 kSearchBlock = 256 * 1024;

TEST(LogDocumentHostile, OddLineBreaksAnywhere) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // w holds kIndexBlock - 1 bytes, so the byte after it is the last byte of the first 4 MiB
    // block. In "w + \r\r\nz" the first CR ends w there, and the CR LF that starts the next block
    // ends an empty line.
    const std::string w(kIndexBlock - 1, 'w');
    // In the same way, the CR after s sits at offset 262143 and its LF at 262144, one on each side
    // of a 256 KiB boundary.
    const std::string s(kSearchBlock - 1, 's');
    const Case cases[] = {
        {"only CRs", "\r\r\r", {"", "", ""}},
        {"only LFs", "\n\n\n", {"", "", ""}},
        {"LF CR", "\n\r", {"", ""}},
        {"CR CR LF at index block", w + "\r\r\nz", {w, "", "z"}},
        {"CR at index block, CR", w + "\r\rz", {w, "", "z"}},
        {"LF at index block end, CR", w + "\n\r\nz", {w, "", "z"}},
        {"CR LF at search block", s + "\r\nz", {s, "z"}},
        {"NUL and high bytes",
         std::string("\0\x81\x8d\x8f\x90\x9d\xff\n", 8),
         {"\u2400\u0081\u008d\u008f\u0090\u009d\u00ff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogFile file(c.bytes);
        app::LogDocument doc = file.open();
        EXPECT_TRUE(doc.indexNow());
        EXPECT_EQ(linesOf(doc), c.lines);
        expectConsistent(doc);
        // Indexed in pieces of every small size: the same lines.
        if (c.bytes.size() < 64) {
            // Steps of 1 to 3 bytes split a CR from a following LF into separate calls, so a
            // trailing CR cannot be settled until the next byte is seen. The size guard keeps the
            // block-sized cases out of this loop.
            for (qint64 step = 1; step < 4; ++step) {
                app::LogDocument again = file.open();
                // indexNow(step) returns false until the whole file is indexed, so the empty loop
                // just keeps advancing by step bytes.
                while (!again.indexNow(step)) {
                }
                EXPECT_EQ(linesOf(again), c.lines) << "step " << step;
            }
        }
    }
}

TEST(LogDocumentHostile, EmptyFile) {
    const LogFile file("");
    app::LogDocument doc = file.open();
    EXPECT_TRUE(doc.indexNow());
    EXPECT_EQ(doc.lineCount(), 0);
    EXPECT_EQ(doc.line(LineNumber(0)), QString());
    EXPECT_EQ(doc.lineSlice(LineNumber(0), 0, 10), QString());
    EXPECT_EQ(doc.lineLength(LineNumber(0)), 0);
    EXPECT_EQ(doc.lineAt(FileOffset(0)), LineNumber::none());
    EXPECT_EQ(doc.text(), QString());
    EXPECT_EQ(doc.find("a", false, FileOffset(0), false).outcome, Outcome::NotFound);
    EXPECT_EQ(doc.find("a", false, FileOffset(0), true).outcome, Outcome::NotFound);
    EXPECT_TRUE(doc.filter("a", false, LineNumber(0)).lines.empty());
    // With nothing to index, progress already reads 1.0.
    EXPECT_DOUBLE_EQ(doc.progress(), 1.0);
    EXPECT_EQ(doc.poll(), app::LogDocument::Change::None);
    appendTo(file.path, "x");
    // One appended byte is enough for poll to report growth from size zero.
    EXPECT_EQ(doc.poll(), app::LogDocument::Change::Grew);
}

TEST(LogDocumentHostile, FindAtTheEdges) {
    // The 17 bytes hold "abc" at offsets 0, 6 and 14; "fim abc" starts at 10.
    const std::string bytes = "abc x abc\nfim abc";
    const LogFile file(bytes);
    app::LogDocument doc = file.open();
    doc.indexNow();
    const qint64 size = static_cast<qint64>(bytes.size());
    struct Case {
        const char* name;
        QString text;
        qint64 from;
        bool backward;
        // The offset is compared even on a miss, so a miss must come back as FileOffset(-1).
        qint64 expected; // -1: not found
    };
    // Forward from 15 there is no full "abc" left. Backward from 1 finds the one at 0, and
    // backward from 17 finds 14, whose match ends exactly at from. A negative from is taken as 0
    // going forward, but -1 going backward finds nothing. The empty text and a real NUL never
    // match, since a NUL byte reads as U+2400.
    const Case cases[] = {
        {"at the start", "abc", 0, false, 0},
        {"whole file", QString::fromStdString(bytes), 0, false, 0},
        {"longer than file", QString::fromStdString(bytes + "!"), 0, false, -1},
        {"at the very end", "abc", 14, false, 14},
        {"just past the last", "abc", 15, false, -1},
        {"last byte", "c", size - 1, false, size - 1},
        {"from the end", "abc", size, false, -1},
        {"from beyond the end", "abc", size + 100, false, -1},
        {"from before 0", "abc", -5, false, 0},
        {"back from 0", "abc", 0, true, -1},
        {"back from 1", "abc", 1, true, 0},
        {"back from the end", "abc", size, true, 14},
        {"back from beyond the end", "abc", size + 1000, true, 14},
        {"back from huge", "abc", std::numeric_limits<qint64>::max() / 2, true, 14},
        {"back from none", "abc", -1, true, -1},
        {"back, a match ending at from", "abc", 17, true, 14},
        {"outside Windows-1252", QString::fromUtf16(u"\u6f22"), 0, false, -1},
        {"empty text", "", 0, false, -1},
        {"real NUL never matches", QString(QChar(0)), 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = doc.find(c.text, true, FileOffset(c.from), c.backward);
        EXPECT_EQ(found.offset, FileOffset(c.expected));
        EXPECT_EQ(found.outcome, c.expected >= 0 ? Outcome::Found : Outcome::NotFound);
    }
}

TEST(LogDocumentHostile, CaseAndBinaryBytes) {
    // The 16 bytes put the accented word at 1 to 3, the two pairs of high letters at 5 and 8, a
    // NUL between a and b at 11 to 13, and one high letter at 15. Without case, upper and lower
    // forms must pair, but ß must not turn into ss.
    const std::string bytes("x\xc9t\xe9 \x8a\x9a \x9f\xff a\0b \xdf", 16);
    const LogFile file(bytes);
    app::LogDocument doc = file.open();
    doc.indexNow();
    struct Case {
        QString text;
        bool cs;
        qint64 expected;
    };
    const Case cases[] = {
        {QString::fromUtf16(u"été"), false, 1},    {QString::fromUtf16(u"ÉTÉ"), false, 1},
        {QString::fromUtf16(u"ÉTÉ"), true, -1},    {QString::fromUtf16(u"\u00c9t\u00e9"), true, 1},
        {QString::fromUtf16(u"šš"), false, 5},     {QString::fromUtf16(u"ŠŠ"), false, 5},
        {QString::fromUtf16(u"ÿŸ"), false, 8},     {QString::fromUtf16(u"a\u2400b"), true, 11},
        {QString::fromUtf16(u"ss"), false, -1},    {QString::fromUtf16(u"ß"), false, 15},
        {QString::fromUtf16(u"\u0081"), true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(doc.find(c.text, c.cs, FileOffset(0), false).offset, FileOffset(c.expected));
        if (c.expected >= 0) {
            // Backward from the end finds the same single occurrence.
            EXPECT_EQ(doc.find(c.text, c.cs, FileOffset(1000), true).offset,
                      FileOffset(c.expected));
        }
    }
}

// Hits in every place relative to the search block: each line once, in order.
TEST(LogDocumentHostile, FilterAtSearchBlockEdges) {
    // The shifts move "\r\n" around offset 262144. With shift -1, CR and LF fall in different
    // search blocks; with shift -2, the CR LF ends exactly at the boundary.
    for (const qint64 shift : {-3, -2, -1, 0, 1, 2}) {
        SCOPED_TRACE(shift);
        std::string bytes(static_cast<std::size_t>(kSearchBlock + shift), 'a');
        bytes += "\r\nXYZ XYZ\rb\nXYZ";
        const LogFile file(bytes);
        app::LogDocument doc = file.open();
        doc.indexNow();
        const auto f = doc.filter("xyz", false, LineNumber(0));
        EXPECT_EQ(f.lines, (std::vector<LineNumber>{LineNumber(1), LineNumber(3)}));
        EXPECT_EQ(f.covered, LineNumber(3));
        // From a later line only later lines.
        EXPECT_EQ(doc.filter("xyz", false, LineNumber(2)).lines,
                  std::vector<LineNumber>{LineNumber(3)});
    }
    // Many hit lines separated by empty lines, across many search blocks.
    std::string many;
    // Each pair of lines is 205 bytes, so 3000 pairs make 615000 bytes, a little over two 256 KiB
    // search blocks.
    for (int i = 0; i < 3000; ++i)
        many += std::string(200, 'q') + "xyz\n\n";
    const LogFile file(many);
    app::LogDocument doc = file.open();
    doc.indexNow();
    const auto f = doc.filter("xyz", false, LineNumber(0));
    ASSERT_EQ(f.lines.size(), 3000u);
    for (std::size_t i = 0; i < f.lines.size(); ++i)
        ASSERT_EQ(f.lines[i], LineNumber(2 * static_cast<qint64>(i)));
}

TEST(LogDocumentHostile, LongLines) {
    // 64 KiB + 1 and a single 20 MB line with no line break.
    std::string bytes(64 * 1024 + 1, 'L');
    bytes += "\n";
    // A 20,000,000-byte line marked "INI" at its start and "FIM" at its end, so slices and
    // searches can be checked at both ends.
    std::string huge(20 * 1000 * 1000, 'h');
    huge.replace(huge.size() - 3, 3, "FIM");
    huge.replace(0, 3, "INI");
    bytes += huge;
    const LogFile file(bytes);
    app::LogDocument doc = file.open();
    doc.indexNow();
    EXPECT_EQ(doc.lineCount(), 2);
    // The file ends without a break, so its last line stays open.
    EXPECT_TRUE(doc.lastLineOpen());
    EXPECT_EQ(doc.longestLine(), 20 * 1000 * 1000);
    EXPECT_EQ(doc.lineLength(LineNumber(0)), 64 * 1024 + 1);
    EXPECT_EQ(doc.lineLength(LineNumber(1)), 20 * 1000 * 1000);
    // A slice reaching past the line's end is cut to the 3 characters that remain; one starting
    // past the end is empty, and a negative start is taken as 0.
    EXPECT_EQ(doc.lineSlice(LineNumber(1), 20 * 1000 * 1000 - 3, 100), "FIM");
    EXPECT_EQ(doc.lineSlice(LineNumber(1), 0, 3), "INI");
    EXPECT_EQ(doc.lineSlice(LineNumber(1), 30 * 1000 * 1000, 3), "");
    EXPECT_EQ(doc.lineSlice(LineNumber(1), -5, 3), "INI");
    // Case-insensitive, so "fim" finds the "FIM" at the line's end.
    const auto fim = doc.find("fim", false, FileOffset(0), false);
    ASSERT_EQ(fim.outcome, Outcome::Found);
    EXPECT_EQ(doc.lineAt(fim.offset), LineNumber(1));
    // Going back from that match must cross nearly 20 MB to reach "INI" at the line's start.
    EXPECT_EQ(doc.find("ini", false, fim.offset, true).offset, doc.lineStart(LineNumber(1)));
    EXPECT_EQ(doc.filter("h", false, LineNumber(0)).lines, std::vector<LineNumber>{LineNumber(1)});
    EXPECT_EQ(doc.filter("L", true, LineNumber(0)).lines, std::vector<LineNumber>{LineNumber(0)});
    // A line break appended to it closes it.
    appendTo(file.path, "\r");
    EXPECT_EQ(doc.poll(), app::LogDocument::Change::Grew);
    doc.indexNow();
    EXPECT_FALSE(doc.lastLineOpen());
    // The closing CR is not counted in the line's length.
    EXPECT_EQ(doc.lineLength(LineNumber(1)), 20 * 1000 * 1000);
    appendTo(file.path, "\nX");
    EXPECT_EQ(doc.poll(), app::LogDocument::Change::Grew);
    doc.indexNow();
    // The LF right after the earlier CR joins it as one CR LF, so no empty line appears between
    // them: 3 lines, not 4.
    EXPECT_EQ(doc.lineCount(), 3);
    EXPECT_EQ(doc.line(LineNumber(2)), "X");
    EXPECT_EQ(doc.lineLength(LineNumber(1)), 20 * 1000 * 1000);
}

TEST(LogDocumentHostile, FileCutOrReplacedUnderIt) {
    std::string bytes;
    for (int i = 0; i < 500000; ++i)
        bytes += "linha " + std::to_string(i) + "\n";
    {
        // Cut while indexed: no crash, no line twice, poll says replaced.
        const LogFile file(bytes);
        app::LogDocument doc = file.open();
        // Only about the first 4 MiB of the roughly 6.9 MB are indexed before the file is cut to
        // 1000 bytes.
        doc.indexNow(kIndexBlock);
        ASSERT_EQ(::truncate(file.path.c_str(), 1000), 0);
        doc.indexNow();
        EXPECT_EQ(doc.poll(), app::LogDocument::Change::Replaced);
        // Lines past the cut read as empty, never garbage.
        const LineNumber last(doc.lineCount() - 1);
        (void)doc.line(last);
        (void)doc.text();
        EXPECT_EQ(doc.find("linha 499999", true, FileOffset(0), false).outcome, Outcome::NotFound);
        // Backward from well past the new end still reaches "linha 1\n" at offset 8, inside the
        // 1000 bytes left.
        EXPECT_EQ(doc.find("linha 1\n", true, FileOffset(1000000), true).outcome, Outcome::Found);
        (void)doc.filter("linha", true, LineNumber(0));
    }
    {
        // Renamed over: replaced; the open file is still the old one.
        const LogFile file(bytes);
        app::LogDocument doc = file.open();
        doc.indexNow();
        const std::string other = file.dir.file("other.txt");
        testing_support::writeFile(other, "novo\n");
        ASSERT_EQ(std::rename(other.c_str(), file.path.c_str()), 0);
        EXPECT_EQ(doc.poll(), app::LogDocument::Change::Replaced);
        // Although poll says Replaced, the document keeps reading the file it opened, which now
        // has no path.
        EXPECT_EQ(doc.line(LineNumber(0)), "linha 0");
        EXPECT_EQ(doc.lineCount(), 500000);
        // Removed: nothing to show instead, the old one stays.
        ASSERT_EQ(std::remove(file.path.c_str()), 0);
        // With no file at the path, poll reports no change and the old lines stay.
        EXPECT_EQ(doc.poll(), app::LogDocument::Change::None);
    }
}

// A worker indexes while another thread appends and the filter waits for
// the index: every matching line once, in order.
TEST(LogDocumentHostile, FilterWhileTheFileGrows) {
    const LogFile file("");
    std::string chunk;
    // Every seventh line starting at 0 is an error line, 2858 of the 20000 in each chunk; the file
    // ends up with 41 chunks.
    for (int i = 0; i < 20000; ++i)
        chunk += (i % 7 == 0 ? "ERRO " : "ok ") + std::to_string(i) + "\r\n";
    appendTo(file.path, chunk);
    app::LogDocument doc = file.open();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 0; k < 40; ++k) {
            appendTo(file.path, chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    std::vector<LineNumber> all;
    LineNumber from(0);
    for (int round = 0; round < 200; ++round) {
        // Polling before each run lets the new run see what the writer has appended since.
        doc.poll();
        auto run = doc.indexer();
        std::thread indexer([&] { run({}, {}); });
        const auto f = doc.filter("erro", false, from);
        indexer.join();
        // A filter from covered reports its lines again from there on, the open last line among
        // them, so hits at or after from are dropped first.
        all.erase(std::lower_bound(all.begin(), all.end(), from), all.end());
        all.insert(all.end(), f.lines.begin(), f.lines.end());
        from = f.covered;
        // The loop ends once the writer is done and all 41 chunks are indexed; the 200 rounds only
        // bound it.
        if (done && doc.indexed() == static_cast<qint64>(41 * chunk.size()))
            break;
    }
    writer.join();
    doc.poll();
    doc.indexNow();
    const auto f = doc.filter("erro", false, from);
    all.erase(std::lower_bound(all.begin(), all.end(), from), all.end());
    all.insert(all.end(), f.lines.begin(), f.lines.end());
    EXPECT_EQ(doc.lineCount(), 41 * 20000);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(41 * 2858));
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], LineNumber(static_cast<qint64>(i / 2858) * 20000 +
                                     static_cast<qint64>(i % 2858) * 7));
    // A single filter over the whole file must equal the list pieced together round by round.
    EXPECT_EQ(doc.filter("erro", false, LineNumber(0)).lines, all);
}

// A file cut to nothing and written again past its old size between two
// looks (a copy-and-truncate rotation, or any look with follow off) is
// another file: its lines are read from its start, not from the old index.
TEST(LogDocumentHostile, CutAndRegrownBetweenLooksIsReplaced) {
    const LogFile file(std::string(1000, 'a') + "\n");
    app::LogDocument doc = file.open();
    doc.indexNow();
    ASSERT_EQ(::truncate(file.path.c_str(), 0), 0);
    // The new content is 2006 bytes, more than the old 1001, so the size alone looks like growth;
    // poll must still report Replaced.
    appendTo(file.path, "nova\n" + std::string(2000, 'b') + "\n");
    EXPECT_EQ(doc.poll(), app::LogDocument::Change::Replaced);
}

// A text longer than the search's block is found both ways, and a backward
// search for one that is nowhere ends.
TEST(LogDocumentHostile, TextLongerThanTheSearchBlock) {
    // 300000 bytes, more than a 256 KiB search block, so no single block can hold a match.
    const std::string wanted(300000, 'a');
    const LogFile file(std::string(1 << 20, 'b') + wanted + "b");
    app::LogDocument doc = file.open();
    doc.indexNow();
    const StopAfter timeout(10);
    const QString text = QString::fromStdString(wanted);
    // end is the file's size: 1 MiB of b, then the wanted text, then one b.
    const FileOffset end(static_cast<qint64>((1 << 20) + wanted.size() + 1));
    EXPECT_EQ(doc.find(text, true, FileOffset(0), false, timeout.token()).offset,
              FileOffset(1 << 20));
    EXPECT_EQ(doc.find(text, true, end, true, timeout.token()).offset, FileOffset(1 << 20));
    // The text plus "c" is nowhere, so the backward search must run to offset 0 and end with
    // NotFound.
    EXPECT_EQ(doc.find(text + "c", true, end, true, timeout.token()).outcome, Outcome::NotFound);
}
