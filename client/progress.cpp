#include "progress.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace ombrix::mc {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int) {
    stopSignal = 1;
}

constexpr auto reportEvery = std::chrono::milliseconds(100);

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct Progress::State {
    int fd = -1;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::int64_t> lastNs{0};
    std::atomic<bool> heldBack{false}; // bytes moved since the last line
    std::atomic<bool> wholeRun{false};
    std::mutex writing;
};

Progress::Progress() : m_state(new State) {
    // Lives for the whole run: the process's end closes the file.
    if (const char* path = std::getenv("OMBRIX_MC_PROGRESS"); path && *path)
        m_state->fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    // Not blocking: a FIFO without a reader must not hold the client at its opening (it then
    // fails to open, and the transfer goes on without progress lines), nor at a line.
}

Progress& Progress::instance() {
    static Progress progress;
    return progress;
}

void Progress::beginRun(std::uint64_t total) {
    m_state->wholeRun = true;
    m_state->total = total;
    m_state->done = 0;
    write(true);
}

void Progress::begin(std::uint64_t total) {
    if (m_state->wholeRun)
        return;
    m_state->total = total;
    m_state->done = 0;
    write(true);
}

void Progress::setTotal(std::uint64_t total) {
    if (m_state->wholeRun)
        return;
    m_state->total = total;
    write(true);
}

void Progress::add(std::uint64_t bytes) {
    m_state->done += bytes;
    write(false);
}

void Progress::giveBack(std::uint64_t bytes) {
    std::uint64_t now = m_state->done.load();
    while (!m_state->done.compare_exchange_weak(now, now > bytes ? now - bytes : 0)) {
    }
    write(false);
}

void Progress::end() {
    write(true);
}

void Progress::flush() {
    if (m_state->heldBack.load())
        write(false);
}

std::uint64_t Progress::done() const {
    return m_state->done.load();
}

void Progress::write(bool always) {
    if (m_state->fd < 0)
        return;
    const std::int64_t now = nowNs();
    if (!always) {
        std::int64_t last = m_state->lastNs.load();
        if (now - last < std::chrono::nanoseconds(reportEvery).count()) {
            m_state->heldBack = true;
            return;
        }
        // One thread writes a given moment's line; the others go on moving bytes.
        if (!m_state->lastNs.compare_exchange_strong(last, now))
            return;
    } else {
        m_state->lastNs = now;
    }
    std::lock_guard lock(m_state->writing);
    m_state->heldBack = false;
    const std::string line =
        std::to_string(m_state->done.load()) + " " + std::to_string(m_state->total.load()) + "\n";
    // One write per line with O_APPEND: a reader never sees two lines interleaved.
    [[maybe_unused]] const ssize_t n = ::write(m_state->fd, line.data(), line.size());
}

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

bool stopRequested() {
    return stopSignal != 0;
}

} // namespace ombrix::mc
