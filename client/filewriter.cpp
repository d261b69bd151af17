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

constexpr std::size_t blockSize = 1 << 20;
constexpr int blockCount = 16;
constexpr std::size_t alignment = directAlignment;
constexpr std::uint64_t flushStep = 32 << 20;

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
    : data_(static_cast<char*>(std::aligned_alloc(directAlignment, size)), &std::free),
      size_(size) {
    if (!data_)
        throw std::bad_alloc();
}

FileWriter::FileWriter(int fd) : fd_(fd), direct_(setDirectIo(fd, true)), blocks_(blockCount) {
    for (auto& b : blocks_) {
        b.data.reset(static_cast<char*>(std::aligned_alloc(alignment, blockSize)));
        if (!b.data)
            throw std::bad_alloc();
        free_.push_back(&b);
    }
    hasher_ = std::thread([this] { work(Stage::Hash); });
    writer_ = std::thread([this] { work(Stage::Write); });
}

FileWriter::~FileWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    hasher_.join();
    writer_.join();
}

void FileWriter::fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (!failed_)
        error_ = why;
    failed_ = true;
}

void FileWriter::work(Stage stage) {
    auto& queue = stage == Stage::Hash ? toHash_ : toWrite_;
    for (;;) {
        Block* b;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !queue.empty(); });
            if (stop_)
                return;
            b = queue.front();
            queue.pop_front();
            ++busy_;
        }
        if (!failed_) {
            if (stage == Stage::Hash)
                md5_.update(b->data.get(), b->size);
            else
                writeBlock(*b);
        }
        {
            std::lock_guard lock(mutex_);
            if (--b->pending == 0) {
                b->size = 0;
                free_.push_back(b);
            }
            --busy_;
        }
        changed_.notify_all();
    }
}

void FileWriter::writeBlock(const Block& b) {
    // Only the last block of a file can be short; it goes through the page cache.
    if (direct_ && (b.size % alignment != 0 || b.offset % alignment != 0))
        direct_ = !setDirectIo(fd_, false);
    std::size_t done = 0;
    while (done < b.size) {
        const ssize_t n =
            ::pwrite(fd_, b.data.get() + done, b.size - done, static_cast<off_t>(b.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct_ && setDirectIo(fd_, false)) {
            direct_ = false; // the file system refuses direct I/O after all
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
    if (end - flushedTo_ < flushStep)
        return;
    int rc;
    if (direct_)
        rc = ::fdatasync(fd_);
    else
        rc = ::sync_file_range(fd_, static_cast<off_t>(flushedTo_),
                               static_cast<off_t>(end - flushedTo_), SYNC_FILE_RANGE_WRITE);
    if (rc != 0)
        fail(std::strerror(errno));
    flushedTo_ = end;
}

bool FileWriter::write(const char* data, std::size_t len) {
    while (len > 0 && !failed_) {
        if (!current_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !free_.empty(); });
            current_ = free_.back();
            free_.pop_back();
            current_->offset = accepted_;
        }
        const std::size_t n = std::min(len, blockSize - current_->size);
        std::memcpy(current_->data.get() + current_->size, data, n);
        current_->size += n;
        accepted_ += n;
        data += n;
        len -= n;
        if (current_->size == blockSize)
            flushCurrent();
    }
    return !failed_;
}

void FileWriter::flushCurrent() {
    if (!current_ || current_->size == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        current_->pending = hashing_ ? 2 : 1;
        if (hashing_)
            toHash_.push_back(current_);
        toWrite_.push_back(std::exchange(current_, nullptr));
    }
    changed_.notify_all();
}

bool FileWriter::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return toHash_.empty() && toWrite_.empty() && busy_ == 0; });
    return !failed_;
}

bool FileWriter::finish() {
    flushCurrent();
    return waitIdle();
}

bool FileWriter::restart() {
    {
        std::lock_guard lock(mutex_);
        // A block waits in both queues or in one; it is free once no stage holds it.
        for (auto* queue : {&toHash_, &toWrite_}) {
            for (Block* b : *queue) {
                if (--b->pending == 0) {
                    b->size = 0;
                    free_.push_back(b);
                }
            }
            queue->clear();
        }
    }
    if (current_) {
        current_->size = 0;
        current_->offset = 0;
    }
    waitIdle();
    if (failed_)
        return false;
    if (::ftruncate(fd_, 0) != 0) {
        fail(std::strerror(errno));
        return false;
    }
    md5_.reset();
    accepted_ = flushedTo_ = 0;
    return true;
}

std::string FileWriter::md5Hex() {
    return md5_.hex();
}

} // namespace ombrix::mc
