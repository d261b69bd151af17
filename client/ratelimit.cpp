#include "ratelimit.hpp"

#include <algorithm>
#include <thread>

namespace ombrix::mc {

namespace {

// Bytes unused for this long are not saved up: a pause never turns into a burst above the rate.
constexpr double burstSeconds = 0.1;
constexpr auto waitStep = std::chrono::milliseconds(100);

} // namespace

void RateLimiter::setRate(std::uint64_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    rate_ = bytesPerSecond;
    tokens_ = 0;
    last_ = Clock::now();
}

std::size_t RateLimiter::portion(std::size_t want) const {
    if (!rate_)
        return want;
    // A tenth of a second's worth, at least 1 KiB.
    const auto most = std::max<std::uint64_t>(1024, rate_ / 10);
    return static_cast<std::size_t>(std::min<std::uint64_t>(want, most));
}

void RateLimiter::take(std::size_t n, bool (*stop)()) {
    Clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        if (!rate_)
            return;
        const auto now = Clock::now();
        const double rate = static_cast<double>(rate_);
        tokens_ = std::min(rate * burstSeconds,
                           tokens_ + rate * std::chrono::duration<double>(now - last_).count());
        last_ = now;
        tokens_ -= static_cast<double>(n);
        if (tokens_ >= 0)
            return;
        until = now + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(-tokens_ / rate));
    }
    while (Clock::now() < until) {
        if (stop && stop())
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(waitStep, until - Clock::now()));
    }
}

RateLimiter& sendLimit() {
    static RateLimiter limiter;
    return limiter;
}

RateLimiter& receiveLimit() {
    static RateLimiter limiter;
    return limiter;
}

} // namespace ombrix::mc
