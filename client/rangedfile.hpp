#pragma once

#include "crypto.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::mc {

// The temporary file of a download that arrives in ranges: each stream writes its bytes at their
// offsets, from its own thread, and says when a range is whole. A thread of its own follows the
// whole ranges in file order: it reads them back to take the MD5 of the object (when asked to)
// and starts their write-back to the disk, so that the final fsync finds little left to do.
// Memory stays at one read buffer whatever the size; the bytes read back come from the page cache.
class RangedFile {
public:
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
    void fail(const std::string& why);

    int fd_;
    std::uint64_t total_;
    bool hash_;
    Digest md5_{Digest::Kind::Md5};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::uint64_t> whole_; // begin -> end, not yet followed
    std::uint64_t followed_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    std::string error_;
    std::thread follower_;
};

} // namespace ombrix::mc
