#include "cli.hpp"
#include "progress.hpp"

#include <curl/curl.h>
#include <sys/prctl.h>

int main(int argc, char** argv) {
    // The secret keys live in this process: no core dump of it, and no other process of the user
    // may read its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    ombrix::mc::installStopHandler();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = ombrix::mc::run(std::vector<std::string>(argv + 1, argv + argc), stdin);
    curl_global_cleanup();
    return status;
}
