#include "rangedfile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix::mc {

namespace {

constexpr std::size_t readBlock = 1 << 20;
// Write-back is started in steps of this size.
constexpr std::uint64_t flushStep = 32 << 20;

} // namespace

RangedFile::RangedFile(int fd, std::uint64_t total, bool hash)
    : fd_(fd), total_(total), hash_(hash), follower_([this] { follow(); }) {}

RangedFile::~RangedFile() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    follower_.join();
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

std::string RangedFile::error() {
    std::lock_guard lock(mutex_);
    return error_;
}

bool RangedFile::writeAt(std::uint64_t offset, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::pwrite(fd_, data, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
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

void RangedFile::follow() {
    std::vector<char> buf(hash_ ? readBlock : 0);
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
        for (std::uint64_t at = from; at < to && hash_;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, to - at));
            const ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(n == 0 ? "the file became shorter while it was written"
                            : std::strerror(errno));
                return;
            }
            md5_.update(buf.data(), static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
        if (to - flushedTo >= flushStep || to == total_) {
            if (::sync_file_range(fd_, static_cast<off_t>(flushedTo),
                                  static_cast<off_t>(to - flushedTo), SYNC_FILE_RANGE_WRITE) != 0 &&
                errno != ENOSYS && errno != ESPIPE) {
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
