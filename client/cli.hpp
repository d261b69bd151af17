#pragma once

// The command line's entry: global options, help and version, then one command.

#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::mc {

// Runs one command line; returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* in);

} // namespace ombrix::mc
