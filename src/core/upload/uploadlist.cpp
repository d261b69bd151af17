#include "core/upload/uploadlist.h"

#include "core/base/commatext.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix {

QString transferType(bool move) {
    return move ? QStringLiteral("mv") : QStringLiteral("cp");
}

UploadEntry newUploadEntry(const QString& path, bool move) {
    UploadEntry entry;
    entry.path = path;
    entry.name = QFileInfo(path).fileName();
    entry.type = transferType(move);
    return entry;
}

QString uploadRecordLine(const UploadEntry& entry) {
    return recordLine({entry.status, entry.type}, {entry.path, entry.name});
}

std::optional<UploadEntry> readUploadRecord(const QString& line) {
    const QStringList fields = splitCommaText(line);
    if (fields.size() != 5 || fields[0] != SiteTag)
        return std::nullopt;
    UploadEntry entry;
    entry.status = fields[1];
    entry.type = fields[2];
    entry.path = fields[3];
    entry.name = fields[4];
    if (entry.type != transferType(false) && entry.type != transferType(true))
        return std::nullopt;
    // The program's own words, not a copy of each per entry: a long list is lighter.
    entry.type = transferType(entry.type == transferType(true));
    for (const QString& status : {kStatusWaiting, kStatusFailed, kStatusSent})
        if (entry.status == status)
            entry.status = status;
    if (entry.path.isEmpty() || entry.name != QFileInfo(entry.path).fileName())
        return std::nullopt;
    // The comma-text reader forgives what the writer never makes (blanks between
    // fields, a quote left open): the line must be the one this entry writes.
    if (uploadRecordLine(entry) != line)
        return std::nullopt;
    return entry;
}

QList<UploadEntry> readUploadRecords(const QString& file, int* leftOut) {
    QList<UploadEntry> entries;
    // One deleted by hand holds no list; it is made again for the next run.
    if (!QFileInfo::exists(file) && ensureRecordFile(file)) {
        if (leftOut)
            *leftOut = 0;
        return entries;
    }
    // Read a line at a time: the file may be far larger than the list it holds.
    int damaged = 0;
    readTextLines(file, kLongestRecordLine,
                  [&entries, &damaged](const QString& line, bool tooLong) {
                      if (auto entry = tooLong ? std::nullopt : readUploadRecord(line))
                          entries.append(std::move(*entry));
                      else if (tooLong || !line.trimmed().isEmpty())
                          ++damaged;
                  });
    if (leftOut)
        *leftOut = damaged;
    return entries;
}

void writeUploadRecords(const QString& file, const QList<UploadEntry>& entries) {
    QStringList lines;
    lines.reserve(entries.size());
    for (const UploadEntry& entry : entries)
        lines << uploadRecordLine(entry);
    // One deleted by hand is made again, the user's alone.
    writeTextFile(file, lines, TextEncoding::Utf8, QStringLiteral("\r\n"), kPrivateFileMode);
}

void UploadList::setTransferType(bool move) {
    // Only the command word changes; an entry already sent keeps its status and is still passed
    // over.
    for (UploadEntry& entry : m_entries)
        entry.type = transferType(move);
}

} // namespace ombrix
