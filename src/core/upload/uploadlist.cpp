#include "core/upload/uploadlist.h"

#include "core/base/commatext.h"
#include "core/base/error.h"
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
    if (fields.size() < 5)
        return std::nullopt;
    UploadEntry entry;
    entry.status = fields[1];
    entry.type = fields[2];
    entry.path = fields[3];
    entry.name = fields[4];
    return entry;
}

QList<UploadEntry> readUploadRecords(const QString& file) {
    QList<UploadEntry> entries;
    const QStringList lines = readTextFile(file).lines;
    entries.reserve(lines.size());
    for (const QString& line : lines)
        if (auto entry = readUploadRecord(line))
            entries.append(std::move(*entry));
    return entries;
}

namespace {

void requireExisting(const QString& file) {
    if (!QFileInfo(file).isFile())
        throw Error(cannotOpenText(file));
}

} // namespace

void writeUploadRecords(const QString& file, const QList<UploadEntry>& entries) {
    requireExisting(file);
    QStringList lines;
    lines.reserve(entries.size());
    for (const UploadEntry& entry : entries)
        lines << uploadRecordLine(entry);
    writeTextFile(file, lines, TextEncoding::Utf8);
}

namespace {

// Overwrites, in place, every whole line of `file` equal to `oldLine` with
// `newLine` of the same length in UTF-8. A verdict changes only the status digit,
// so a run rewrites a few bytes per file instead of the whole record (whose
// atomic replacement waits for the disk each time). False when the file is not
// UTF-8 or the lengths differ; the caller then rewrites the file whole.
bool overwriteEqualLines(const QString& file, const QString& oldLine, const QString& newLine) {
    const QByteArray oldBytes = oldLine.toUtf8();
    const QByteArray newBytes = newLine.toUtf8();
    if (oldBytes.size() != newBytes.size())
        return false;
    requireExisting(file); // opening for writing would create it
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        throw Error(cannotWriteText(file));
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return false;
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < bytes.size()) {
        qsizetype end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        if (end - start == oldBytes.size() &&
            QByteArrayView(bytes).sliced(start, end - start) == oldBytes) {
            if (!f.seek(start) || f.write(newBytes) != newBytes.size())
                throw Error(cannotWriteText(file));
        }
        const bool crlf = end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n';
        start = end + (crlf ? 2 : 1);
    }
    if (!f.flush())
        throw Error(cannotWriteText(file));
    return true;
}

} // namespace

void rewriteRecordLine(const QString& file, const QString& oldLine, const QString& newLine) {
    if (overwriteEqualLines(file, oldLine, newLine))
        return;
    TextContent content = readTextFile(file);
    for (QString& line : content.lines)
        if (line == oldLine)
            line = newLine;
    writeTextFile(file, content.lines, content.encoding, content.lineBreak);
}

void emptyExistingFile(const QString& file) {
    requireExisting(file);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(cannotWriteText(file));
}

void UploadList::setTransferType(bool move) {
    for (UploadEntry& entry : m_entries)
        entry.type = transferType(move);
}

} // namespace ombrix
