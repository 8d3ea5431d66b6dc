#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace app {

// A text file read in blocks, never held whole, with an index of where each
// line ends (8 bytes a line), so that a viewer converts and paints only the
// lines it shows. The index is built in the calling thread (indexNow) or in a
// worker thread of its own (startIndexing) while the viewer already reads the
// lines indexed so far. Lines end at CR, LF or CR LF; the bytes are
// Windows-1252 text, any byte allowed.
//
// Copies share the same file and index.
class LogDocument {
public:
    // What poll() found.
    enum class Change { None, Grew, Replaced };

    LogDocument();
    // Opens the file and indexes nothing yet. Raises platform::Error naming the
    // file and the reason when it cannot be read.
    static LogDocument load(const QString& path);
    // A document over bytes in memory, indexed whole.
    static LogDocument fromBytes(QByteArray bytes);

    QString path() const;
    // The file's size when last looked at.
    qint64 size() const;

    // Indexes up to maxBytes more of the file in the calling thread (all of it
    // when negative); true when it reached the end. Not while startIndexing runs.
    bool indexNow(qint64 maxBytes = -1);
    // Indexes the rest of the file in a worker thread; lines appear as blocks
    // are done. Does nothing while a worker still runs.
    void startIndexing();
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

    // Byte offset of the first occurrence of text at or after from (backward:
    // the last one starting before from), or -1. Stops early with -1 when
    // cancel turns true. Looks no further than `limit` bytes when it is not
    // negative. Safe to call from any thread.
    qint64 find(const QString& text, bool caseSensitive, qint64 from, bool backward,
                const std::atomic<bool>& cancel, qint64 limit = -1) const;
    // The lines from firstLine on that contain text, waiting for the index
    // where it is not built yet. covered receives the lines known complete
    // (the last line may still grow). Empty when cancelled (check cancel).
    std::vector<qint64> filter(const QString& text, bool caseSensitive, qsizetype firstLine,
                               const std::atomic<bool>& cancel, qsizetype* covered) const;

    // Windows-1252 to UTF-16; a NUL shows as the visible symbol for NUL.
    static QString decode(const char* data, qsizetype n);
    // UTF-16 to Windows-1252; false when a character has no byte.
    static bool encode(const QString& text, QByteArray* out);

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace app
