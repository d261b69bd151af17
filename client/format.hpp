#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The client's output lines. The program reads them field by field, so their shapes are fixed.
namespace ombrix::mc {

std::string lsSize(std::uint64_t bytes);   // "0B", "17B", "1.2KiB"
std::string cpSize(std::uint64_t bytes);   // "0 B", "17 B", "1.2 MiB"
std::string lsTimestamp(std::time_t when); // "[2024-06-11 10:00:00 UTC]"

// A name as listed: control characters in it become their visible signs (line breaks "␍" and
// "␊", escape "␛", ...), so that one entry stays one line and nothing in it speaks to a terminal.
std::string oneLine(std::string_view name);
// A name as listed for a program that reads the key back: "%", the control characters (C0, DEL
// and C1) written as "%" and two hexadecimal digits of each of their bytes, all else as it is.
std::string encodedName(std::string_view name);
// A value of a listing answered with encoding-type=url: "%XX" and "+" (a blank) decoded.
std::string urlDecoded(std::string_view text);

// How an entry's name is written: `oneLine` for a reader, `encodedName` for a program.
enum class NameForm { Shown, Encoded };
std::string lsObjectLine(std::time_t modified, std::uint64_t size, std::string_view storageClass,
                         std::string_view name, NameForm form = NameForm::Shown);
std::string lsFolderLine(std::time_t listed, std::string_view name,
                         NameForm form = NameForm::Shown);

std::string copyLine(std::string_view source, std::string_view target);
std::string transferLine(std::uint64_t bytes, double seconds);

struct ExpiryRule {
    std::string id;
    std::string status;
    std::string prefix;
    std::string expiry; // days, or the date when a rule expires on a day
};
// A boxed table; its sixth line is the first rule, and that line's tenth blank-separated
// field is the rule's expiry.
std::vector<std::string> expiryTable(const std::vector<ExpiryRule>& rules);

std::optional<std::time_t> parseIsoTime(std::string_view text);  // 2024-06-11T10:00:00.000Z
std::optional<std::time_t> parseHttpDate(std::string_view text); // Tue, 11 Jun 2024 10:00:00 GMT

} // namespace ombrix::mc
