/*
 * Turns environment variables into checked numbers and fills the structs that set request pace,
 * uploads and downloads. Each value goes through readNumber, which returns the fallback, returns
 * the parsed number or throws CommandError, so a caller never gets a partly filled struct. The
 * environment is read again on each call and nothing is cached. transferPace alone reads no
 * variable: it adjusts a pace already obtained to a bandwidth limit.
 */
#include "settings.hpp"

#include "shared.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace ombrix::mc {

namespace {

// numberSetting(), its error's text beginning with lead.
std::uint64_t readNumber(const char* name, std::uint64_t fallback, std::uint64_t min,
                         std::uint64_t max, const std::string& lead) {
    const char* env = std::getenv(name);
    if (!env || !*env)
        return fallback;
    char* end = nullptr;
    // strtoull sets errno on overflow but doesn't clear it on success, so an older error would
    // reject a good value.
    errno = 0;
    const unsigned long long n = std::strtoull(env, &end, 10);
    // strtoull itself skips leading spaces and accepts a sign, turning "-1" into the largest
    // value; requiring a digit first rejects both. The end check rejects "16M".
    const bool digitsOnly = env[0] >= '0' && env[0] <= '9' && *end == '\0';
    if (digitsOnly && errno == 0 && n >= min && n <= max)
        return n;
    // A max of UINT64_MAX means no upper bound, so the message gives just the minimum.
    throw CommandError{lead + name + " must be a whole number " +
                       (max == UINT64_MAX
                            ? "of at least " + std::to_string(min)
                            : "from " + std::to_string(min) + " to " + std::to_string(max)) +
                       "."};
}

} // namespace

std::uint64_t numberSetting(const char* name, std::uint64_t fallback, std::uint64_t min,
                            std::uint64_t max, const std::string& source) {
    return readNumber(name, fallback, min, max, "Failed to copy `" + source + "`. ");
}

RequestPace requestPace() {
    RequestPace p;
    // 0: no floor but the one byte a second of a stalled request.
    p.minRate = readNumber("OMBRIX_MC_MIN_RATE", p.minRate, 0, UINT64_MAX, {});
    p.windowSeconds = static_cast<long>(readNumber("OMBRIX_MC_RATE_WINDOW",
                                                   static_cast<std::uint64_t>(p.windowSeconds), 1,
                                                   kMaxRateWindow, {}));
    return p;
}

std::uint64_t listPages() {
    return readNumber("OMBRIX_MC_LIST_PAGES", 10000, 1, UINT64_MAX, {});
}

// Half of each stream's even share leaves room for uneven streams: a limit of 8000 over 8 streams
// gives 8000 / 16 = 500, below the default floor of 1024. A floor already lower, 0 included,
// stays. streams must not be 0, as it divides.
RequestPace transferPace(const RequestPace& pace, std::uint64_t limit, int streams) {
    RequestPace p = pace;
    if (limit > 0)
        p.minRate = std::min(p.minRate, limit / (2 * static_cast<std::uint64_t>(streams)));
    return p;
}

UploadSettings uploadSettings(const std::string& source) {
    UploadSettings s;
    // A threshold above what one PUT may carry counts as that most.
    s.threshold = std::min(numberSetting("OMBRIX_MC_MULTIPART_THRESHOLD", kMultipartThreshold,
                                         kMinPartSize, UINT64_MAX, source),
                           kMaxPutSize);
    s.partSize =
        numberSetting("OMBRIX_MC_PART_SIZE", kDefaultPartSize, kMinPartSize, kMaxPutSize, source);
    s.inFlight = static_cast<int>(numberSetting("OMBRIX_MC_PARTS_IN_FLIGHT", kDefaultPartsInFlight,
                                                1, kMaxPartsInFlight, source));
    // Days become seconds: 7 gives 604800, and the 3650 maximum gives 315360000, which fits even a
    // 32-bit long.
    s.resumeSeconds = static_cast<long>(numberSetting("OMBRIX_MC_RESUME_DAYS", kDefaultResumeDays,
                                                      0, kMaxResumeDays, source)) *
                      86400L;
    s.filesInFlight = static_cast<int>(numberSetting(
        "OMBRIX_MC_FILES_IN_FLIGHT", kDefaultFilesInFlight, 1, kMaxFilesInFlight, source));
    // 0 is the same as unset: no limit.
    s.limit = numberSetting("OMBRIX_MC_LIMIT_UPLOAD", 0, 0, UINT64_MAX, source);
    return s;
}

// Replaces the struct's own initial values, range size 0 and one stream, with 16 MiB and 8 when
// the variables are unset.
DownloadSettings downloadSettings(const std::string& source) {
    DownloadSettings s;
    s.rangeSize =
        numberSetting("OMBRIX_MC_PART_SIZE", kDownloadRangeSize, kMinPartSize, kMaxPutSize, source);
    s.streams = static_cast<int>(numberSetting("OMBRIX_MC_DOWNLOAD_STREAMS", kDownloadStreams, 1,
                                               kMaxDownloadStreams, source));
    // 0 is the same as unset: no limit.
    s.limit = numberSetting("OMBRIX_MC_LIMIT_DOWNLOAD", 0, 0, UINT64_MAX, source);
    return s;
}

} // namespace ombrix::mc
