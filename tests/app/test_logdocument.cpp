// The log document without a window: lines split at every kind of line
// break and stay whole when the file grows in pieces; an index run in a
// worker ends by saying how.
#include "app/LogDocument.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

using testing_support::TempDir;

namespace {

std::vector<std::string> linesOf(const app::LogDocument& doc) {
    std::vector<std::string> out;
    for (qsizetype i = 0; i < doc.lineCount(); ++i)
        out.push_back(doc.line(i).toStdString());
    return out;
}

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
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
        const app::LogDocument doc =
            app::LogDocument::fromBytes(QByteArray::fromStdString(c.bytes));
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
            append(path, c.pieces[i]);
            EXPECT_EQ(doc.poll(), app::LogDocument::Change::Grew);
            doc.indexNow();
        }
        EXPECT_EQ(linesOf(doc), c.lines);
        for (qsizetype i = 0; i < doc.lineCount(); ++i)
            EXPECT_EQ(doc.lineAt(doc.lineStart(i)), i);
        EXPECT_EQ(doc.poll(), app::LogDocument::Change::None);
    }
}

// An index run reports its progress and ends complete; stopped by its
// token or by interrupt() it ends interrupted, with what it indexed kept.
TEST(LogDocument, AnIndexRunSaysHowItEnded) {
    TempDir dir;
    const std::string path = dir.file("log.txt");
    std::string text;
    for (int i = 0; i < 400000; ++i)
        text += "linha " + std::to_string(i) + " de um log de teste\n";
    testing_support::writeFile(path, text);
    enum class Stop { None, Token, Interrupt };
    for (const Stop stop : {Stop::None, Stop::Token, Stop::Interrupt}) {
        app::LogDocument doc = app::LogDocument::load(QString::fromStdString(path));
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
            EXPECT_EQ(doc.line(0).toStdString(), "linha 0 de um log de teste");
        }
    }
}
