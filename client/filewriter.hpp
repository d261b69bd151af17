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
inline constexpr std::size_t kDirectAlignment = 4096;
// Turns direct I/O on or off for fd; false when the system refuses.
bool setDirectIo(int fd, bool on);

// A block of memory aligned for direct I/O.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size);
    char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<char, decltype(&std::free)> m_data{nullptr, &std::free};
    std::size_t m_size;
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
    void setHashing(bool on) { m_hashing = on; }
    // Queues data; false once a write has failed (error() says why).
    bool write(const char* data, std::size_t len);
    // Drops everything queued and written so far, for a retry that starts the body again.
    bool restart();
    // Waits until all queued data is in the file and hashed; false if a write failed.
    bool finish();

    std::string md5Hex(); // after finish(), when hashing
    std::uint64_t written() const { return m_accepted; }
    const std::string& error() const { return m_error; }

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

    int m_fd;
    bool m_direct = false;
    bool m_hashing = true;
    Digest m_md5{Digest::Kind::Md5};
    std::vector<Block> m_blocks;
    Block* m_current = nullptr; // the block being filled by the receiving thread
    std::uint64_t m_accepted = 0;
    std::uint64_t m_flushedTo =
        0; // flushed (or, without direct I/O, write-back started) up to here

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block*> m_toHash;
    std::deque<Block*> m_toWrite;
    std::vector<Block*> m_free;
    int m_busy = 0;
    bool m_stop = false;
    std::atomic<bool> m_failed{false};
    std::string m_error;
    std::thread m_hasher;
    std::thread m_writer;
};

} // namespace ombrix::mc
