#include "LogDocument.h"

#include "platform/Cp1252.h"
#include "platform/Error.h"

#include <QFile>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace app {
namespace {

// Blocks the file is read in: large enough for the disk, small enough to
// stay out of the memory a log costs.
constexpr qint64 kBlock = 4 * 1024 * 1024;
// Searches read smaller blocks, scanned while still in the processor's cache.
constexpr qint64 kSearchBlock = 256 * 1024;
// The index grows in chunks, never moved once written, so a reader never
// sees it reallocated under it.
constexpr int kChunkBits = 16;
constexpr qint64 kChunk = qint64(1) << kChunkBits;

// Windows-1252 to UTF-16. A NUL shows as the visible symbol for NUL, so a
// binary byte never ends the text early.
const std::array<char16_t, 256>& table() {
    static const std::array<char16_t, 256> t = [] {
        std::array<char16_t, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[static_cast<std::size_t>(i)] = platform::cp1252Char(static_cast<unsigned char>(i));
        a[0] = 0x2400;
        return a;
    }();
    return t;
}

// Windows-1252 bytes folded to lower case, for searches that ignore case.
const std::array<unsigned char, 256>& folded() {
    static const std::array<unsigned char, 256> f = [] {
        std::array<unsigned char, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
        for (int i = 'A'; i <= 'Z'; ++i)
            a[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 32);
        for (int i = 0xC0; i <= 0xDE; ++i)
            if (i != 0xD7)
                a[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 32);
        a[0x8A] = 0x9A; // S caron
        a[0x8C] = 0x9C; // OE
        a[0x8E] = 0x9E; // Z caron
        a[0x9F] = 0xFF; // Y diaeresis
        return a;
    }();
    return f;
}

void fold(char* data, qint64 n) {
    const auto& f = folded();
    auto* p = reinterpret_cast<unsigned char*>(data);
    for (qint64 i = 0; i < n; ++i)
        p[i] = f[p[i]];
}

// Calls found(i) for every CR or LF in data, in order.
template <class Found> void forEachBreak(const char* data, qint64 n, Found found) {
    qint64 i = 0;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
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

// What a search looks for: the text's bytes, folded to lower case when case
// does not matter, and for its first and last bytes both of their cases.
struct Needle {
    QByteArray bytes;
    bool caseSensitive = true;
    char first[2] = {0, 0};
    char last[2] = {0, 0};

    // False when the text has a character Windows-1252 lacks (it is nowhere).
    bool set(const QString& text, bool sensitive);
    bool at(const char* hay) const {
        const qint64 k = bytes.size();
        if (caseSensitive)
            return std::memcmp(hay, bytes.constData(), static_cast<std::size_t>(k)) == 0;
        const auto& f = folded();
        for (qint64 j = 0; j < k; ++j)
            if (f[static_cast<unsigned char>(hay[j])] != static_cast<unsigned char>(bytes[j]))
                return false;
        return true;
    }
};

// The other case of a folded byte (itself when it has none).
char otherCase(char c) {
    const auto& f = folded();
    for (int b = 0; b < 256; ++b)
        if (b != static_cast<unsigned char>(c) &&
            f[static_cast<std::size_t>(b)] == static_cast<unsigned char>(c))
            return static_cast<char>(b);
    return c;
}

// The first place in hay, among the 16 the mask marks as having the first and
// last bytes, where the whole needle is. Out of line: it is rarely called.
[[gnu::noinline]] const char* confirm(const char* hay, unsigned mask, const Needle& needle) {
    for (; mask != 0; mask &= mask - 1) {
        const char* at = hay + __builtin_ctz(mask);
        if (needle.at(at))
            return at;
    }
    return nullptr;
}

// The first occurrence of needle in hay. Places whose first and last bytes
// both match are compared whole, 64 places at a time: in log text the pair
// is rare, so this runs at about the speed of memory, whether case matters
// or not.
const char* search(const char* hay, qint64 n, const Needle& needle) {
    const qint64 k = needle.bytes.size();
    qint64 i = 0;
#ifdef __SSE2__
    const __m128i first0 = _mm_set1_epi8(needle.first[0]);
    const __m128i first1 = _mm_set1_epi8(needle.first[1]);
    const __m128i last0 = _mm_set1_epi8(needle.last[0]);
    const __m128i last1 = _mm_set1_epi8(needle.last[1]);
    const auto at = [&](qint64 j) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + j + k - 1));
        return _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, first0), _mm_cmpeq_epi8(a, first1)),
                             _mm_or_si128(_mm_cmpeq_epi8(b, last0), _mm_cmpeq_epi8(b, last1)));
    };
    for (; i + k - 1 + 64 <= n; i += 64) {
        const __m128i m0 = at(i);
        const __m128i m1 = at(i + 16);
        const __m128i m2 = at(i + 32);
        const __m128i m3 = at(i + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) == 0)
            continue;
        const __m128i parts[4] = {m0, m1, m2, m3};
        for (int q = 0; q < 4; ++q)
            if (const char* hit = confirm(
                    hay + i + 16 * q, static_cast<unsigned>(_mm_movemask_epi8(parts[q])), needle))
                return hit;
    }
