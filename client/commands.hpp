#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::mc {

// Files from this size are sent in parts, several at a time. Measured against the local server,
// a single PUT was faster at every size from 64 MiB to 1 GiB (the server copies the whole object
// again when an upload is completed), so parts are kept for what only they can do: retrying a
// piece instead of everything, and sizes near the 5 GiB cap of one PUT.
// $OMBRIX_MC_MULTIPART_THRESHOLD (bytes, at least minPartSize) changes it for servers that differ;
// a value above maxSinglePut counts as maxSinglePut, the most that one PUT may carry.
inline constexpr std::uint64_t multipartThreshold = 2ull << 30;
inline constexpr std::uint64_t maxSinglePut = 5ull << 30;
inline constexpr std::uint64_t minPartSize = 5ull << 20;
inline constexpr std::uint64_t partSize = 16ull << 20;
inline constexpr int partsInFlight = 4;

// Runs one command line; returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* in);

} // namespace ombrix::mc
