#pragma once

// The client's transfer settings: environment values, each read and checked in one place, so that
// a bad value ends a command with one error line that names it.

#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::mc {

// Downloads larger than one range come in ranges of this size (OMBRIX_MC_PART_SIZE changes it),
// this many in flight (OMBRIX_MC_DOWNLOAD_STREAMS).
inline constexpr std::uint64_t downloadRangeSize = 16ull << 20;
inline constexpr int downloadStreams = 8;
inline constexpr int maxDownloadStreams = 64;
// The bounds S3 sets on a part, which ranges share so that one setting serves both.
inline constexpr std::uint64_t minTransferPart = 5ull << 20;
inline constexpr std::uint64_t maxTransferPart = 5ull << 30;

// A whole number from the environment value `name`: `fallback` when it is unset or empty, the
// number when it lies in [min, max]; anything else (a sign, a unit, text, out of range) throws
// CommandError with "Failed to copy `source`. " and what the value must be.
std::uint64_t numberSetting(const char* name, std::uint64_t fallback, std::uint64_t min,
                            std::uint64_t max, const std::string& source);

// What one download uses.
struct DownloadSettings {
    // Objects larger than one range come in ranges of this size, several at a time.
    std::uint64_t rangeSize = 0;
    // Ranged GETs in flight for one download; 1 fetches every object in one GET.
    int streams = 1;
    // Bytes per second for the whole download, shared by its streams; 0 for no limit.
    std::uint64_t limit = 0;
};

// The download settings from the environment (OMBRIX_MC_PART_SIZE, OMBRIX_MC_DOWNLOAD_STREAMS,
// OMBRIX_MC_LIMIT_DOWNLOAD); throws CommandError for a bad value, naming `source`.
DownloadSettings downloadSettings(const std::string& source);

} // namespace ombrix::mc
