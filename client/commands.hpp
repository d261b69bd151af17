#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::mc {

// Files from this size are sent in parts, several at a time.
inline constexpr std::uint64_t multipartThreshold = 64ull << 20;
inline constexpr std::uint64_t partSize = 16ull << 20;
inline constexpr int partsInFlight = 4;

// Runs one command line; returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* in);

} // namespace ombrix::mc
