/*
 * Finds line breaks in a file's bytes and records, for each line, the offset just past its break.
 * A Scanner starts from what the index holds (bytes scanned, a pending CR, the last line's end)
 * and scans the blocks that follow, filling a Block each time. add then appends that Block, or
 * nothing when memory runs out. A CR ending one block whose LF opens the next is joined through
 * extendsLast, which moves the last recorded end one byte on. start, lineAt and longest treat the
 * bytes after the last end as a line still open.
 */
#include "LineIndex.h"

#include <algorithm>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace app {
namespace {

// Calls found(i) for every CR or LF in data, in order.
template <class Found> void forEachBreak(const char* data, qint64 n, Found found) {
    qint64 i = 0;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Sixteen bytes are compared at a time; movemask sets one bit per matching byte, ctz takes the
    // lowest so breaks come in order, and mask &= mask - 1 clears it.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        while (mask != 0) {
            found(i + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif
    for (; i < n; ++i)
        if (data[i] == '\n' || data[i] == '\r')
            found(i);
}

} // namespace

LineIndex::Scanner::Scanner(const LineIndex& index)
    : at_(index.scanned_), cr_(index.lastCr_), begin_(index.lastEnd()) {}

void LineIndex::Scanner::scan(const char* data, qint64 n, Block* out) {
    out->ends.clear();
    out->extendsLast = false;
    out->longest = 0;
    const FileOffset from = at_;
    forEachBreak(data, n, [&](qint64 i) {
        const FileOffset at = from + i;
        // With "a\r\nb", the CR at 1 pushes end 2 and the LF at 2 moves it to 3; a CR from an
        // earlier block is instead marked through extendsLast.
        if (data[i] == '\n' && cr_.valid() && cr_ == at - 1) { // the LF of a CR LF
            if (out->ends.empty())
                out->extendsLast = true;
            else
                out->ends.back() = at + 1;
            cr_ = FileOffset::none();
            begin_ = at + 1;
            return;
        }
        out->ends.push_back(at + 1);
        // The length excludes the break; a CR LF line is measured at its CR.
        out->longest = std::max(out->longest, at - begin_);
        begin_ = at + 1;
        cr_ = data[i] == '\r' ? at : FileOffset::none();
    });
    at_ = from + n;
    out->scanned = at_;
    out->lastCr = cr_;
}

void LineIndex::add(const Block& block) {
    // Every chunk the block needs first, so that running out of memory
    // leaves the index as it was.
    const qint64 total = count_ + static_cast<qint64>(block.ends.size());
    // Rounds up: 65537 lines need two chunks.
    const auto needed = static_cast<std::size_t>((total + kChunk - 1) >> kChunkBits);
    if (chunkLimit_ >= 0 && needed > static_cast<std::size_t>(chunkLimit_))
        throw std::bad_alloc();
    const std::size_t had = chunks_.size();
    try {
        while (chunks_.size() < needed)
            chunks_.push_back(std::make_unique_for_overwrite<qint64[]>(kChunk));
    } catch (...) {
        chunks_.resize(had);
        throw;
    }
    if (block.extendsLast && count_ > 0) {
        const qint64 i = count_ - 1;
        ++chunks_[static_cast<std::size_t>(i >> kChunkBits)][i & (kChunk - 1)];
    }
    for (const FileOffset e : block.ends) {
        chunks_[static_cast<std::size_t>(count_ >> kChunkBits)][count_ & (kChunk - 1)] = e.get();
        ++count_;
    }
    scanned_ = block.scanned;
    lastCr_ = block.lastCr;
    longest_ = std::max(longest_, block.longest);
}

FileOffset LineIndex::start(LineNumber line) const {
    if (line.get() <= 0)
        return FileOffset(0);
    if (line.get() > count_)
        return scanned_;
    return end(line - 1);
}

LineNumber LineIndex::lineAt(FileOffset offset) const {
    if (!offset.valid() || offset >= scanned_)
        return LineNumber::none();
    // The first line whose end lies past offset.
    qint64 lo = 0;
    qint64 hi = count_;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (end(LineNumber(mid)) <= offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return LineNumber(lo);
}

qint64 LineIndex::longest() const {
    return std::max(longest_, scanned_ - lastEnd());
}

qint64 LineIndex::memory() const {
    // Counts whole chunks, used or not: one line already costs 512 KiB.
    return static_cast<qint64>(chunks_.size()) * kChunk * static_cast<qint64>(sizeof(qint64));
}

} // namespace app
