/*
 * Takes a byte stream from one caller thread, cuts it into blocks and hands each block to a
 * writing thread and, when hashing is on, to a hashing thread as well. write() fills a block,
 * flushCurrent() queues it, and work() runs either stage; the last stage to let go of a block puts
 * it back on the free list. The queues, the free list and the busy count are shared under one
 * mutex. finish() has to come before md5Hex(), since it queues the short last block and waits for
 * both threads.
 */
#include "filewriter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <utility>

namespace ombrix::mc {

namespace {

// A multiple of kAlignment, so that a full block keeps its length and offset fit for direct I/O.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr int kBlockCount = 16;
constexpr std::size_t kAlignment = kDirectAlignment;
constexpr std::uint64_t kFlushStep = 32 << 20;

} // namespace

bool setDirectIo(int fd, bool on) {
#ifdef O_DIRECT
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
#else
    (void)fd;
    return !on;
#endif
}

AlignedBuffer::AlignedBuffer(std::size_t size)
    : m_data(static_cast<char*>(std::aligned_alloc(kDirectAlignment, size)), &std::free),
      m_size(size) {
    if (!m_data)
        throw std::bad_alloc();
}

FileWriter::FileWriter(int fd) : m_fd(fd), m_direct(setDirectIo(fd, true)), m_blocks(kBlockCount) {
    // The queues hold pointers into m_blocks, so the vector must keep its size from here on.
    for (auto& b : m_blocks) {
        b.data.reset(static_cast<char*>(std::aligned_alloc(kAlignment, kBlockSize)));
        if (!b.data)
            throw std::bad_alloc();
        m_free.push_back(&b);
    }
    m_hasher = std::thread([this] { work(Stage::Hash); });
    m_writer = std::thread([this] { work(Stage::Write); });
}

FileWriter::~FileWriter() {
    {
        // Set under the mutex: a thread between its test and its sleep would otherwise miss the
        // wake-up.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_hasher.join();
    m_writer.join();
}

void FileWriter::fail(const std::string& why) {
    std::lock_guard lock(m_mutex);
    if (!m_failed)
        m_error = why;
    m_failed = true;
}

void FileWriter::work(Stage stage) {
    auto& queue = stage == Stage::Hash ? m_toHash : m_toWrite;
    for (;;) {
        Block* b;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !queue.empty(); });
            if (m_stop)
                return;
            b = queue.front();
            queue.pop_front();
            ++m_busy;
        }
        // After a failure blocks still pass through, without work, so that they come back to
        // m_free and write() is not left waiting.
        if (!m_failed) {
            if (stage == Stage::Hash)
                m_md5.update(b->data.get(), b->size);
            else
                writeBlock(*b);
        }
        {
            std::lock_guard lock(m_mutex);
            if (--b->pending == 0) {
                b->size = 0;
                m_free.push_back(b);
            }
            --m_busy;
        }
        m_changed.notify_all();
    }
}

void FileWriter::writeBlock(const Block& b) {
    // Only the last block of a file can be short; it goes through the page cache.
    if (m_direct && (b.size % kAlignment != 0 || b.offset % kAlignment != 0))
        m_direct = !setDirectIo(m_fd, false);
    std::size_t done = 0;
    while (done < b.size) {
        const ssize_t n =
            ::pwrite(m_fd, b.data.get() + done, b.size - done, static_cast<off_t>(b.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && m_direct && setDirectIo(m_fd, false)) {
            m_direct = false; // the file system refuses direct I/O after all
            continue;
        }
        if (n <= 0) {
            fail(n == 0 ? "nothing was written" : std::strerror(errno));
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // The disk's own cache is flushed in steps as well, so that the final fsync, which the rename
    // waits for, finds little left to do (0.6 s for 1 GiB here when left to the end). A failure
    // counts now: a later fsync might no longer report it.
    const std::uint64_t end = b.offset + b.size;
    if (end - m_flushedTo < kFlushStep)
        return;
    int rc;
    if (m_direct)
        rc = ::fdatasync(m_fd);
    else
        rc = ::sync_file_range(m_fd, static_cast<off_t>(m_flushedTo),
                               static_cast<off_t>(end - m_flushedTo), SYNC_FILE_RANGE_WRITE);
    if (rc != 0)
        fail(std::strerror(errno));
    m_flushedTo = end;
}

bool FileWriter::write(const char* data, std::size_t len) {
    while (len > 0 && !m_failed) {
        if (!m_current) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_free.empty(); });
            m_current = m_free.back();
            m_free.pop_back();
            m_current->offset = m_accepted;
        }
        // With 1,048,000 bytes in the block and 1,000 coming, 576 go in here and 424 start the
        // next block.
        const std::size_t n = std::min(len, kBlockSize - m_current->size);
        std::memcpy(m_current->data.get() + m_current->size, data, n);
        m_current->size += n;
        m_accepted += n;
        data += n;
        len -= n;
        if (m_current->size == kBlockSize)
            flushCurrent();
    }
    return !m_failed;
}

void FileWriter::flushCurrent() {
    if (!m_current || m_current->size == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        // The count is set before either queue shows the block, as each stage takes one off when
        // it is done.
        m_current->pending = m_hashing ? 2 : 1;
        if (m_hashing)
            m_toHash.push_back(m_current);
        m_toWrite.push_back(std::exchange(m_current, nullptr));
    }
    m_changed.notify_all();
}

bool FileWriter::waitIdle() {
    std::unique_lock lock(m_mutex);
    // Empty queues are not enough: a block taken off a queue is still being worked on until m_busy
    // falls.
    m_changed.wait(lock, [&] { return m_toHash.empty() && m_toWrite.empty() && m_busy == 0; });
    return !m_failed;
}

bool FileWriter::finish() {
    flushCurrent();
    return waitIdle();
}

bool FileWriter::restart() {
    {
        std::lock_guard lock(m_mutex);
        // A block waits in both queues or in one; it is free once no stage holds it.
        for (auto* queue : {&m_toHash, &m_toWrite}) {
            // A block waiting in both queues goes from 2 to 1 to 0 here; one that a thread still
            // holds stays above 0 and is freed by work().
            for (Block* b : *queue) {
                if (--b->pending == 0) {
                    b->size = 0;
                    m_free.push_back(b);
                }
            }
            queue->clear();
        }
    }
    // The half-filled block is kept, and write() sets an offset only on a fresh one, so it is put
    // back to 0 here.
    if (m_current) {
        m_current->size = 0;
        m_current->offset = 0;
    }
    // A block in a thread's hands must land before the truncation, or its bytes would reappear in
    // the emptied file.
    waitIdle();
    if (m_failed)
        return false;
    if (::ftruncate(m_fd, 0) != 0) {
        fail(std::strerror(errno));
        return false;
    }
    m_md5.reset();
    m_accepted = m_flushedTo = 0;
    return true;
}

std::string FileWriter::md5Hex() {
    return m_md5.hex();
}

} // namespace ombrix::mc
