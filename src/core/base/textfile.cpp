/*
 * Turns stored bytes into lines and back, noting the byte-order mark and line break so that a
 * rewrite can use the same ones. Whole-file reads go through decodeText and splitLines;
 * readTextLines does the same splitting over chunks, so a change to one split rule has to be made
 * in both. Line writes pass from writeTextFile through encodeText to replaceFileContent, which
 * fills a temporary file and renames it over the target. The write fault is state shared by the
 * whole program, kept behind a mutex and asked before each write call.
 */
#include "core/base/textfile.h"

#include "core/base/error.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

namespace {

QStringConverter::Encoding converterFor(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TextEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    default:
        return QStringConverter::Utf8;
    }
}

} // namespace

// Cuts at each break and keeps empty lines between breaks: "a", CR LF, LF, "b", LF gives "a", "",
// "b".
QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise count as a second break and add
        // an empty line.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

TextContent decodeText(const QByteArray& bytes) {
    TextContent content;
    QByteArrayView body(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        content.encoding = TextEncoding::Utf8Bom;
        body = body.sliced(3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        content.encoding = TextEncoding::Utf16LE;
        body = body.sliced(2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        content.encoding = TextEncoding::Utf16BE;
        body = body.sliced(2);
    }
    QStringDecoder decoder(converterFor(content.encoding), QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    content.lines = splitLines(text);
    const qsizetype firstBreak = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (firstBreak >= 0) {
        // Only the first break decides. A file that mixes breaks is therefore rewritten with the
        // first kind throughout.
        const bool crlf = text.at(firstBreak) == u'\r' && firstBreak + 1 < text.size() &&
                          text.at(firstBreak + 1) == u'\n';
        content.lineBreak = crlf ? QStringLiteral("\r\n") : QString(text.at(firstBreak));
    }
    return content;
}

QByteArray encodeText(const QString& text, TextEncoding encoding) {
    QByteArray out;
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        out = "\xEF\xBB\xBF";
        break;
    case TextEncoding::Utf16LE:
        out = "\xFF\xFE";
        break;
    case TextEncoding::Utf16BE:
        out = "\xFE\xFF";
        break;
    case TextEncoding::Utf8:
        break;
    }
    // The encoder writes no byte-order mark unless told to, which is why the mark is put into the
    // output by hand above.
    QStringEncoder encoder(converterFor(encoding), QStringConverter::Flag::Stateless);
    out += encoder.encode(text);
    return out;
}

TextContent readTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Msg::CannotOpenFile, path);
    return decodeText(file.readAll());
}

void readTextLines(const QString& path, qsizetype maxLineChars,
                   const std::function<void(const QString& line, bool tooLong)>& each) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Msg::CannotOpenFile, path);
    // Peeking leaves the read position at the start, so a file without a mark loses none of its
    // first bytes.
    const QByteArray head = file.peek(3);
    TextEncoding encoding = TextEncoding::Utf8;
    if (head.startsWith("\xEF\xBB\xBF")) {
        encoding = TextEncoding::Utf8Bom;
        file.skip(3);
    } else if (head.startsWith("\xFF\xFE")) {
        encoding = TextEncoding::Utf16LE;
        file.skip(2);
    } else if (head.startsWith("\xFE\xFF")) {
        encoding = TextEncoding::Utf16BE;
        file.skip(2);
    }
    // Unlike the decoder in decodeText, this one keeps state between calls: a character whose
    // bytes are split across two chunks is completed by the next chunk.
    QStringDecoder decoder(converterFor(encoding));
    QString line;
    bool tooLong = false;
    bool afterCr = false; // a CR ended the last piece: an LF first in the next belongs to it
    const auto take = [&](QStringView piece) {
        if (tooLong)
            return;
        // With a limit of 10 and 8 characters held, a piece of 2 still fits, but a piece of 3
        // drops the whole line. Later pieces are then ignored until the next break resets the
        // flag.
        if (line.size() + piece.size() > maxLineChars) {
            tooLong = true;
            line = QString();
        } else {
            line += piece;
        }
    };
    constexpr qint64 kChunk = 256 * 1024;
    for (;;) {
        const QByteArray bytes = file.read(kChunk);
        // An empty read before the end of the file means the read failed; at the end it is the
        // normal way out of the loop.
        if (bytes.isEmpty() && !file.atEnd())
            throw Error(Msg::CannotOpenFile, path);
        const QString text = decoder.decode(bytes);
        qsizetype start = 0;
        // The flag survives a chunk that decodes to no text, so the LF is still recognised when it
        // arrives later.
        if (afterCr && !text.isEmpty()) {
            afterCr = false;
            if (text.at(0) == u'\n')
                start = 1;
        }
        for (qsizetype i = start; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != u'\r' && c != u'\n')
                continue;
            take(QStringView(text).sliced(start, i - start));
            each(line, tooLong);
            line.clear();
            tooLong = false;
            if (c == u'\r') {
                if (i + 1 < text.size()) {
                    if (text.at(i + 1) == u'\n')
                        ++i;
                } else {
                    afterCr = true;
                }
            }
            start = i + 1;
        }
        // The rest of the chunk has no break yet, so it is held and continued by the next chunk.
        take(QStringView(text).sliced(start));
        if (bytes.isEmpty())
            break;
    }
    // Reports a last line that has no break after it. An overlong one has been emptied by then, so
    // the flag has to be tested as well.
    if (!line.isEmpty() || tooLong)
        each(line, tooLong);
}

