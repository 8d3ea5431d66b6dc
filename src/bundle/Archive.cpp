/*
 * Writes a gzip-compressed pax tar through libarchive into a temporary file beside the target, and
 * moves it onto the path only in finish(). The constructor creates the temporary with mkstemp and
 * opens the archive on its descriptor. Each add() writes one regular-file entry, with fixed owner
 * and permissions and the mtime given at construction. finish() closes the archive, syncs and
 * closes the file, then renames it. The destructor removes the temporary unless finish()
 * completed.
 */
#include "bundle/Archive.h"

#include "platform/Error.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace bundle {
namespace {

struct FreeEntry {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string archiveError(archive* a, const std::string& what) {
    const char* text = a ? archive_error_string(a) : nullptr;
    // Gives "what: libarchive's text", or just `what` when there is no archive or no text.
    return what + (text ? std::string(": ") + text : std::string());
}

} // namespace

void ArchiveWriter::Free::operator()(archive* a) const {
    archive_write_free(a);
}

ArchiveWriter::ArchiveWriter(const std::string& path, std::int64_t mtime)
    : path_(path), mtime_(mtime) {
    // mkstemp rewrites the six X characters in place, so the buffer must be writable and is read
    // back afterwards as the name.
    std::string pattern = path + ".XXXXXX";
    // mkstemp makes the file readable by its owner alone.
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0)
        throw platform::Error("Não foi possível criar " + path + ": " + std::strerror(errno));
    temporary_ = pattern;
    ::fchmod(fd_, S_IRUSR | S_IWUSR);
    archive_.reset(archive_write_new());
    archive* a = archive_.get();
    // Format, filter and open must all succeed; the message is taken before the archive is freed,
    // because the error text lives in it.
    if (!a || archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
        archive_write_open_fd(a, fd_) != ARCHIVE_OK) {
        const std::string message = archiveError(a, "Não foi possível criar " + path);
        archive_.reset();
        ::close(fd_);
        ::unlink(temporary_.c_str());
        throw platform::Error(message);
    }
}

ArchiveWriter::~ArchiveWriter() {
    if (finished_)
        return;
    // Freed before the descriptor is closed, because the archive writes to it; fd_ is -1 when
    // finish() already closed it.
    archive_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    ::unlink(temporary_.c_str());
}

void ArchiveWriter::add(const std::string& name, const std::string& content) {
    std::unique_ptr<archive_entry, FreeEntry> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // Fixed permissions, owner 0:0 and one shared mtime make the entries independent of who built
    // the bundle.
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime_), 0);
    archive* a = archive_.get();
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
        throw platform::Error(archiveError(a, "Falha ao gravar " + name + " no pacote"));
    // Empty content writes only the header; a short write raises.
    if (!content.empty() && archive_write_data(a, content.data(), content.size()) !=
                                static_cast<la_ssize_t>(content.size()))
        throw platform::Error(archiveError(a, "Falha ao gravar " + name + " no pacote"));
    // Counts uncompressed content bytes only, not headers or compressed output.
    written_ += static_cast<std::int64_t>(content.size());
}

void ArchiveWriter::finish() {
    archive* a = archive_.get();
    if (archive_write_close(a) != ARCHIVE_OK)
        throw platform::Error(archiveError(a, "Falha ao gravar " + path_));
    archive_.reset();
    const int fd = fd_;
    // Cleared before fsync and close, so the destructor never closes the descriptor twice if these
    // throw.
    fd_ = -1;
    // Synced before the rename, so the file that appears at path_ has its data on disk.
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced)
        throw platform::Error("Falha ao gravar " + path_ + ": " + std::strerror(errno));
    // On failure finished_ stays false, and the destructor removes the temporary.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw platform::Error("Falha ao gravar " + path_ + ": " + std::strerror(errno));
    finished_ = true;
}

} // namespace bundle
