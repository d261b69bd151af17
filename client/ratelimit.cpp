#include "ratelimit.hpp"

#include "progress.hpp"

#include <algorithm>
#include <thread>

namespace ombrix::mc {

namespace {

// Bytes may run this far ahead of the rate, so that short pauses of a connection are made up.
constexpr auto burst = std::chrono::milliseconds(100);
// The longest single wait, so that a stop request is noticed soon.
constexpr auto longestWait = std::chrono::milliseconds(200);

} // namespace

RateLimit::RateLimit(std::uint64_t bytesPerSecond) : m_rate(bytesPerSecond) {}

std::size_t RateLimit::portion(std::size_t want) const {
    if (m_rate == 0)
        return want;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(want, std::max<std::uint64_t>(1, m_rate / 10)));
}

void RateLimit::take(std::uint64_t n) {
    if (m_rate == 0 || n == 0)
        return;
    Clock::time_point wakeAt;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        // An idle stretch earns no credit beyond the burst.
        m_due = std::max(m_due, now - burst);
        m_due += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(m_rate)));
        wakeAt = m_due - burst;
    }
    while (Clock::now() < wakeAt && !stopRequested())
        std::this_thread::sleep_for(std::min<Clock::duration>(wakeAt - Clock::now(), longestWait));
}

} // namespace ombrix::mc
