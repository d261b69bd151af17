#include "rangedfile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace ombrix::mc {

namespace {

constexpr std::uint64_t alignment = directAlignment;
constexpr std::size_t readBlock = 1 << 20;
// The disk is flushed in steps of this size.
constexpr std::uint64_t flushStep = 32 << 20;

bool aligned(std::uint64_t offset, const char* data, std::size_t len) {
    return offset % alignment == 0 && len % alignment == 0 &&
           reinterpret_cast<std::uintptr_t>(data) % alignment == 0;
}

} // namespace

RangedFile::RangedFile(int fd, std::uint64_t total, bool hash)
    : fd_(fd), total_(total), hash_(hash) {
    // The same file through its descriptor's entry, which follows the open file, not a name.
    // Without /proc every write goes through the page cache on fd.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    pagedFd_ = ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
    direct_ = pagedFd_ >= 0 && setDirectIo(fd_, true);
    if (pagedFd_ < 0)
        pagedFd_ = fd_;
    follower_ = std::thread([this] { follow(); });
}

RangedFile::~RangedFile() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    follower_.join();
    if (direct_)
        setDirectIo(fd_, false);
    if (pagedFd_ != fd_)
        ::close(pagedFd_);
}

void RangedFile::fail(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        if (!failed_)
            error_ = why;
        failed_ = true;
    }
    changed_.notify_all();
}

// The file system turned direct I/O down after all: everything goes through the page cache.
void RangedFile::directRefused() {
    if (direct_.exchange(false))
        setDirectIo(fd_, false);
}

std::string RangedFile::error() {
    std::lock_guard lock(mutex_);
    return error_;
}

bool RangedFile::writeAt(std::uint64_t offset, const char* data, std::size_t len) {
    while (len > 0) {
        const bool direct = direct_ && aligned(offset, data, len);
        const ssize_t n = ::pwrite(direct ? fd_ : pagedFd_, data, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct) {
            directRefused();
            continue;
        }
        if (n <= 0) {
            fail(n == 0 ? "nothing was written" : std::strerror(errno));
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    std::lock_guard lock(mutex_);
    return !failed_;
}

void RangedFile::whole(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end)
        return;
    {
        std::lock_guard lock(mutex_);
        whole_[begin] = end;
    }
    changed_.notify_all();
}

// Reads [from, to) back and hashes it; false (after fail()) when it cannot be read.
bool RangedFile::hashBack(std::uint64_t from, std::uint64_t to, AlignedBuffer& buf) {
    for (std::uint64_t at = from; at < to;) {
        // Direct reads start on a block boundary and may run past `to`; only [at, to) counts.
        const bool direct = direct_;
        const std::uint64_t readAt = direct ? at - at % alignment : at;
        const std::uint64_t readEnd =
            direct ? std::min((to + alignment - 1) / alignment * alignment, readAt + buf.size())
                   : std::min(to, readAt + buf.size());
        const ssize_t n = ::pread(fd_, buf.data(), static_cast<std::size_t>(readEnd - readAt),
                                  static_cast<off_t>(readAt));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct) {
            directRefused();
            continue;
        }
        const std::uint64_t got = n > 0 ? readAt + static_cast<std::uint64_t>(n) : readAt;
        if (got <= at) {
            fail(n < 0 ? std::strerror(errno) : "the file became shorter while it was written");
            return false;
        }
        const std::uint64_t end = std::min(to, got);
        md5_.update(buf.data() + (at - readAt), static_cast<std::size_t>(end - at));
        at = end;
    }
    return true;
}

void RangedFile::follow() {
    std::unique_ptr<AlignedBuffer> buf;
    try {
        if (hash_)
            buf = std::make_unique<AlignedBuffer>(readBlock);
    } catch (const std::bad_alloc&) {
        fail("out of memory");
        return;
    }
    std::uint64_t flushedTo = 0;
    for (;;) {
        std::uint64_t from, to;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || failed_ || followed_ == total_ ||
                       (!whole_.empty() && whole_.begin()->first <= followed_);
            });
            if (stop_ || failed_ || followed_ == total_)
                return;
            // Whole ranges that touch what is followed so far join it.
            from = followed_;
            to = followed_;
            while (!whole_.empty() && whole_.begin()->first <= to) {
                to = std::max(to, whole_.begin()->second);
                whole_.erase(whole_.begin());
            }
        }
        if (hash_ && !hashBack(from, to, *buf))
            return;
        if (to - flushedTo >= flushStep || to == total_) {
            // Direct writes are past the page cache but maybe still in the disk's own cache.
            const int rc = direct_ ? ::fdatasync(fd_)
                                   : ::sync_file_range(pagedFd_, static_cast<off_t>(flushedTo),
                                                       static_cast<off_t>(to - flushedTo),
                                                       SYNC_FILE_RANGE_WRITE);
            if (rc != 0 && errno != ENOSYS && errno != ESPIPE) {
                fail(std::strerror(errno));
                return;
            }
            flushedTo = to;
        }
        {
            std::lock_guard lock(mutex_);
            followed_ = to;
        }
        changed_.notify_all();
    }
}

bool RangedFile::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || followed_ == total_; });
    return !failed_;
}

std::string RangedFile::md5Hex() {
    return md5_.hex();
}

} // namespace ombrix::mc
