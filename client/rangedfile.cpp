/*
 * Writes a file of known size from several threads while one follower thread walks the finished
 * ranges from offset 0, reads them back for the MD5 and pushes them to the disk. writeAt() moves
 * the bytes, whole() hands a range to the follower, and finish() waits until the follower's
 * position equals the total. The waiting ranges, that position and the failure state are shared
 * under one mutex, and a condition variable wakes both sides. A failure on either side ends the
 * follower and turns later writeAt() and finish() results false.
 */
#include "rangedfile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace ombrix::mc {

namespace {

constexpr std::uint64_t kAlignment = kDirectAlignment;
constexpr std::size_t readBlock = 1 << 20;
// The disk is flushed in steps of this size.
constexpr std::uint64_t kFlushStep = 32 << 20;

bool aligned(std::uint64_t offset, const char* data, std::size_t len) {
    return offset % kAlignment == 0 && len % kAlignment == 0 &&
           reinterpret_cast<std::uintptr_t>(data) % kAlignment == 0;
}

} // namespace

RangedFile::RangedFile(int fd, std::uint64_t total, bool hash)
    : m_fd(fd), m_total(total), m_hash(hash) {
    // The same file through its descriptor's entry, which follows the open file, not a name.
    // Without /proc every write goes through the page cache on fd.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // A fresh open has its own status flags, so direct I/O switched on for m_fd does not reach
    // this descriptor; a dup() would share them.
    m_pagedFd = ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
    m_direct = m_pagedFd >= 0 && setDirectIo(m_fd, true);
    if (m_pagedFd < 0)
        m_pagedFd = m_fd;
    // Started last, since the follower uses both descriptors and m_direct at once.
    m_follower = std::thread([this] { follow(); });
}

RangedFile::~RangedFile() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // The follower must be gone before the descriptors it uses are changed or closed.
    m_follower.join();
    if (m_direct)
        setDirectIo(m_fd, false);
    if (m_pagedFd != m_fd)
        ::close(m_pagedFd);
}

void RangedFile::fail(const std::string& why) {
    {
        std::lock_guard lock(m_mutex);
        // The first reason is kept; later failures are often only its consequences.
        if (!m_failed)
            m_error = why;
        m_failed = true;
    }
    m_changed.notify_all();
}

// The file system turned direct I/O down after all: everything goes through the page cache.
void RangedFile::directRefused() {
    // Several threads may be refused at once; the exchange lets just one of them clear the flag on
    // the descriptor.
    if (m_direct.exchange(false))
        setDirectIo(m_fd, false);
}

std::string RangedFile::error() {
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool RangedFile::writeAt(std::uint64_t offset, const char* data, std::size_t len) {
    while (len > 0) {
        // Decided anew for each piece: a short write can leave the remainder unaligned, which then
        // goes through the page cache.
        const bool direct = m_direct && aligned(offset, data, len);
        const ssize_t n =
            ::pwrite(direct ? m_fd : m_pagedFd, data, len, static_cast<off_t>(offset));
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
    std::lock_guard lock(m_mutex);
    // Also false when another stream or the follower failed, so this stream can stop early.
    return !m_failed;
}

void RangedFile::whole(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_whole[begin] = end;
    }
    m_changed.notify_all();
}

// Reads [from, to) back and hashes it; false (after fail()) when it cannot be read.
bool RangedFile::hashBack(std::uint64_t from, std::uint64_t to, AlignedBuffer& buf) {
    for (std::uint64_t at = from; at < to;) {
        // Direct reads start on a block boundary and may run past `to`; only [at, to) counts.
        const bool direct = m_direct;
        // With an alignment of 4096, for example, hashing [5000, 9000) reads [4096, 12288) and
        // skips the first 904 bytes.
        const std::uint64_t readAt = direct ? at - at % kAlignment : at;
        const std::uint64_t readEnd =
            direct ? std::min((to + kAlignment - 1) / kAlignment * kAlignment, readAt + buf.size())
                   : std::min(to, readAt + buf.size());
        const ssize_t n = ::pread(m_fd, buf.data(), static_cast<std::size_t>(readEnd - readAt),
                                  static_cast<off_t>(readAt));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct) {
            directRefused();
            continue;
        }
        const std::uint64_t got = n > 0 ? readAt + static_cast<std::uint64_t>(n) : readAt;
        // A read that ends at or before `at` brings nothing new, even if it returned bytes, and
        // would loop for ever.
        if (got <= at) {
            fail(n < 0 ? std::strerror(errno) : "the file became shorter while it was written");
            return false;
        }
        const std::uint64_t end = std::min(to, got);
        m_md5.update(buf.data() + (at - readAt), static_cast<std::size_t>(end - at));
        at = end;
    }
    return true;
}

void RangedFile::follow() {
    std::unique_ptr<AlignedBuffer> buf;
    try {
        if (m_hash)
            buf = std::make_unique<AlignedBuffer>(readBlock);
    } catch (const std::bad_alloc&) {
        // Without this, finish() would wait for a follower that has already ended.
        fail("out of memory");
        return;
    }
    std::uint64_t flushedTo = 0;
    for (;;) {
        std::uint64_t from, to;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stop || m_failed || m_followed == m_total ||
                       (!m_whole.empty() && m_whole.begin()->first <= m_followed);
            });
            if (m_stop || m_failed || m_followed == m_total)
                return;
            // Whole ranges that touch what is followed so far join it.
            from = m_followed;
            to = m_followed;
            // With nothing followed yet and ranges 0-4, 4-8 and 12-16 waiting, `to` becomes 8, and
            // 12-16 stays until the gap is filled.
            while (!m_whole.empty() && m_whole.begin()->first <= to) {
                to = std::max(to, m_whole.begin()->second);
                m_whole.erase(m_whole.begin());
            }
        }
        if (m_hash && !hashBack(from, to, *buf))
            return;
        if (to - flushedTo >= kFlushStep || to == m_total) {
            // Direct writes are past the page cache but maybe still in the disk's own cache.
            const int rc = m_direct ? ::fdatasync(m_fd)
                                    : ::sync_file_range(m_pagedFd, static_cast<off_t>(flushedTo),
                                                        static_cast<off_t>(to - flushedTo),
                                                        SYNC_FILE_RANGE_WRITE);
            // Flushing early only spreads the work, so a file system that lacks the call is no
            // failure.
            if (rc != 0 && errno != ENOSYS && errno != ESPIPE) {
                fail(std::strerror(errno));
                return;
            }
            flushedTo = to;
        }
        {
            std::lock_guard lock(m_mutex);
            // Published only after hashing and flushing, so once finish() succeeds the digest has
            // every byte and is no longer touched by the follower.
            m_followed = to;
        }
        m_changed.notify_all();
    }
}

bool RangedFile::finish() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_failed || m_followed == m_total; });
    return !m_failed;
}

std::string RangedFile::md5Hex() {
    return m_md5.hex();
}

} // namespace ombrix::mc
