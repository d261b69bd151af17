// Stands in for the storage client in the runner's tests: reports every
// argument it got (hex of its bytes, so nothing in them can be mistaken for
// structure), its working directory and its standard input, writes one line to
// standard error and exits with 3.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

static std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::cout << "ARG " << hex(argv[i]) << '\n';
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        std::cout << "CWD " << hex(cwd) << '\n';
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << "STDIN " << hex(input) << '\n';
    std::cout.flush();
    std::cerr << "mc: <ERROR> pretend failure\n";
    return 3;
}
