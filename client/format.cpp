/*
 * Turns sizes, times, names and expiry rules into the client's output text, and reads two date
 * forms back into seconds since the epoch. The listing lines are joined from a UTC timestamp, a
 * size padded to seven characters, for objects a storage class word, and the name, which goes last
 * because it may hold blanks. NameForm decides whether that name is made readable or reversibly
 * escaped. The expiry table takes two passes, since the widest cell of each column must be known
 * before a border is drawn. The functions share no state, so calls need no order.
 */
#include "format.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ombrix::mc {

namespace {

// Sizes below 1024 stay whole numbers; larger ones get one decimal, so 1234 bytes give 1234 / 1024
// = 1.205 and print as "1.2KiB". The gap is the only difference between the listing and the copy
// form.
std::string iecSize(std::uint64_t bytes, std::string_view gap) {
    static constexpr std::array units{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + std::string(gap) + "B";
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The bound on unit keeps the index inside the array: even the largest 64-bit count stops at
    // EiB, as "16.0EiB".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf + std::string(gap) + units[unit];
}

std::string padLeft(std::string s, std::size_t width) {
    if (s.size() < width)
        s.insert(0, width - s.size(), ' ');
    return s;
}

// Table cells must stay one field each when the line is split at blanks and commas.
std::string cell(std::string_view text) {
    // An empty cell would vanish when the line is split at blanks and shift the fields after it,
    // so a dash holds its place.
    if (text.empty())
        return "-";
    std::string out;
    // As unsigned values the bytes of UTF-8 characters are above 127; as signed ones they would be
    // negative and fall under the c <= 32 test.
    for (unsigned char c : text)
        out += (c <= 32 || c == ',' || c == '"') ? '_' : static_cast<char>(c);
    return out;
}

// Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx), so
// "é", two bytes long, counts as one. Each code point is taken as one column.
std::size_t displayWidth(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Pads by characters, not bytes; otherwise a cell with non-ASCII text would get too few blanks and
// its right border would move left.
std::string padRight(std::string s, std::size_t width) {
    const std::size_t w = displayWidth(s);
    if (w < width)
        s.append(width - w, ' ');
    return s;
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

} // namespace

std::string lsSize(std::uint64_t bytes) {
    return iecSize(bytes, "");
}
std::string cpSize(std::uint64_t bytes) {
    return iecSize(bytes, " ");
}

std::string lsTimestamp(std::time_t when) {
    std::tm tm{};
    // gmtime_r fills the caller's own struct, so threads formatting times at once do not overwrite
    // each other's result.
    gmtime_r(&when, &tm);
    // The year in four digits whatever it is (strftime's %Y leaves out the leading zeros), so
    // that the date is always its ten characters.
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d UTC]", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string oneLine(std::string_view name) {
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    if (std::none_of(name.begin(), name.end(), control))
        return std::string(name);
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!control(u)) {
            out += c;
            continue;
        }
        // The control picture of the character: U+2400 + its code, U+2421 for DEL (so a line
        // feed is "\u240A", a carriage return "\u240D").
        const unsigned picture = u == 0x7f ? 0x2421 : 0x2400 + u;
        // Three-byte UTF-8 of the picture: a line feed gives 0x240A, which is written as E2 90 8A.
        out += static_cast<char>(0xe0 | (picture >> 12));
        out += static_cast<char>(0x80 | ((picture >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (picture & 0x3f));
    }
    return out;
}

namespace {

// The storage class as the program reads it (capitals, digits and underscores after a capital),
// so that the name after it is read whole: "STANDARD" when the server gave none, a class in
// lower case in capitals, and "UNKNOWN" for anything else a server may send.
std::string storageClassWord(std::string_view storageClass) {
    if (storageClass.empty())
        return "STANDARD";
    std::string word;
    for (const unsigned char c : storageClass) {
        const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (!((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '_'))
            return "UNKNOWN";
        word += upper;
    }
    // The word must start with a letter, so "_A" and "1A" become "UNKNOWN". front() has a
    // character to read because empty input returned earlier.
    return word.front() >= 'A' && word.front() <= 'Z' ? word : "UNKNOWN";
}

} // namespace

std::string encodedName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    const auto escape = [&](unsigned char c) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080 to U+009F, in UTF-8 the byte C2 followed by 80 to 9F. Both bytes
        // are tested, since C2 also begins printable characters such as C2 A9, which stay as they
        // are.
        const bool c1 = c == 0xc2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9f;
        if (c1) {
            escape(c);
            escape(static_cast<unsigned char>(name[++i]));
        } else if (c < 0x20 || c == 0x7f || c == '%') {
            // The percent sign is escaped too, so that decoding is unambiguous: a name holding the
            // literal text "%0A" becomes "%250A", while a real line feed becomes "%0A".
            escape(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string urlDecoded(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Output is not scanned again, so "%2B" gives a plus sign and not a blank. A "%"
            // without two hexadecimal digits after it is kept as it stands.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
                   digit(text[i + 2]) >= 0) {
            out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

std::string listedName(std::string_view name, NameForm form) {
    return form == NameForm::Encoded ? encodedName(name) : oneLine(name);
}

} // namespace

std::string lsObjectLine(std::time_t modified, std::uint64_t size, std::string_view storageClass,
                         std::string_view name, NameForm form) {
    const std::string cls = storageClassWord(storageClass);
    return lsTimestamp(modified) + ' ' + padLeft(lsSize(size), 7) + ' ' + cls + ' ' +
           listedName(name, form);
}

// Has no storage class, so the name comes one field earlier than in an object's line.
std::string lsFolderLine(std::time_t listed, std::string_view name, NameForm form) {
    return lsTimestamp(listed) + ' ' + padLeft(lsSize(0), 7) + ' ' + listedName(name, form);
}

std::string copyLine(std::string_view source, std::string_view target) {
    return '`' + std::string(source) + "` -> `" + std::string(target) + '`';
}

std::string transferLine(std::uint64_t bytes, double seconds) {
    // No elapsed time gives a rate of 0 rather than a division by zero. Fractions of a byte are
    // dropped: 1537 bytes in 2 seconds print as "768 B/s".
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    const std::string size = cpSize(bytes);
    return "Total: " + size + ", Transferred: " + size +
           ", Speed: " + cpSize(static_cast<std::uint64_t>(rate)) + "/s";
}

std::vector<std::string> expiryTable(const std::vector<ExpiryRule>& rules) {
    const std::array<std::string, 5> heads{"ID", "STATUS", "PREFIX", "TAGS", "DAYS TO EXPIRE"};
    std::vector<std::array<std::string, 5>> rows;
    std::array<std::size_t, 5> width{};
    for (std::size_t i = 0; i < heads.size(); ++i)
        width[i] = heads[i].size();
    for (const auto& r : rules) {
        rows.push_back({cell(r.id), cell(r.status), cell(r.prefix), "-", cell(r.expiry)});
        for (std::size_t i = 0; i < 5; ++i)
            width[i] = std::max(width[i], displayWidth(rows.back()[i]));
    }
    std::size_t inner = 0;
    for (auto w : width)
        inner += w + 3;
    // Each column takes its width, two blanks and one border, but five columns have only four
    // borders between them. With the heads alone the widths 2, 6, 6, 4 and 14 give 32 + 15 - 1 =
    // 46, enough for the 43 characters of the title.
    inner -= 1;
    auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
        std::string line(left);
        for (std::size_t i = 0; i < 5; ++i) {
            line += repeat("─", width[i] + 2);
            line += i + 1 < 5 ? mid : right;
        }
        return line;
    };
    auto row = [&](const std::array<std::string, 5>& cells) {
        std::string line = "│";
        for (std::size_t i = 0; i < 5; ++i)
            line += ' ' + padRight(cells[i], width[i]) + " │";
        return line;
    };
    std::vector<std::string> out;
    out.push_back("┌" + repeat("─", inner) + "┐");
    out.push_back("│" + padRight(" Expiration for latest version (Expiration)", inner) + "│");
    out.push_back(rule("├", "┬", "┤"));
    out.push_back(row(heads));
    out.push_back(rule("├", "┼", "┤"));
    // Five lines precede the rows, which makes the first rule the sixth line. Without rules the
    // bottom border stands there instead.
    for (const auto& r : rows)
        out.push_back(row(r));
    out.push_back(rule("└", "┴", "┘"));
    return out;
}

std::optional<std::time_t> parseIsoTime(std::string_view text) {
    std::tm tm{};
    int y, mo, d, h, mi, s;
    // Whatever follows the seconds, such as ".000Z", is not looked at, and the time is taken as
    // UTC.
    if (std::sscanf(std::string(text).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi,
                    &s) != 6)
        return std::nullopt;
    // A server's date out of its ranges is no date (it would come out another day or year).
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 60)
        return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    std::tm tm{};
    const std::string s(text);
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (!end)
        return std::nullopt;
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone. The
    // text after the seconds, normally " GMT", is not checked.
    return timegm(&tm);
}

} // namespace ombrix::mc
