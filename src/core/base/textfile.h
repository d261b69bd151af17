#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// Writes lines with `lineBreak` after every line, the last included, in
// `encoding` (with its byte-order mark where it has one). The file is replaced
// whole through a temporary file. Throws ombrix::Error when the file cannot be
// written.
void writeTextFile(const QString& path, const QStringList& lines, TextEncoding encoding,
                   const QString& lineBreak = QStringLiteral("\r\n"));

// Replaces bytes of `path` atomically (temporary file + rename in the same
// folder); throws ombrix::Error "Unable to write to <path>" on failure, and
// refuses a file that exists read-only.
void replaceFileContent(const QString& path, const QByteArray& bytes);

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
