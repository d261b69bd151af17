#pragma once

// A limit on the bytes per second of a whole transfer, shared by all its connections: a token
// bucket that the HTTP layer draws from as body bytes go out or come in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ombrix::mc {

class RateLimiter {
public:
    // 0: no limit.
    void setRate(std::uint64_t bytesPerSecond);
    bool active() const { return rate_ != 0; }
    // How many of `want` bytes one read should take, so that no single wait is long.
    std::size_t portion(std::size_t want) const;
    // Counts n bytes against the limit and waits until the rate allows them. Waits in short
    // steps and returns early once `stop` says so.
    void take(std::size_t n, bool (*stop)() = nullptr);

private:
    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    std::uint64_t rate_ = 0;
    double tokens_ = 0; // may go below zero: bytes taken ahead of the rate, waited for
    Clock::time_point last_{};
};

// The process's limits: body bytes sent (uploads) and received (downloads).
RateLimiter& sendLimit();
RateLimiter& receiveLimit();

} // namespace ombrix::mc
