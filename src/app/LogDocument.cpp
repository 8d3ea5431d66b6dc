#include "LogDocument.h"

#include "ByteSearch.h"
#include "LineIndex.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

// Blocks the file is indexed in: large enough for the disk, small enough to
// stay out of the memory a log costs.
constexpr qint64 kBlock = 4 * 1024 * 1024;
// Searches read smaller blocks, scanned while still in the processor's cache.
constexpr qint64 kSearchBlock = 256 * 1024;
// The last bytes indexed, kept to tell a file that grew from one cut and
// written again past its old size between two looks.
constexpr qint64 kTailBytes = 64;

} // namespace

struct LogDocument::State {
    QString path;
    int fd = -1; // none: a document without a file

    mutable std::mutex mutex;
    // Told each time the index reaches further or stops.
    mutable std::condition_variable_any grown;
    LineIndex index;      // under mutex
    qint64 size = 0;      // the file's size when last looked at (under mutex)
    QByteArray tail;      // the last bytes indexed, up to kTailBytes (under mutex)
    bool running = false; // an index run is under way (under mutex)
    std::atomic<bool> interrupted{false};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (fd >= 0)
            ::close(fd);
    }

    qint64 currentSize() const {
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0)
            return 0;
        return st.st_size;
    }

    // Reads up to len bytes at offset; fewer at the end of the file (or when
    // it was cut short under us).
    qint64 readAt(FileOffset offset, char* buffer, qint64 len) const {
        qint64 done = 0;
        while (fd >= 0 && done < len) {
            const ssize_t n = ::pread(fd, buffer + done, static_cast<std::size_t>(len - done),
                                      offset.get() + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    QByteArray bytes(FileOffset offset, qint64 len) const {
        QByteArray out(len, Qt::Uninitialized);
        out.truncate(readAt(offset, out.data(), len));
        return out;
    }

    // A line's first byte and the end of its text (before the line break).
    std::pair<FileOffset, FileOffset> span(LineNumber line) const {
        FileOffset start;
        FileOffset next;
        bool terminated = false;
        {
            std::lock_guard lock(mutex);
            if (!line.valid() || line.get() >= index.lines())
                return {};
            start = index.start(line);
            terminated = line.get() < index.terminated();
            next = terminated ? index.end(line) : index.scanned();
        }
        if (!terminated)
            return {start, next};
        char tail[2] = {0, 0};
        const FileOffset from = std::max(start, next - 2);
        const qint64 n = readAt(from, tail, next - from);
        FileOffset end = next;
        if (n == next - from && n > 0) {
            const char last = tail[n - 1];
            if (last == '\n' || last == '\r')
                --end;
            if (last == '\n' && n == 2 && tail[0] == '\r')
                --end;
        }
        return {start, end};
    }

    // Indexes up to maxBytes more (to the end when negative); true at the
    // end. std::bad_alloc when memory runs out, with what it indexed kept.
    bool indexMore(qint64 maxBytes, const std::stop_token& stop = {},
                   const Progress& progress = {}) {
        const qint64 fileSize = currentSize();
        std::unique_lock lock(mutex);
        LineIndex::Scanner scanner(index);
        FileOffset from = index.scanned();
        size = std::max(size, fileSize);
        QByteArray lastBytes = tail;
        lock.unlock();
        // A file cut shorter than what is indexed is left to poll(), which
        // reads it again from its start.
        const FileOffset end =
            std::max(from, maxBytes < 0 ? FileOffset(fileSize)
                                        : std::min(FileOffset(fileSize), from + maxBytes));
        std::vector<char> buffer(static_cast<std::size_t>(std::min(kBlock, end - from)) + 1);
        LineIndex::Block block;
        while (from < end && !stop.stop_requested() && !interrupted) {
            const qint64 n = readAt(from, buffer.data(), std::min(kBlock, end - from));
            if (n <= 0)
                break;
            scanner.scan(buffer.data(), n, &block);
            if (n >= kTailBytes)
                lastBytes = QByteArray(buffer.data() + n - kTailBytes, kTailBytes);
            else
                lastBytes = (lastBytes + QByteArray(buffer.data(), n)).right(kTailBytes);
            lock.lock();
            index.add(block);
            tail = lastBytes;
            size = std::max(size, block.scanned.get());
            const double share =
                size > 0 ? static_cast<double>(block.scanned.get()) / static_cast<double>(size)
                         : 1.0;
            lock.unlock();
            grown.notify_all();
            from += n;
            if (progress)
                progress(share);
        }
        return from.get() >= currentSize();
    }
};

LogDocument::LogDocument() : d(std::make_unique<State>()) {}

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
    doc.d->fd = fd;
    doc.d->path = path;
    doc.d->size = doc.d->currentSize();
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
    return d->indexMore(maxBytes);
}

LogDocument::Indexer LogDocument::indexer() {
    {
        std::lock_guard lock(d->mutex);
        d->running = true;
    }
    d->interrupted = false;
    State* state = d.get();
    return [state](const std::stop_token& stop, const Progress& progress) -> IndexOutcome {
        IndexOutcome outcome = IndexOutcome::Complete;
        try {
            state->indexMore(-1, stop, progress);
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
    return d->size > 0
               ? static_cast<double>(d->index.scanned().get()) / static_cast<double>(d->size)
               : 1.0;
}

qint64 LogDocument::indexed() const {
    std::lock_guard lock(d->mutex);
    return d->index.scanned().get();
}

qint64 LogDocument::lineCount() const {
    std::lock_guard lock(d->mutex);
    return d->index.lines();
}

bool LogDocument::lastLineOpen() const {
    std::lock_guard lock(d->mutex);
    return d->index.lastLineOpen();
}

QString LogDocument::line(LineNumber line) const {
    const auto [start, end] = d->span(line);
    const QByteArray bytes = d->bytes(start, end - start);
    return decodeLogText(bytes.constData(), bytes.size());
}

QString LogDocument::lineSlice(LineNumber line, qsizetype from, qsizetype count) const {
    const auto [start, end] = d->span(line);
    const FileOffset at = start + std::max<qsizetype>(0, from);
    const qint64 n = std::min<qint64>(count, end - at);
    if (n <= 0)
        return {};
    const QByteArray bytes = d->bytes(at, n);
    return decodeLogText(bytes.constData(), bytes.size());
}

qsizetype LogDocument::lineLength(LineNumber line) const {
    const auto [start, end] = d->span(line);
    return end - start;
}

FileOffset LogDocument::lineStart(LineNumber line) const {
    std::lock_guard lock(d->mutex);
    return d->index.start(line);
}

LineNumber LogDocument::lineAt(FileOffset offset) const {
    std::lock_guard lock(d->mutex);
    return d->index.lineAt(offset);
}

qsizetype LogDocument::longestLine() const {
    std::lock_guard lock(d->mutex);
    return d->index.longest();
}

QString LogDocument::text() const {
    std::lock_guard lock(d->mutex);
    const LineIndex& index = d->index;
    const QByteArray bytes = d->bytes(FileOffset(0), index.scanned().get());
    QString out;
    out.reserve(bytes.size());
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    qint64 start = 0;
    for (LineNumber i(0); i.get() < index.lines(); ++i) {
        const bool terminated = i.get() < index.terminated();
        const qint64 next = std::min((terminated ? index.end(i) : index.scanned()).get(), n);
        qint64 end = next;
        if (terminated && end > start) {
            const char last = p[end - 1];
            --end;
            if (last == '\n' && end > start && p[end - 1] == '\r')
                --end;
        }
        if (i.get() > 0)
            out += QLatin1Char('\n');
        out += decodeLogText(p + start, std::max<qint64>(0, end - start));
        start = next;
    }
    return out;
}

qint64 LogDocument::indexMemory() const {
    std::lock_guard lock(d->mutex);
    return d->index.memory();
}

void LogDocument::limitIndex(qsizetype chunks) {
    std::lock_guard lock(d->mutex);
    d->index.limitChunks(chunks);
}

LogDocument::Change LogDocument::poll() {
    if (d->fd < 0)
        return Change::None;
    struct stat atPath {};
    struct stat own {};
    if (::stat(QFile::encodeName(d->path).constData(), &atPath) != 0 || ::fstat(d->fd, &own) != 0)
        return Change::None;
    if (atPath.st_ino != own.st_ino || atPath.st_dev != own.st_dev)
        return Change::Replaced;
    std::lock_guard lock(d->mutex);
    const qint64 scanned = d->index.scanned().get();
    if (own.st_size < scanned || own.st_size < d->size)
        return Change::Replaced;
    // Cut and written again past its old size since the last look: other
    // bytes stand where the indexed ones ended.
    if (d->bytes(FileOffset(scanned - d->tail.size()), d->tail.size()) != d->tail)
        return Change::Replaced;
    d->size = own.st_size;
    return own.st_size > scanned ? Change::Grew : Change::None;
}

LogDocument::Found LogDocument::find(const QString& text, bool caseSensitive, FileOffset from,
                                     bool backward, const std::stop_token& stop,
                                     FileOffset limit) const {
    const FileOffset at = findOffset(text, caseSensitive, from, backward, stop, limit);
    if (stop.stop_requested())
        return {SearchOutcome::Cancelled, FileOffset::none()};
    return {at.valid() ? SearchOutcome::Found : SearchOutcome::NotFound, at};
}

FileOffset LogDocument::findOffset(const QString& text, bool caseSensitive, FileOffset from,
                                   bool backward, const std::stop_token& stop,
                                   FileOffset limit) const {
    ByteSearch search;
    if (!search.set(text, caseSensitive))
        return FileOffset::none();
    const qint64 len = search.length();
    const FileOffset size(d->currentSize());
    const FileOffset end = limit.valid() ? std::min(size, limit) : size;
    std::vector<char> buffer(static_cast<std::size_t>(kSearchBlock + len));
    char* data = buffer.data();
    if (!backward) {
        FileOffset pos = std::max(FileOffset(0), from);
        while (pos + len <= end && !stop.stop_requested()) {
            const qint64 n = d->readAt(pos, data, std::min(kSearchBlock + len - 1, end - pos));
            if (n < len)
                break;
            if (const char* hit = search.in(data, n))
                return pos + (hit - data);
            pos += n - len + 1;
        }
        return FileOffset::none();
    }
    // Backward: windows from the end towards the start, the last hit of each.
    FileOffset windowEnd = std::min(end, from + (len - 1));
    while (windowEnd.get() >= len && !stop.stop_requested()) {
        // A window holds a whole text of any length and moves a block a time.
        const FileOffset windowStart =
            std::max(FileOffset(0), windowEnd - (kSearchBlock + len - 1));
        const qint64 n = d->readAt(windowStart, data, windowEnd - windowStart);
        FileOffset last = FileOffset::none();
        for (const char* hit = search.in(data, n); hit != nullptr;
             hit = search.in(hit + 1, n - (hit + 1 - data)))
            last = windowStart + (hit - data);
        if (last.valid())
            return last;
        if (windowStart.get() == 0)
            break;
        windowEnd = windowStart + (len - 1);
    }
    return FileOffset::none();
}

LogDocument::Filtered LogDocument::filter(const QString& text, bool caseSensitive,
                                          LineNumber firstLine, const std::stop_token& stop) const {
    Filtered out;
    out.covered = firstLine;
    std::vector<LineNumber>& lines = out.lines;
    ByteSearch search;
    const bool encodable = search.set(text, caseSensitive);
    const qint64 len = search.length();
    std::vector<char> buffer(static_cast<std::size_t>(kSearchBlock + len));
    char* data = buffer.data();
    FileOffset pos = lineStart(firstLine);
    LineNumber nextLine = firstLine; // hits before this line's start are counted already
    while (!stop.stop_requested()) {
        FileOffset indexedEnd;
        bool complete = false;
        {
            std::lock_guard lock(d->mutex);
            indexedEnd = d->index.scanned();
            complete = !d->running;
            out.covered = std::max(firstLine, LineNumber(d->index.terminated()));
        }
        if (!encodable) // a text no line can hold: no need to wait for the index
            break;
        if (encodable && pos + len <= indexedEnd) {
            const qint64 n =
                d->readAt(pos, data, std::min(kSearchBlock + len - 1, indexedEnd - pos));
            if (n < len)
                break;
            const char* at = data;
            while (const char* hit = search.in(at, n - (at - data))) {
                const LineNumber line = lineAt(pos + (hit - data));
                if (line >= nextLine) {
                    lines.push_back(line);
                    nextLine = line + 1;
                }
                const FileOffset skip = std::max(lineStart(nextLine), pos + (hit - data) + 1);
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
        d->grown.wait(lock, stop, [&] { return d->index.scanned() > indexedEnd || !d->running; });
    }
    if (stop.stop_requested()) {
        out.cancelled = true;
        lines.clear();
    }
    return out;
}

LineNumber LogDocument::lineWhenIndexed(FileOffset offset, const std::stop_token& stop) const {
    std::unique_lock lock(d->mutex);
    d->grown.wait(lock, stop, [&] { return offset < d->index.scanned() || !d->running; });
    return d->index.lineAt(offset);
}

} // namespace app