namespace {

QMutex& faultLock() {
    static QMutex lock;
    return lock;
}

WriteFault& faultSlot() {
    static WriteFault fault;
    return fault;
}

int injectedFault(const QString& path) {
    QMutexLocker locker(&faultLock());
    // The fault function runs while the lock is held, and the mutex is not recursive, so it must
    // not call setWriteFault itself.
    return faultSlot() ? faultSlot()(path) : 0;
}

// Syncs the folder that holds `file`, so that a rename in it is on the disk too.
void syncFolderOf(const QByteArray& file) {
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? file.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void setWriteFault(WriteFault fault) {
    QMutexLocker locker(&faultLock());
    faultSlot() = std::move(fault);
}

Error diskFullError(const QString& path) {
    return Error(QStringLiteral("The disk is full: unable to write to %1").arg(path), Msg::DiskFull,
                 path);
}

void throwWriteError(const QString& path, int errorNumber) {
    // A used-up disk quota is told as a full disk too.
    if (errorNumber == ENOSPC || errorNumber == EDQUOT)
        throw diskFullError(path);
    throw Error(Msg::CannotWrite, path);
}

void writeAllTo(int fd, const QByteArrayView bytes, const QString& path) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    // A write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    while (left > 0) {
        if (const int fault = injectedFault(path))
            throwWriteError(path, fault);
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing while bytes remain sets no error number, so it is treated as
        // a full disk.
        if (n <= 0)
            throwWriteError(path, n < 0 ? errno : ENOSPC);
        data += n;
        left -= n;
    }
}

void replaceFileContent(const QString& path, const QByteArray& bytes,
                        std::optional<unsigned> newMode) {
    const QByteArray target = QFile::encodeName(path);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    // Replacing through a rename would slip past a read-only file; refuse it as
    // a direct write would.
    if (exists && ::access(target.constData(), W_OK) != 0)
        throw Error(Msg::CannotWrite, path);
    // A name of its own beside the file; the system's default rights for a new
    // file unless the file or the caller says otherwise.
    QByteArray temporary;
    int fd = -1;
    // O_EXCL makes the open fail if the name is already taken, and only that failure leads to
    // another random name. Any other error is final at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target + '.' +
                    QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throwWriteError(path, errno);
    }
    if (fd < 0)
        throw Error(Msg::CannotWrite, path);
    try {
        // The mode of an existing file wins over newMode. It is set with fchmod because the mode
        // given to open is cut down by the umask.
        const std::optional<unsigned> mode =
            exists ? std::optional<unsigned>(old.st_mode & 07777) : newMode;
        if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
            throwWriteError(path, errno);
        writeAllTo(fd, bytes, path);
        // The content has to reach the disk before the rename; otherwise a crash could leave the
        // final name on an incomplete file.
        if (::fsync(fd) != 0)
            throwWriteError(path, errno);
        const int closed = ::close(fd);
        // Cleared before the result is checked, so that the handler below does not close the same
        // descriptor again.
        fd = -1;
        if (closed != 0)
            throwWriteError(path, errno);
        if (::rename(temporary.constData(), target.constData()) != 0)
            throwWriteError(path, errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        throw;
    }
    // The new file is already in place here, so a folder that cannot be synced is not reported as
    // a failure.
    syncFolderOf(target);
}

void writeTextFile(const QString& path, const QStringList& lines, TextEncoding encoding,
                   const QString& lineBreak, std::optional<unsigned> newMode) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += lineBreak;
    }
    replaceFileContent(path, encodeText(text, encoding), newMode);
}

void emptyExistingFile(const QString& path) {
    // Opening for writing would create a missing file, so its existence is checked first.
    if (!QFileInfo(path).isFile())
        throw Error(Msg::CannotOpenFile, path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(Msg::CannotWrite, path);
}

QStringList ReadFile(const QString& fileName) {
    return readTextFile(fileName).lines;
}

void SearchAndReplace(const QString& fileName, const QString& searchStr,
                      const QString& replaceStr) {
    // Lines are held without their breaks, so a search text that contains a line break matches
    // nothing.
    TextContent content = readTextFile(fileName);
    if (!searchStr.isEmpty()) {
        // QString::replace scans left to right and does not rescan what it put in.
        for (QString& line : content.lines)
            line.replace(searchStr, replaceStr, Qt::CaseSensitive);
    }
    writeTextFile(fileName, content.lines, content.encoding, content.lineBreak);
}

bool containsMarker(const QStringList& lines, const QString& marker) {
    // Joining lets a marker span lines whatever break the file used: "a", CR LF, "b" is found in
    // the lines "a" and "b".
    return lines.join(QStringLiteral("\r\n")).contains(marker, Qt::CaseSensitive);
}

} // namespace ombrix
