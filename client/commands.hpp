#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::mc {

// Files from this size are sent in parts, several at a time (OMBRIX_MC_MULTIPART_THRESHOLD, bytes,
// at least minPartSize; a value above maxSinglePut, the most that one PUT may carry, counts as
// maxSinglePut). Measured through the link model of bench/ at 4, 16 and 64 MB/s per connection
// and directly (bench/RESULTS.md, "Threshold, part size and parts in flight for real links"):
// where one connection is held to a rate, parts win from about 10 MiB and are 1.7 to 2.8 times
// faster at 16 MiB; at 64 MB/s they cost about as much as one PUT there, and directly the two
// extra requests (0.08 s). Smaller files stay one PUT.
inline constexpr std::uint64_t multipartThreshold = 16ull << 20;
inline constexpr std::uint64_t maxSinglePut = 5ull << 30;
inline constexpr std::uint64_t minPartSize = 5ull << 20;
inline constexpr std::uint64_t maxParts = 10000;
// OMBRIX_MC_PART_SIZE and OMBRIX_MC_PARTS_IN_FLIGHT. Eight streams of 16 MiB parts: 1 GiB through
// the link model at 16 MB/s per connection in 16 s, against 67 s for one stream; memory stays
// flat whatever the size, as every part is read from the file by offset as it is sent.
inline constexpr std::uint64_t defaultPartSize = 16ull << 20;
inline constexpr int defaultPartsInFlight = 8;
inline constexpr std::uint64_t maxPartsInFlight = 64;

// Runs one command line; returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* in);

} // namespace ombrix::mc
