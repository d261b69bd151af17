#include "settings.hpp"

#include "shared.hpp"

#include <cerrno>
#include <cstdlib>

namespace ombrix::mc {

namespace {

// The lowest rate limit: a block of the HTTP library (16 KiB) then waits at most 16 s, far
// below the time after which a transfer that moves nothing counts as stalled.
constexpr std::uint64_t minRateLimit = 1024;

} // namespace

std::optional<std::uint64_t> numberSetting(const char* name, std::uint64_t min, std::uint64_t max,
                                           const std::string& source, const char* unit) {
    const char* env = std::getenv(name);
    if (!env || !*env)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(env, &end, 10);
    const bool digitsOnly = env[0] >= '0' && env[0] <= '9' && *end == '\0';
    if (digitsOnly && errno == 0 && n >= min && n <= max)
        return n;
    std::string range = max == noMaximum
                            ? "of at least " + std::to_string(min)
                            : "from " + std::to_string(min) + " to " + std::to_string(max);
    throw CommandError{"Failed to copy `" + source + "`. " + name + " must be a number " +
                       (*unit ? std::string(unit) + " " : std::string()) + range + "."};
}

std::uint64_t rateLimitSetting(const char* name, const std::string& source) {
    return numberSetting(name, minRateLimit, noMaximum, source, "of bytes per second").value_or(0);
}

} // namespace ombrix::mc
