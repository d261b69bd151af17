// A storage client for the window's tests of a run in progress: it writes what
// the real client writes, reports the progress it is told to into the file that
// OMBRIX_MC_PROGRESS names, and waits until it is told to go on or to stop.
//
//   OMBRIX_STANDIN_STEPS  "done total,done total,..." reported before the wait
//                         (default for cp and mv: "0 1000,500 1000")
//   OMBRIX_STANDIN_STEP_MS  milliseconds between two of those reports (default 0)
//   OMBRIX_STANDIN_GO     a file: the wait ends when it exists (no wait when unset)
//   OMBRIX_STANDIN_TIMEOUT_MS  how long the wait lasts at most (default a minute)
//   OMBRIX_STANDIN_LOG    a file to which the stand-in appends how it ended:
//                         "done", "stopped" (SIGTERM) or "timeout"
//   OMBRIX_STANDIN_BEGAN  a file to which it appends a line once it hears a stop
//                         (a stop before that ends it unheard, as any process)
//
//   OMBRIX_STANDIN_LS_WAIT  set: ls prints OMBRIX_STANDIN_LISTING and waits too
//
// cp and mv report "total total" and their usual two lines once they may go on;
// a stop gives the real client's error line and status 1. "alias set" waits too
// and then says it succeeded; every other command ends at once.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onStop(int) {
    g_stop = 1;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void note(const char* how) {
    const std::string log = env("OMBRIX_STANDIN_LOG");
    if (log.empty())
        return;
    if (FILE* f = std::fopen(log.c_str(), "a")) {
        std::fprintf(f, "%s\n", how);
        std::fclose(f);
    }
}

void report(long long done, long long total) {
    const std::string file = env("OMBRIX_MC_PROGRESS");
    if (file.empty())
        return;
    if (FILE* f = std::fopen(file.c_str(), "a")) {
        std::fprintf(f, "%lld %lld\n", done, total);
        std::fclose(f);
    }
}

// Waits for the go file or a stop; false on a stop or after a minute.
bool waitForGo() {
    const std::string go = env("OMBRIX_STANDIN_GO");
    struct stat info {};
    const long timeoutMs = std::atol(env("OMBRIX_STANDIN_TIMEOUT_MS").c_str());
    const long slices = (timeoutMs > 0 ? timeoutMs : 60 * 1000) / 5;
    for (long slice = 0; slice < slices; ++slice) {
        if (g_stop) {
            note("stopped");
            return false;
        }
        if (go.empty() || stat(go.c_str(), &info) == 0)
            return true;
        const timespec fiveMs{0, 5 * 1000 * 1000};
        nanosleep(&fiveMs, nullptr);
    }
    note("timeout");
    return false;
}

} // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const std::string began = env("OMBRIX_STANDIN_BEGAN");
    if (!began.empty()) {
        if (FILE* f = std::fopen(began.c_str(), "a")) {
            std::fputs("began\n", f);
            std::fclose(f);
        }
    }

    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto is = [&](std::size_t i, const char* word) {
        return args.size() > i && args[i] == word;
    };

    if ((is(0, "cp") || is(0, "mv")) && args.size() >= 3) {
        const std::string& source = args[1];
        const std::string& target = args[2];
        std::string steps = env("OMBRIX_STANDIN_STEPS");
        if (steps.empty())
            steps = "0 1000,500 1000";
        const long stepMs = std::atol(env("OMBRIX_STANDIN_STEP_MS").c_str());
        long long total = 0;
        for (std::size_t start = 0; start < steps.size();) {
            if (start > 0 && stepMs > 0) {
                const timespec pause{stepMs / 1000, stepMs % 1000 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            const std::size_t end = std::min(steps.find(',', start), steps.size());
            long long done = 0;
            if (std::sscanf(steps.substr(start, end - start).c_str(), "%lld %lld", &done, &total) ==
                2)
                report(done, total);
            start = end + 1;
        }
        if (!waitForGo()) {
            std::fprintf(stderr, "mc: <ERROR> Failed to copy `%s`. The transfer was stopped.\n",
                         source.c_str());
            return 1;
        }
        report(total, total);
        std::printf("`%s` -> `%s`\n", source.c_str(), target.c_str());
        std::printf("Total: %lld B, Transferred: %lld B, Speed: %lld B/s\n", total, total, total);
        note("done");
        return 0;
    }
    if (is(0, "ls") && !env("OMBRIX_STANDIN_LS_WAIT").empty()) {
        std::fputs(env("OMBRIX_STANDIN_LISTING").c_str(), stdout);
        std::fflush(stdout);
        if (!waitForGo())
            return 1;
        note("done");
        return 0;
    }
    if (is(0, "alias") && is(1, "set")) {
        if (!waitForGo())
            return 1;
        std::printf("Added `%s` successfully.\n", args.size() > 2 ? args[2].c_str() : "");
        note("done");
        return 0;
    }
    return 0;
}
