#pragma once

#include "LogTypes.h"

#include <memory>
#include <vector>

namespace app {

// Where each line of a log ends: 8 bytes a line, in chunks of 64 Ki lines
// that never move once written, so a reader never sees the index reallocated
// under it. Lines end at CR, LF or CR LF. Not guarded: the document that owns
// it holds a lock around every call.
class LineIndex {
public:
    // The line breaks found in one block of the file, in one step to add.
    struct Block {
        std::vector<FileOffset> ends; // just past each line break
        // The block starts with the LF of a CR LF whose CR ended the last line.
        bool extendsLast = false;
        qint64 longest = 0;                     // the longest line the block ended
        FileOffset scanned;                     // where the block ends
        FileOffset lastCr = FileOffset::none(); // a CR that ended the block
    };

    // Looks for line breaks in the blocks that follow what an index holds,
    // without the index (so without its lock), carrying a CR LF that two
    // blocks split.
    class Scanner {
    public:
        explicit Scanner(const LineIndex& index);
        // The next block's bytes; they start where the last one ended.
        void scan(const char* data, qint64 n, Block* out);

    private:
        FileOffset at_;
        FileOffset cr_;
        FileOffset begin_;
    };

    // Adds a block whole, or nothing: std::bad_alloc when there is no memory
    // for its lines, with the index as it was.
    void add(const Block& block);

    // Bytes indexed so far.
    FileOffset scanned() const { return scanned_; }
    // Lines ended by a line break.
    qint64 terminated() const { return count_; }
    // Every line indexed; the last may still be growing (no line break yet).
    qint64 lines() const { return count_ + (lastLineOpen() ? 1 : 0); }
    bool lastLineOpen() const { return scanned_ > lastEnd(); }
    // Just past the line break of a terminated line.
    FileOffset end(LineNumber line) const {
        const qint64 i = line.get();
        return FileOffset(chunks_[static_cast<std::size_t>(i >> kChunkBits)][i & (kChunk - 1)]);
    }
    // The first byte of a line (of the line after the last: where indexing is).
    FileOffset start(LineNumber line) const;
    // The line holding the byte at offset; none when not indexed yet.
    LineNumber lineAt(FileOffset offset) const;
    // The longest line's length in bytes, the growing last line included.
    qint64 longest() const;
    // The memory the index holds, in bytes.
    qint64 memory() const;
    // No more than this many chunks; past it adding fails as when memory
    // runs out. For tests of that outcome.
    void limitChunks(qsizetype chunks) { chunkLimit_ = chunks; }

private:
    static constexpr int kChunkBits = 16;
    static constexpr qint64 kChunk = qint64(1) << kChunkBits;

    FileOffset lastEnd() const { return count_ > 0 ? end(LineNumber(count_ - 1)) : FileOffset(0); }

    std::vector<std::unique_ptr<qint64[]>> chunks_;
    qint64 count_ = 0;
    FileOffset scanned_;
    qint64 longest_ = 0;
    FileOffset lastCr_ = FileOffset::none();
    qsizetype chunkLimit_ = -1;
};

} // namespace app
