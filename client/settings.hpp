#pragma once

// The client's transfer settings: the bounds S3 sets, the defaults, and the environment values,
// each read and checked in one place, so that a bad value ends a command with one error line that
// names it.

#include "s3.hpp"

#include <cstdint>
#include <string>

namespace ombrix::mc {

// The bounds S3 sets: the smallest part of an upload in parts (but its last), the most that one
// PUT may carry (a whole object or one part), and the most parts of one upload. Download ranges
// share the part bounds, so that one setting serves both.
inline constexpr std::uint64_t kMinPartSize = 5ull << 20;
inline constexpr std::uint64_t kMaxPutSize = 5ull << 30;
inline constexpr std::uint64_t kMaxParts = 10000;

// Files from this size are sent in parts, several at a time (OMBRIX_MC_MULTIPART_THRESHOLD, bytes,
// at least minPartSize; a value above maxPutSize counts as maxPutSize). Measured through the link
// model of bench/ at 4, 16 and 64 MB/s per connection and directly (bench/RESULTS.md, "Threshold,
// part size and parts in flight for real links"): where one connection is held to a rate, parts
// win from about 10 MiB and are 1.7 to 2.8 times faster at 16 MiB; at 64 MB/s they cost about as
// much as one PUT there, and directly the two extra requests (0.08 s). Smaller files stay one PUT.
inline constexpr std::uint64_t kMultipartThreshold = 16ull << 20;
// OMBRIX_MC_PART_SIZE and OMBRIX_MC_PARTS_IN_FLIGHT. Eight streams of 16 MiB parts: 1 GiB through
// the link model at 16 MB/s per connection in 16 s, against 67 s for one stream; memory stays
// flat whatever the size, as every part is read from the file by offset as it is sent.
inline constexpr std::uint64_t kDefaultPartSize = 16ull << 20;
inline constexpr int kDefaultPartsInFlight = 8;
inline constexpr std::uint64_t kMaxPartsInFlight = 64;

// Downloads larger than one range come in ranges of this size (OMBRIX_MC_PART_SIZE changes it),
// this many in flight (OMBRIX_MC_DOWNLOAD_STREAMS).
inline constexpr std::uint64_t kDownloadRangeSize = 16ull << 20;
inline constexpr int kDownloadStreams = 8;
inline constexpr int kMaxDownloadStreams = 64;

// The longest window of OMBRIX_MC_RATE_WINDOW: a day.
inline constexpr std::uint64_t kMaxRateWindow = 86400;

// A whole number from the environment value `name`: `fallback` when it is unset or empty, the
// number when it lies in [min, max]; anything else (a sign, a unit, text, out of range) throws
// CommandError with "Failed to copy `source`. " and what the value must be.
std::uint64_t numberSetting(const char* name, std::uint64_t fallback, std::uint64_t min,
                            std::uint64_t max, const std::string& source);

// The pace every request is held to (OMBRIX_MC_MIN_RATE bytes a second, default 1024, 0 for
// none; OMBRIX_MC_RATE_WINDOW seconds, default 60); throws CommandError for a bad value.
RequestPace requestPace();
// The pace of a transfer held to limit bytes a second (0: none) over streams connections: the
// floor is lowered below the share of each, so that a limit the user set never fails a request.
RequestPace transferPace(const RequestPace& pace, std::uint64_t limit, int streams);

// The most pages one listing follows (OMBRIX_MC_LIST_PAGES, default 10,000: ten million entries
// at S3's thousand a page); throws CommandError for a bad value.
std::uint64_t listPages();

// Files of a run of several sent at the same time (OMBRIX_MC_FILES_IN_FLIGHT), each over a
// connection of its own that is kept for the next.
inline constexpr int kDefaultFilesInFlight = 8;
inline constexpr int kMaxFilesInFlight = 64;

// An upload in parts or a download in ranges that a run left (the link or the server gone, the
// client killed) is gone on with by the next run of the same file for this many days
// (OMBRIX_MC_RESUME_DAYS, 0 to 3650; 0 never goes on), and aborted or removed after.
inline constexpr long kDefaultResumeDays = 7;
inline constexpr std::uint64_t kMaxResumeDays = 3650;

// What one upload uses.
struct UploadSettings {
    // Files from this size go in parts of partSize, inFlight at a time.
    std::uint64_t threshold = kMultipartThreshold;
    std::uint64_t partSize = kDefaultPartSize;
    int inFlight = kDefaultPartsInFlight;
    // Files of a run of several at the same time.
    int filesInFlight = kDefaultFilesInFlight;
    // An upload in parts left by an earlier run goes on when it began less than this long ago;
    // older ones are aborted.
    long resumeSeconds = kDefaultResumeDays * 86400L;
    // Bytes per second for the whole upload, shared by its streams; 0 for no limit.
    std::uint64_t limit = 0;
};

// What one download uses.
struct DownloadSettings {
    // Objects larger than one range come in ranges of this size, several at a time.
    std::uint64_t rangeSize = 0;
    // Ranged GETs in flight for one download; 1 fetches every object in one GET.
    int streams = 1;
    // Bytes per second for the whole download, shared by its streams; 0 for no limit.
    std::uint64_t limit = 0;
    // A download in ranges that a run left is gone on with when it began less than this long
    // ago; older ones are removed.
    long resumeSeconds = kDefaultResumeDays * 86400L;
};

// The upload settings from the environment (OMBRIX_MC_MULTIPART_THRESHOLD, OMBRIX_MC_PART_SIZE,
// OMBRIX_MC_PARTS_IN_FLIGHT, OMBRIX_MC_FILES_IN_FLIGHT, OMBRIX_MC_LIMIT_UPLOAD); throws
// CommandError for a bad value, naming `source`.
UploadSettings uploadSettings(const std::string& source);
// The download settings from the environment (OMBRIX_MC_PART_SIZE, OMBRIX_MC_DOWNLOAD_STREAMS,
// OMBRIX_MC_LIMIT_DOWNLOAD, OMBRIX_MC_RESUME_DAYS); throws CommandError for a bad value, naming
// `source`.
DownloadSettings downloadSettings(const std::string& source);

} // namespace ombrix::mc
