#pragma once

#include "crypto.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::mc {

// Direct I/O wants buffers, offsets and lengths aligned to the device's block.
inline constexpr std::size_t directAlignment = 4096;
// Turns direct I/O on or off for fd; false when the system refuses.
bool setDirectIo(int fd, bool on);

// A block of memory aligned for direct I/O.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size);
    char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char, decltype(&std::free)> data_{nullptr, &std::free};
    std::size_t size_;
};

// Writes a download to a file and takes its MD5, each on a thread of its own, so that both overlap
// the receiving thread's network and TLS work: on two cores MD5 alone is about half the CPU of a
// download, and a write through the page cache costs as much again. Full blocks go to disk with
// direct I/O where the file system takes it (no copy into the page cache, and the final fsync
// finds the data already written). Memory stays at a few fixed blocks whatever the size: the
// receiving thread waits for a free block when the disk or the hash falls behind.
class FileWriter {
public:
    explicit FileWriter(int fd);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Whether the data is hashed (it is unless told otherwise); set before the first write, from
    // the receiving thread. An answer whose entity tag is not an MD5 has nothing to check it with.
    void setHashing(bool on) { hashing_ = on; }
    // Queues data; false once a write has failed (error() says why).
    bool write(const char* data, std::size_t len);
    // Drops everything queued and written so far, for a retry that starts the body again.
    bool restart();
    // Waits until all queued data is in the file and hashed; false if a write failed.
    bool finish();

    std::string md5Hex(); // after finish(), when hashing
    std::uint64_t written() const { return accepted_; }
    const std::string& error() const { return error_; }

private:
    struct Block {
        std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
        std::size_t size = 0;
        std::uint64_t offset = 0;
        int pending = 0; // stages still to see it
    };
    enum class Stage { Hash, Write };

    void work(Stage stage);
    void writeBlock(const Block& b);
    void flushCurrent();
    void fail(const std::string& why);
    bool waitIdle();

    int fd_;
    bool direct_ = false;
    bool hashing_ = true;
    Digest md5_{Digest::Kind::Md5};
    std::vector<Block> blocks_;
    Block* current_ = nullptr; // the block being filled by the receiving thread
    std::uint64_t accepted_ = 0;
    std::uint64_t flushedTo_ = 0; // flushed (or, without direct I/O, write-back started) up to here

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block*> toHash_;
    std::deque<Block*> toWrite_;
    std::vector<Block*> free_;
    int busy_ = 0;
    bool stop_ = false;
    std::atomic<bool> failed_{false};
    std::string error_;
    std::thread hasher_;
    std::thread writer_;
};

} // namespace ombrix::mc
