#pragma once

#include "crypto.hpp"
#include "filewriter.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::mc {

// The temporary file of a download that arrives in ranges: each stream writes its bytes at their
// offsets, from its own thread, and says when a range is whole. A thread of its own follows the
// whole ranges in file order: it reads them back to take the MD5 of the object (when asked to)
// and flushes them to the disk in steps, so that the final fsync finds little left to do.
// Whole aligned blocks go to the disk with direct I/O where the file system takes it, as one GET's
// blocks do: no copy into the page cache, which costs more CPU than the download's TLS on a fast
// link; the rest (a range's tail, a range resumed mid-block) goes through the page cache. What is
// read back for the hash is read the same way. Memory stays at one read buffer whatever the size.
class RangedFile {
public:
    // fd: the file, open for reading and writing. It is opened once more, through the descriptor
    // and never by its name (which another user may have swapped), for the writes that cannot
    // be direct.
    RangedFile(int fd, std::uint64_t total, bool hash);
    ~RangedFile();
    RangedFile(const RangedFile&) = delete;
    RangedFile& operator=(const RangedFile&) = delete;

    // Writes len bytes at offset; false once a write failed (error() says why).
    bool writeAt(std::uint64_t offset, const char* data, std::size_t len);
    // [begin, end) is written in full.
    void whole(std::uint64_t begin, std::uint64_t end);
    // Waits until the follower has gone through the whole file; false if a write or a read
    // failed. Call it only once every range is whole.
    bool finish();

    std::string md5Hex(); // after finish(), when hashing
    std::string error();

private:
    void follow();
    bool hashBack(std::uint64_t from, std::uint64_t to, AlignedBuffer& buf);
    void fail(const std::string& why);
    void directRefused();

    int m_fd;
    int m_pagedFd = -1; // the same file without direct I/O
    std::atomic<bool> m_direct{false};
    std::uint64_t m_total;
    bool m_hash;
    Digest m_md5{Digest::Kind::Md5};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, std::uint64_t> m_whole; // begin -> end, not yet followed
    std::uint64_t m_followed = 0;
    bool m_stop = false;
    bool m_failed = false;
    std::string m_error;
    std::thread m_follower;
};

} // namespace ombrix::mc
