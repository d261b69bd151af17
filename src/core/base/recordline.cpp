#include "core/base/recordline.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
        throw Error(Msg::CannotOpenFile, file);
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        throw Error(Msg::CannotWrite, file);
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
                throw Error(Msg::CannotWrite, file);
        }
        const bool crlf = end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n';
        start = end + (crlf ? 2 : 1);
    }
    if (!f.flush())
        throw Error(Msg::CannotWrite, file);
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
            throw Error(Msg::CannotWrite, file);
        // Never past the end: a file emptied meanwhile is not grown again.
        if (offset + oldBytes.size() <= f.size() && f.seek(offset)) {
            const QByteArray found = f.read(oldBytes.size() + 1);
            const bool whole =
                found.startsWith(oldBytes) &&
                (found.size() == oldBytes.size() || found.back() == '\r' || found.back() == '\n');
            const bool lineStart = offset == 0 || (f.seek(offset - 1) && [&] {
                                       const QByteArray before = f.read(1);
                                       return before == "\n" || before == "\r";
                                   }());
            if (whole && lineStart) {
                if (!f.seek(offset) || f.write(newBytes) != newBytes.size() || !f.flush())
                    throw Error(Msg::CannotWrite, file);
                return;
            }
        }
    }
    rewriteRecordLine(file, oldLine, newLine);
}

void appendRecordLines(const QString& file, const QStringList& lines, qint64* firstLineAt) {
    if (firstLineAt)
        *firstLineAt = -1;
    if (lines.isEmpty())
        return;
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        throw Error(Msg::CannotWrite, file);
    TextEncoding encoding = TextEncoding::Utf8;
    bool ended = true;
    const qint64 size = f.size();
    QByteArray pad;
    if (size > 0) {
        const QByteArray head = f.peek(2);
        if (head == "\xFF\xFE")
            encoding = TextEncoding::Utf16LE;
        else if (head == "\xFE\xFF")
            encoding = TextEncoding::Utf16BE;
        const bool wide = encoding != TextEncoding::Utf8;
        const qint64 unit = wide ? 2 : 1;
        if (wide && size % 2 == 1) {
            // A UTF-16 file cut within a character: its last byte is completed with a zero, so
            // that the new lines stand on whole characters and every byte there stays.
            pad = QByteArray(1, '\0');
            ended = false;
        } else if (size > (wide ? 2 : 0) && f.seek(size - unit)) {
            const QByteArray last = f.read(unit);
            const char c = encoding == TextEncoding::Utf16LE ? last.front() : last.back();
            const bool ascii =
                !wide || (encoding == TextEncoding::Utf16LE ? last.back() : last.front()) == 0;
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
    bytes.prepend(pad);
    // A write cut short (a full disk) is taken back, so the file never ends in
    // half a record.
    const int fd = f.handle();
    try {
        if (::lseek(fd, size, SEEK_SET) != size)
            throwWriteError(file, errno);
        writeAllTo(fd, bytes, file);
        if (firstLineAt && encoding == TextEncoding::Utf8)
            *firstLineAt = size + (ended ? 0 : 2);
    } catch (const Error&) {
        if (::ftruncate(fd, size) != 0) {
            // Nothing more can be done here; the reader skips a line that does not read.
        }
        throw;
    }
}

bool ensureRecordFile(const QString& file) {
    if (QFileInfo(file).isFile())
        return true;
    if (QFileInfo::exists(file))
        return false;
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace ombrix
