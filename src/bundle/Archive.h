#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct archive;

namespace bundle {

// A .tar.gz written through libarchive: plain files only, owned by uid and
// gid 0 with no user or group names, read-only for others, all with one
// modification time. The archive is written beside its place under a
// temporary name, readable by its owner alone (mode 0600), and takes its
// name only when finish() succeeds; otherwise it is removed.
class ArchiveWriter {
public:
    ArchiveWriter(const std::string& path, std::int64_t mtime);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    void add(const std::string& name, const std::string& content);
    void finish();

    // Bytes handed to the archive so far (before compression).
    std::int64_t written() const { return written_; }

private:
    struct Free {
        void operator()(archive* a) const;
    };
    std::string path_;
    std::string temporary_;
    std::int64_t mtime_;
    std::unique_ptr<archive, Free> archive_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    bool finished_ = false;
};

} // namespace bundle
