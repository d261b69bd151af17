#include "core/base/recordline.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix {

QString quotedField(const QString& text) {
    QString doubled = text;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString recordLine(const QStringList& bare, const QStringList& quoted) {
    QStringList fields{SiteTag};
    fields += bare;
    for (const QString& text : quoted)
        fields << quotedField(text);
    return fields.join(u',');
}

bool unrecordable(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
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
    if (!QFileInfo(file).isFile()) // opening for writing would create it
        throw Error(cannotOpenText(file));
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
    bool changed = false;
    for (QString& line : content.lines) {
        if (line == oldLine) {
            line = newLine;
            changed = true;
        }
    }
    if (changed)
        writeTextFile(file, content.lines, content.encoding, content.lineBreak);
}

void rewriteRecordLineAt(const QString& file, qint64 offset, const QString& oldLine,
                         const QString& newLine) {
    const QByteArray oldBytes = oldLine.toUtf8();
    const QByteArray newBytes = newLine.toUtf8();
    if (offset >= 0 && oldBytes.size() == newBytes.size() && QFileInfo(file).isFile()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadWrite))
            throw Error(cannotWriteText(file));
        // Never past the end: a file emptied meanwhile is not grown again.
        if (offset + oldBytes.size() <= f.size() && f.seek(offset)) {
            const QByteArray found = f.read(oldBytes.size() + 1);
            const bool whole = found.startsWith(oldBytes) &&
                               (found.size() == oldBytes.size() || found.back() == '\r' ||
                                found.back() == '\n');
            const bool lineStart = offset == 0 || (f.seek(offset - 1) && [&] {
                                       const QByteArray before = f.read(1);
                                       return before == "\n" || before == "\r";
                                   }());
            if (whole && lineStart) {
                if (!f.seek(offset) || f.write(newBytes) != newBytes.size() || !f.flush())
                    throw Error(cannotWriteText(file));
                return;
            }
        }
    }
    rewriteRecordLine(file, oldLine, newLine);
}

void appendRecordLines(const QString& file, const QStringList& lines) {
    if (lines.isEmpty())
        return;
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        throw Error(cannotWriteText(file));
    TextEncoding encoding = TextEncoding::Utf8;
    bool ended = true;
    const qint64 size = f.size();
    if (size > 0) {
        const QByteArray head = f.peek(2);
        if (head == "\xFF\xFE")
            encoding = TextEncoding::Utf16LE;
        else if (head == "\xFE\xFF")
            encoding = TextEncoding::Utf16BE;
        const bool wide = encoding != TextEncoding::Utf8;
        const qint64 unit = wide ? 2 : 1;
        if (size > (wide ? 2 : 0) && f.seek(size - unit)) {
            const QByteArray last = f.read(unit);
            const char c = encoding == TextEncoding::Utf16LE ? last.front() : last.back();
            const bool ascii = !wide || (encoding == TextEncoding::Utf16LE ? last.back() : last.front()) == 0;
            ended = ascii && (c == '\n' || c == '\r');
        }
    }
    QString text = ended ? QString() : QStringLiteral("\r\n");
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    // Only the bytes: a byte-order mark stands at the start of the file alone.
    QByteArray bytes = encodeText(text, encoding);
    if (encoding != TextEncoding::Utf8)
        bytes.remove(0, 2);
    if (!f.seek(size) || f.write(bytes) != bytes.size() || !f.flush())
        throw Error(cannotWriteText(file));
}

bool ensureRecordFile(const QString& file) {
    if (QFileInfo(file).isFile())
        return true;
    if (QFileInfo::exists(file))
        return false;
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace ombrix