#endif
    for (; i + k <= n; ++i)
        if (needle.at(hay + i))
            return hay + i;
    return nullptr;
}

bool Needle::set(const QString& text, bool sensitive) {
    caseSensitive = sensitive;
    if (!LogDocument::encode(text, &bytes) || bytes.isEmpty())
        return false;
    if (!sensitive)
        fold(bytes.data(), bytes.size());
    first[0] = bytes.front();
    last[0] = bytes.back();
    first[1] = sensitive ? first[0] : otherCase(first[0]);
    last[1] = sensitive ? last[0] : otherCase(last[0]);
    return true;
}

} // namespace

struct LogDocument::State {
    QString path;
    int fd = -1;
    QByteArray memory; // the bytes of a document made in memory
    bool inMemory = false;

    mutable std::mutex mutex;
    // Told each time the index reaches further or stops.
    mutable std::condition_variable_any grown;
    // Where each terminated line ends: the offset just past its line break.
    std::vector<std::unique_ptr<qint64[]>> chunks;
    qint64 count = 0;   // terminated lines
    qint64 scanned = 0; // bytes indexed
    qint64 size = 0;    // the file's size when last looked at
    qint64 longest = 0;
    // A CR that ended the last line: an LF right after it belongs to that break.
    qint64 lastCr = -1;

    bool running = false; // an index run is under way (under mutex)
    std::atomic<bool> interrupted{false};

    ~State() {
        if (fd >= 0)
            ::close(fd);
    }

    qint64 next(qint64 i) const {
        return chunks[static_cast<std::size_t>(i >> kChunkBits)][i & (kChunk - 1)];
    }
    qint64& nextRef(qint64 i) {
        return chunks[static_cast<std::size_t>(i >> kChunkBits)][i & (kChunk - 1)];
    }
    void push(qint64 end) {
        if ((count & (kChunk - 1)) == 0 &&
            static_cast<std::size_t>(count >> kChunkBits) == chunks.size())
            chunks.push_back(std::make_unique_for_overwrite<qint64[]>(kChunk));
        nextRef(count++) = end;
    }
    qint64 lastEnd() const { return count > 0 ? next(count - 1) : 0; }
    qint64 lines() const { return count + (scanned > lastEnd() ? 1 : 0); }

    qint64 currentSize() const {
        if (inMemory)
            return memory.size();
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return 0;
        return st.st_size;
    }

