#pragma once

#include <QByteArray>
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
        qint64 offset = -1; // of the match, when found
    };
    struct Filtered {
        std::vector<qint64> lines; // ascending
        qsizetype covered = 0;     // lines known complete when it looked (the last may grow)
        bool cancelled = false;    // then lines is empty
    };
    using Progress = std::function<void(double share)>;
    using Indexer = std::function<IndexOutcome(const std::stop_token&, const Progress&)>;

    LogDocument();
    LogDocument(LogDocument&&) noexcept;
    LogDocument& operator=(LogDocument&&) noexcept;
    LogDocument(const LogDocument&) = delete;
    LogDocument& operator=(const LogDocument&) = delete;
    ~LogDocument();
    // Opens the file and indexes nothing yet. Raises platform::Error naming the
    // file and the reason when it cannot be read.
    static LogDocument load(const QString& path);
    // A document over bytes in memory, indexed whole.
    static LogDocument fromBytes(QByteArray bytes);

    QString path() const;
    // The file's size when last looked at.
    qint64 size() const;

    // Indexes up to maxBytes more of the file in the calling thread (all of it
    // when negative); true when it reached the end. Not while an indexer runs.
    bool indexNow(qint64 maxBytes = -1);
    // Marks the document as being indexed and returns the work that indexes
    // the rest of it, for a worker: lines appear as blocks are done, each
    // block reported as the share of the file indexed. It ends early when
    // its stop is requested or on interrupt(), and says how it ended.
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
    qsizetype lineCount() const;
    bool lastLineOpen() const;
    QString line(qsizetype index) const;
    // Characters [from, from + count) of a line, read alone: a line of any
    // length costs only the part shown.
    QString lineSlice(qsizetype index, qsizetype from, qsizetype count) const;
    qsizetype lineLength(qsizetype index) const;
    qint64 lineStart(qsizetype index) const;
    // The line holding the byte at offset, or -1 when it is not indexed yet.
    qsizetype lineAt(qint64 offset) const;
    qsizetype longestLine() const;
    // Every indexed line joined with "\n" (for files small enough for a text area).
    QString text() const;
    // The anonymous memory the index holds, in bytes.
    qint64 indexMemory() const;

    // Looks at the file again: Grew when bytes were appended (index them
    // next), Replaced when the file at the path is another one or shrank
    // (open it again). A file that vanished is None: the last one stays shown.
    Change poll();

    // The byte offset of the first occurrence of text at or after from
    // (backward: the last one starting before from). Looks no further than
    // `limit` bytes when it is not negative. Safe to call from any thread.
    Found find(const QString& text, bool caseSensitive, qint64 from, bool backward,
               const std::stop_token& stop = {}, qint64 limit = -1) const;
    // The lines from firstLine on that contain text, waiting for the index
    // where it is not built yet.
    Filtered filter(const QString& text, bool caseSensitive, qsizetype firstLine,
                    const std::stop_token& stop = {}) const;
    // The line holding the byte at offset, waiting while an index run has
    // not reached it yet; -1 when the index stops short of it.
    qsizetype lineWhenIndexed(qint64 offset, const std::stop_token& stop = {}) const;

    // Windows-1252 to UTF-16; a NUL shows as the visible symbol for NUL.
    static QString decode(const char* data, qsizetype n);
    // UTF-16 to Windows-1252; false when a character has no byte.
    static bool encode(const QString& text, QByteArray* out);

private:
    qint64 findOffset(const QString& text, bool caseSensitive, qint64 from, bool backward,
                      const std::stop_token& stop, qint64 limit) const;

    struct State;
    std::unique_ptr<State> d;
};

} // namespace app
