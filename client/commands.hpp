#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::mc {

// Files from this size are sent in parts, several at a time (OMBRIX_MC_MULTIPART_THRESHOLD, bytes,
// at least minPartSize; a value above maxSinglePut, the most that one PUT may carry, counts as
// maxSinglePut). Measured through the link model of bench/ (bench/RESULTS.md, "Threshold"): on
// a link that holds each connection to a rate, parts in flight win from the first size that
// makes two parts.
inline constexpr std::uint64_t multipartThreshold = 2ull << 30;
inline constexpr std::uint64_t maxSinglePut = 5ull << 30;
inline constexpr std::uint64_t minPartSize = 5ull << 20;
inline constexpr std::uint64_t maxParts = 10000;
// OMBRIX_MC_PART_SIZE and OMBRIX_MC_PARTS_IN_FLIGHT.
inline constexpr std::uint64_t defaultPartSize = 16ull << 20;
inline constexpr int defaultPartsInFlight = 4;
inline constexpr std::uint64_t maxPartsInFlight = 64;

// Runs one command line; returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* in);

} // namespace ombrix::mc