    // Reads up to len bytes at offset; fewer at the end of the file (or when
    // it was cut short under us).
    qint64 readAt(qint64 offset, char* buffer, qint64 len) const {
        if (inMemory) {
            const qint64 n = std::max<qint64>(0, std::min(len, memory.size() - offset));
            if (n > 0)
                std::memcpy(buffer, memory.constData() + offset, static_cast<std::size_t>(n));
            return n;
        }
        qint64 done = 0;
        while (done < len) {
            const ssize_t n =
                ::pread(fd, buffer + done, static_cast<std::size_t>(len - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    QByteArray bytes(qint64 offset, qint64 len) const {
        QByteArray out(len, Qt::Uninitialized);
        out.truncate(readAt(offset, out.data(), len));
        return out;
    }

    // A line's first byte and the end of its text (before the line break).
    std::pair<qint64, qint64> span(qint64 index) const {
        qint64 start = 0;
        qint64 next = 0;
        bool terminated = false;
        {
            std::lock_guard lock(mutex);
            if (index < 0 || index >= lines())
                return {0, 0};
            start = index > 0 ? this->next(index - 1) : 0;
            terminated = index < count;
            next = terminated ? this->next(index) : scanned;
        }
        if (!terminated)
            return {start, next};
        char tail[2] = {0, 0};
        const qint64 from = std::max(start, next - 2);
        const qint64 n = readAt(from, tail, next - from);
        qint64 end = next;
        if (n == next - from && n > 0) {
            const char last = tail[n - 1];
            if (last == '\n' || last == '\r')
                --end;
            if (last == '\n' && n == 2 && tail[0] == '\r')
                --end;
        }
        return {start, end};
    }

    // Indexes up to maxBytes more (to the end when negative); true at the end.
    bool index(qint64 maxBytes, const std::stop_token& stop = {},
               const std::function<void(double)>& progress = {}) {
        qint64 from = 0;
        qint64 cr = -1;
        qint64 begin = 0;
        const qint64 end0 = currentSize();
        {
            std::lock_guard lock(mutex);
            from = scanned;
            cr = lastCr;
            begin = lastEnd();
            size = std::max(size, end0);
        }
        // A file cut shorter than what is indexed is left to poll(), which
        // reads it again from its start.
        const qint64 end = std::max(from, maxBytes < 0 ? end0 : std::min(end0, from + maxBytes));
        std::vector<char> buffer(static_cast<std::size_t>(std::min(kBlock, end - from)) + 1);
        std::vector<qint64> batch;
        while (from < end && !stop.stop_requested() && !interrupted) {
            const qint64 n = readAt(from, buffer.data(), std::min(kBlock, end - from));
            if (n <= 0)
                break;
            batch.clear();
            bool extendLast = false;
            qint64 longestHere = 0;
            const char* data = buffer.data();
            forEachBreak(data, n, [&](qint64 i) {
                const qint64 at = from + i;
                if (data[i] == '\n' && cr >= 0 && cr == at - 1) { // the LF of a CR LF
                    if (batch.empty())
                        extendLast = true;
                    else
                        batch.back() = at + 1;
                    cr = -1;
                    begin = at + 1;
                    return;
                }
                batch.push_back(at + 1);
                longestHere = std::max(longestHere, at - begin);
                begin = at + 1;
                cr = data[i] == '\r' ? at : -1;
            });
            std::unique_lock lock(mutex);
            if (extendLast && count > 0)
                ++nextRef(count - 1);
            for (const qint64 e : batch)
                push(e);
            scanned = from + n;
            lastCr = cr;
            longest = std::max(longest, longestHere);
            size = std::max(size, scanned);
            const double share =
                size > 0 ? static_cast<double>(scanned) / static_cast<double>(size) : 1.0;
            lock.unlock();
            grown.notify_all();
            from += n;
            if (progress)
                progress(share);
        }
        return from >= currentSize();
    }
};

LogDocument::LogDocument() : d(std::make_unique<State>()) {
    d->inMemory = true;
}

LogDocument::LogDocument(LogDocument&&) noexcept = default;
LogDocument& LogDocument::operator=(LogDocument&&) noexcept = default;
LogDocument::~LogDocument() = default;

LogDocument LogDocument::load(const QString& path) {
    const auto fail = [&](const QString& reason) {
        return platform::Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2")
                                   .arg(path, reason)
                                   .toStdString());
    };
    // Opened without blocking, so a named pipe with no writer cannot hold
    // the window; only a regular file (or a link to one) is read.
    const QByteArray name = QFile::encodeName(path);
    const auto notRegular = [&] {
        return platform::Error(
            QStringLiteral("O arquivo %1 não é um arquivo comum e não pode ser aberto.")
                .arg(path)
                .toStdString());
    };
    struct stat info {};
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all; it is still not a file.
        if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            throw notRegular();
        throw fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw notRegular();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    LogDocument doc;
    doc.d->inMemory = false;
    doc.d->fd = fd;
    doc.d->path = path;
    doc.d->size = doc.d->currentSize();
    return doc;
}

LogDocument LogDocument::fromBytes(QByteArray bytes) {
    LogDocument doc;
    doc.d->memory = std::move(bytes);
    doc.d->size = doc.d->memory.size();
    doc.indexNow();
    return doc;
}

QString LogDocument::path() const {
    return d->path;
}

qint64 LogDocument::size() const {
    std::lock_guard lock(d->mutex);
    return d->size;
}

bool LogDocument::indexNow(qint64 maxBytes) {
    return d->index(maxBytes);
}

LogDocument::Indexer LogDocument::indexer() {
    {
        std::lock_guard lock(d->mutex);
        d->running = true;
    }
    d->interrupted = false;
    State* state = d.get();
    return [state](const std::stop_token& stop,
                   const std::function<void(double)>& progress) -> IndexOutcome {
        IndexOutcome outcome = IndexOutcome::Complete;
        try {
            state->index(-1, stop, progress);
            if (stop.stop_requested() || state->interrupted)
                outcome = IndexOutcome::Interrupted;
        } catch (const std::bad_alloc&) {
            outcome = IndexOutcome::OutOfMemory; // it stops where it got to
        }
        {
            std::lock_guard lock(state->mutex);
            state->running = false;
        }
        state->grown.notify_all();
        return outcome;
    };
}

void LogDocument::interrupt() {
    d->interrupted = true;
    {
        std::lock_guard lock(d->mutex);
        d->running = false;
    }
    d->grown.notify_all();
}

bool LogDocument::indexing() const {
    std::lock_guard lock(d->mutex);
    return d->running;
}

double LogDocument::progress() const {
    std::lock_guard lock(d->mutex);
    return d->size > 0 ? static_cast<double>(d->scanned) / static_cast<double>(d->size) : 1.0;
}

qint64 LogDocument::indexed() const {
    std::lock_guard lock(d->mutex);
    return d->scanned;
}

qsizetype LogDocument::lineCount() const {
    std::lock_guard lock(d->mutex);
    return d->lines();
}

bool LogDocument::lastLineOpen() const {
    std::lock_guard lock(d->mutex);
    return d->scanned > d->lastEnd();
}

QString LogDocument::line(qsizetype index) const {
    const auto [start, end] = d->span(index);
    const QByteArray bytes = d->bytes(start, end - start);
    return decode(bytes.constData(), bytes.size());
}

QString LogDocument::lineSlice(qsizetype index, qsizetype from, qsizetype count) const {
    const auto [start, end] = d->span(index);
    const qint64 at = start + std::max<qsizetype>(0, from);
    const qint64 n = std::min<qint64>(count, end - at);
    if (n <= 0)
        return {};
    const QByteArray bytes = d->bytes(at, n);
    return decode(bytes.constData(), bytes.size());
}

qsizetype LogDocument::lineLength(qsizetype index) const {
    const auto [start, end] = d->span(index);
    return end - start;
}

qint64 LogDocument::lineStart(qsizetype index) const {
    std::lock_guard lock(d->mutex);
    if (index <= 0)
        return 0;
    if (index > d->count)
        return d->scanned;
    return d->next(index - 1);
}

qsizetype LogDocument::lineAt(qint64 offset) const {
    std::lock_guard lock(d->mutex);
    if (offset < 0 || offset >= d->scanned)
        return -1;
    // The first line whose end lies past offset.
    qint64 lo = 0;
    qint64 hi = d->count;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (d->next(mid) <= offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

qsizetype LogDocument::longestLine() const {
    std::lock_guard lock(d->mutex);
    return std::max(d->longest, d->scanned - d->lastEnd());
}

QString LogDocument::text() const {
    std::lock_guard lock(d->mutex);
    const QByteArray bytes = d->bytes(0, d->scanned);
    QString out;
    out.reserve(bytes.size());
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    const qint64 lines = d->lines();
    qint64 start = 0;
    for (qint64 i = 0; i < lines; ++i) {
        const qint64 next = std::min(i < d->count ? d->next(i) : d->scanned, n);
        qint64 end = next;
        if (i < d->count && end > start) {
            const char last = p[end - 1];
            --end;
            if (last == '\n' && end > start && p[end - 1] == '\r')
                --end;
        }
        if (i > 0)
            out += QLatin1Char('\n');
        out += decode(p + start, std::max<qint64>(0, end - start));
        start = next;
    }
    return out;
}

qint64 LogDocument::indexMemory() const {
    std::lock_guard lock(d->mutex);
    return static_cast<qint64>(d->chunks.size()) * kChunk * static_cast<qint64>(sizeof(qint64));
}

LogDocument::Change LogDocument::poll() {
    if (d->inMemory)
        return Change::None;
    struct stat atPath {};
    struct stat own {};
    if (::stat(QFile::encodeName(d->path).constData(), &atPath) != 0 || ::fstat(d->fd, &own) != 0)
        return Change::None;
    if (atPath.st_ino != own.st_ino || atPath.st_dev != own.st_dev)
        return Change::Replaced;
    std::lock_guard lock(d->mutex);
    if (own.st_size < d->scanned || own.st_size < d->size)
        return Change::Replaced;
    d->size = own.st_size;
    return own.st_size > d->scanned ? Change::Grew : Change::None;
}

LogDocument::Found LogDocument::find(const QString& text, bool caseSensitive, qint64 from,
                                     bool backward, const std::stop_token& stop,
                                     qint64 limit) const {
    const qint64 at = findOffset(text, caseSensitive, from, backward, stop, limit);
    if (stop.stop_requested())
        return {SearchOutcome::Cancelled, -1};
    return {at < 0 ? SearchOutcome::NotFound : SearchOutcome::Found, at};
}

qint64 LogDocument::findOffset(const QString& text, bool caseSensitive, qint64 from, bool backward,
                               const std::stop_token& stop, qint64 limit) const {
    Needle needle;
    if (!needle.set(text, caseSensitive))
        return -1;
    const qint64 len = needle.bytes.size();
    const qint64 end = limit < 0 ? d->currentSize() : std::min(d->currentSize(), limit);
    std::vector<char> buffer(static_cast<std::size_t>(kSearchBlock + len));
    char* data = buffer.data();
    if (!backward) {
        qint64 pos = std::max<qint64>(0, from);
        while (pos + len <= end && !stop.stop_requested()) {
            const qint64 n = d->readAt(pos, data, std::min(kSearchBlock + len - 1, end - pos));
            if (n < len)
                break;
            if (const char* hit = search(data, n, needle))
                return pos + (hit - data);
            pos += n - len + 1;
        }
        return -1;
    }
    // Backward: windows from the end towards the start, the last hit of each.
    qint64 windowEnd = std::min(end, from + len - 1);
    while (windowEnd >= len && !stop.stop_requested()) {
        const qint64 windowStart = std::max<qint64>(0, windowEnd - kSearchBlock);
        const qint64 n = d->readAt(windowStart, data, windowEnd - windowStart);
        qint64 last = -1;
        for (const char* hit = search(data, n, needle); hit != nullptr;
             hit = search(hit + 1, n - (hit + 1 - data), needle))
            last = windowStart + (hit - data);
        if (last >= 0)
            return last;
        if (windowStart == 0)
            break;
        windowEnd = windowStart + len - 1;
    }
    return -1;
}

LogDocument::Filtered LogDocument::filter(const QString& text, bool caseSensitive,
                                          qsizetype firstLine, const std::stop_token& stop) const {
    Filtered out;
    out.covered = firstLine;
    std::vector<qint64>& lines = out.lines;
    Needle needle;
    const bool encodable = needle.set(text, caseSensitive);
    const qint64 len = needle.bytes.size();
    std::vector<char> buffer(static_cast<std::size_t>(kSearchBlock + len));
    char* data = buffer.data();
    qint64 pos = lineStart(firstLine);
    qint64 nextLine = firstLine; // hits before this line's start are counted already
    while (!stop.stop_requested()) {
        qint64 indexedEnd = 0;
        bool complete = false;
        {
            std::lock_guard lock(d->mutex);
            indexedEnd = d->scanned;
            complete = !d->running;
            out.covered = std::max<qsizetype>(firstLine, d->count);
        }
        if (encodable && pos + len <= indexedEnd) {
            const qint64 n =
                d->readAt(pos, data, std::min(kSearchBlock + len - 1, indexedEnd - pos));
            if (n < len)
                break;
            const char* at = data;
            while (const char* hit = search(at, n - (at - data), needle)) {
                const qsizetype line = lineAt(pos + (hit - data));
                if (line >= nextLine) {
                    lines.push_back(line);
                    nextLine = line + 1;
                }
                const qint64 skip = std::max(lineStart(nextLine), pos + (hit - data) + 1);
                if (skip - pos >= n)
                    break;
                at = data + (skip - pos);
            }
            pos += n - len + 1;
            continue;
        }
        if (complete)
            break;
        // For the index to reach further, or to stop.
        std::unique_lock lock(d->mutex);
        d->grown.wait(lock, stop, [&] { return d->scanned > indexedEnd || !d->running; });
    }
    if (stop.stop_requested()) {
        out.cancelled = true;
        lines.clear();
    }
    return out;
}

qsizetype LogDocument::lineWhenIndexed(qint64 offset, const std::stop_token& stop) const {
    std::unique_lock lock(d->mutex);
    d->grown.wait(lock, stop, [&] { return offset < d->scanned || !d->running; });
    lock.unlock();
    return lineAt(offset);
}

QString LogDocument::decode(const char* data, qsizetype n) {
    const auto& t = table();
    QString out(n, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        dst[i] = t[static_cast<unsigned char>(data[i])];
    return out;
}

bool LogDocument::encode(const QString& text, QByteArray* out) {
    out->clear();
    out->reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // NUL is shown as the symbol for NUL; a real NUL was never shown.
        const int byte = u == 0x2400 ? 0 : u == 0 ? -1 : platform::cp1252Code(u);
        if (byte < 0)
            return false;
        out->append(static_cast<char>(byte));
    }
    return true;
}

} // namespace app
