#include "cli.hpp"
#include "progress.hpp"

#include <csignal>
#include <sys/prctl.h>

int main(int argc, char** argv) {
    // The secret keys live in this process: no core dump of it, and no other process of the user
    // may read its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    ombrix::mc::installStopHandler();
    // A connection that the server closed fails the write to it, rather than ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return ombrix::mc::run(std::vector<std::string>(argv + 1, argv + argc), stdin);
}
