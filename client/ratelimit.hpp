#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ombrix::mc {

// A rate shared by every connection of one transfer: each takes its bytes from it before it moves
// them on, and waits when the transfer is ahead of the rate. Holding back a write callback holds
// back the socket reads behind it, so the sender is slowed by TCP itself.
class RateLimit {
public:
    // bytesPerSecond 0: no limit, take() never waits.
    explicit RateLimit(std::uint64_t bytesPerSecond);

    // Accounts for n bytes, waiting as long as the rate asks (from any thread). Returns early
    // once the client is asked to stop.
    void take(std::uint64_t n);
    // How many of `want` bytes one read from a file should take, so that no single wait is long
    // (a tenth of a second's worth, at least one byte).
    std::size_t portion(std::size_t want) const;

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t m_rate;
    std::mutex m_mutex;
    Clock::time_point m_due{}; // when the bytes taken so far are due at the rate
};

} // namespace ombrix::mc
