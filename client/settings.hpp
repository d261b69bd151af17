#pragma once

// The client's settings: environment values, each read and checked the same way. A bad value is
// the command's one error line, naming the setting and what it takes.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ombrix::mc {

inline constexpr std::uint64_t noMaximum = std::numeric_limits<std::uint64_t>::max();

// The plain decimal number in the environment value `name`, or nullopt when it is unset or empty.
// Anything else than a number from min to max throws CommandError for the copy of `source`:
// "`NAME` must be a number <unit> from MIN to MAX" (or "of at least MIN" without a maximum).
std::optional<std::uint64_t> numberSetting(const char* name, std::uint64_t min, std::uint64_t max,
                                           const std::string& source, const char* unit);

// OMBRIX_MC_LIMIT_UPLOAD / OMBRIX_MC_LIMIT_DOWNLOAD: bytes per second for the whole transfer,
// shared by all its connections; 0 when unset (no limit).
std::uint64_t rateLimitSetting(const char* name, const std::string& source);

} // namespace ombrix::mc
