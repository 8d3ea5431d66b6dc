#pragma once

#include "LogTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace app {

// A text file read in blocks, never held whole, with an index of where each
// line ends (8 bytes a line), so that a viewer converts and paints only the
// lines it shows. The index is built in the calling thread (indexNow) or on a
// worker (indexer) while the viewer already reads the lines indexed so far.
// Lines end at CR, LF or CR LF; the bytes are Windows-1252 text, any byte
// allowed.
//
// One owner: the document is moved, never copied; whoever runs work on it
// in other threads stops that work before the document goes.
class LogDocument {
public:
    // What poll() found.
    enum class Change { None, Grew, Replaced };
    // How an index run ended.
    enum class IndexOutcome { Complete, Interrupted, OutOfMemory };
    // How a search ended.
    enum class SearchOutcome { Found, NotFound, Cancelled };
    struct Found {
        SearchOutcome outcome = SearchOutcome::NotFound;
        FileOffset offset = FileOffset::none(); // of the match, when found
    };
    struct Filtered {
        std::vector<LineNumber> lines; // ascending
        LineNumber covered;     // lines before it were complete when it looked (the last may grow)
        bool cancelled = false; // then lines is empty
    };
    using Progress = std::function<void(double share)>;
    using Indexer = std::function<IndexOutcome(const std::stop_token&, const Progress&)>;

    // No file: no lines.
    LogDocument();
    LogDocument(LogDocument&&) noexcept;
    LogDocument& operator=(LogDocument&&) noexcept;
    LogDocument(const LogDocument&) = delete;
    LogDocument& operator=(const LogDocument&) = delete;
    ~LogDocument();
    // Opens the file and indexes nothing yet. Raises platform::Error naming the
    // file and the reason when it cannot be read.
    static LogDocument load(const QString& path);

    QString path() const;
    // The file's size when last looked at.
    qint64 size() const;

    // Indexes up to maxBytes more of the file in the calling thread (all of it
    // when negative); true when it reached the end. Not while an indexer runs.
    bool indexNow(qint64 maxBytes = -1);
    // Marks the document as being indexed and returns the work that indexes
    // the rest of it, for a worker: lines appear as blocks are done, each
    // block reported as the share of the file indexed. It ends early when
    // its stop is requested or on interrupt(), and says how it ended; when
    // memory runs out the lines indexed so far stay.
    [[nodiscard]] Indexer indexer();
    // From any thread: the index run stops after its block, and a filter
    // waiting for it stops waiting.
    void interrupt();
    bool indexing() const;
    // Share of the file indexed, 0 to 1.
    double progress() const;
    // Bytes indexed so far.
    qint64 indexed() const;

    // Lines indexed so far; the last may still be growing (no line break yet).
    qint64 lineCount() const;
    bool lastLineOpen() const;
    QString line(LineNumber line) const;
    // Characters [from, from + count) of a line, read alone: a line of any
    // length costs only the part shown.
    QString lineSlice(LineNumber line, qsizetype from, qsizetype count) const;
    qsizetype lineLength(LineNumber line) const;
    // Where a line starts (for the line after the last: where indexing is).
    FileOffset lineStart(LineNumber line) const;
    // The line holding the byte at offset; none when it is not indexed yet.
    LineNumber lineAt(FileOffset offset) const;
    qsizetype longestLine() const;
    // Every indexed line joined with "\n" (for files small enough for a text area).
    QString text() const;

    // Looks at the file again: Grew when bytes were appended (index them
    // next), Replaced when the file at the path is another one or shrank
    // (open it again). A file that vanished is None: the last one stays shown.
    Change poll();

    // The first occurrence of text at or after from (backward: the last one
    // starting before from). Looks no further than limit when it is valid.
    // Safe to call from any thread.
    Found find(const QString& text, bool caseSensitive, FileOffset from, bool backward,
               const std::stop_token& stop = {}, FileOffset limit = FileOffset::none()) const;
    // The lines from firstLine on that contain text, waiting for the index
    // where it is not built yet.
    Filtered filter(const QString& text, bool caseSensitive, LineNumber firstLine,
                    const std::stop_token& stop = {}) const;
    // The line holding the byte at offset, waiting while an index run has
    // not reached it yet; none when the index stops short of it.
    LineNumber lineWhenIndexed(FileOffset offset, const std::stop_token& stop = {}) const;

private:
    friend struct LogDocumentProbe; // tests: the index's memory and its limit
    qint64 indexMemory() const;
    void limitIndex(qsizetype chunks);

    FileOffset findOffset(const QString& text, bool caseSensitive, FileOffset from, bool backward,
                          const std::stop_token& stop, FileOffset limit) const;

    struct State;
    std::unique_ptr<State> d;
};

} // namespace app
