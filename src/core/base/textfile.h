#pragma once

#include "core/base/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ombrix {

// How a text file was stored; a list read from it is written back the same way.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };

struct TextContent {
    QStringList lines;
    TextEncoding encoding = TextEncoding::Utf8;
    QString lineBreak = QStringLiteral("\r\n"); // the first line break met, CR LF when none
};

// Bytes to lines: the encoding from a byte-order mark (UTF-8, UTF-16 LE/BE),
// UTF-8 without one. Lines end at CR LF, LF or CR; a break at the very end adds
// no empty last line.
TextContent decodeText(const QByteArray& bytes);
QStringList splitLines(const QString& text);
QByteArray encodeText(const QString& text, TextEncoding encoding);

// Reads a text file into lines; throws ombrix::Error when it cannot be opened.
TextContent readTextFile(const QString& path);

// Reads a text file line by line as readTextFile splits it, without ever
// holding the whole file: `each` gets every line in order. A line longer than
// `maxLineChars` (a file damaged or overwritten) is not held either: `each`
// gets it empty, with `tooLong`. Throws ombrix::Error when the file cannot be
// opened or read.
void readTextLines(const QString& path, qsizetype maxLineChars,
                   const std::function<void(const QString& line, bool tooLong)>& each);

// Writes lines with `lineBreak` after every line, the last included, in
// `encoding` (with its byte-order mark where it has one). The file is replaced
// whole through a temporary file. Throws ombrix::Error when the file cannot be
// written.
void writeTextFile(const QString& path, const QStringList& lines, TextEncoding encoding,
                   const QString& lineBreak = QStringLiteral("\r\n"),
                   std::optional<unsigned> newMode = std::nullopt);

// Replaces the bytes of `path` whole: they go to a temporary file beside it,
// every write checked and the file synced to the disk, which is then renamed
// over the old one; a failure at any step leaves the old file as it was and
// removes the temporary one. An existing file keeps its permissions; a new one
// gets `newMode` (the system's default for new files when none is given).
// Throws ombrix::Error "Unable to write to <path>" on failure (a full disk is
// told as one, see diskFullError), and refuses a file that exists read-only.
void replaceFileContent(const QString& path, const QByteArray& bytes,
                        std::optional<unsigned> newMode = std::nullopt);

// Writes all of `bytes` to the open file `fd` (which is `path`), every write
// checked. Throws the error of the write that failed.
void writeAllTo(int fd, const QByteArrayView bytes, const QString& path);

// The error of a write of `path` that failed with the system's error number.
[[noreturn]] void throwWriteError(const QString& path, int errorNumber);
// The disk of `path` is full: told in the user's language (message DiskFull).
Error diskFullError(const QString& path);

// Where no full disk can be made, a test makes the program's own file writes
// fail: `fault` gives, for the file about to be written, the system error
// number its write fails with, or 0 to let it go through. Empty: writes go.
using WriteFault = std::function<int(const QString& path)>;
void setWriteFault(WriteFault fault);

// Truncates an existing file to nothing; a missing file is an error naming it
// (it is never created).
void emptyExistingFile(const QString& path);

// The file's lines (the program's ReadFile).
QStringList ReadFile(const QString& fileName);

// Rewrites a text file with every occurrence of searchStr replaced by
// replaceStr, line by line, case-sensitively, left to right; replaced text is
// not searched again. The file is rewritten even when nothing matched, in the
// encoding it was read with and with its own line break after every line (CR LF
// when it had none), so a shell script stays runnable. A missing file is an
// error naming it; it is never created.
void SearchAndReplace(const QString& fileName, const QString& searchStr, const QString& replaceStr);

// A marker is present when it occurs anywhere in the lines joined by CR LF
// (case-sensitive).
bool containsMarker(const QStringList& lines, const QString& marker);

} // namespace ombrix
