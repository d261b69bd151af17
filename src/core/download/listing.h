#pragma once

#include <QString>
#include <optional>

namespace ombrix {

// One line of the storage client's folder listing:
//   "[2024-06-11 10:00:00 UTC]  17B STANDARD my report.pdf"   a file
//   "[2024-06-11 10:00:00 UTC]   0B photos/"                  a folder
struct ListingEntry {
    QString date; // the ten characters YYYY-MM-DD
    QString time; // HH:MM:SS
    QString size; // as the client writes it, e.g. "1.2MiB"
    QString name; // the key's last part exactly as stored; a folder's ends in "/"
    bool isFolder = false;
};

// Reads one listing line of "mc ls --encoded-names". The name is the exact rest
// of the line after the storage class (a file) or after the size (a folder),
// so commas, runs of blanks and quotes in names survive; its "%XX" are decoded
// (the client writes "%" and control characters so), which gives back the key
// with its line breaks and other control characters. A line whose rest ends in "/" is a
// folder, whatever words its name holds. Empty for a line without fields or
// with fewer fields than an entry needs.
std::optional<ListingEntry> parseListingLine(const QString& line);

} // namespace ombrix
