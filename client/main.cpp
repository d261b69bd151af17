#include "cli.hpp"
#include "progress.hpp"

#include <curl/curl.h>

int main(int argc, char** argv) {
    ombrix::mc::installStopHandler();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = ombrix::mc::run(std::vector<std::string>(argv + 1, argv + argc), stdin);
    curl_global_cleanup();
    return status;
}
