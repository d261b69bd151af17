#pragma once

#include <QString>
#include <QStringList>

// The record files "log/file_sync" (the upload list) and "log/sync" (the
// automatic-sending list) share one line form: fields joined by single commas,
// the fixed tag first and the status digit second, the texts that name files in
// double quotes, lines ending in CR LF, UTF-8. Lines are read back with the
// comma-text rules (core/base/commatext.h).
namespace ombrix {

// The first field of every record line: no blank, comma or double quote.
inline const QString SiteTag = QStringLiteral("OMBRIX");

// Status digits of a record: waiting, the last attempt failed, sent.
inline const QString kStatusWaiting = QStringLiteral("0");
inline const QString kStatusFailed = QStringLiteral("1");
inline const QString kStatusSent = QStringLiteral("2");
// The automatic sending's file was no longer there at its turn: the record is
// not tried again (a file of that name that comes back gets a new record).
inline const QString kStatusGone = QStringLiteral("3");

// The longest record line read back (characters): two quoted paths of the
// system's longest, every character doubled, with room to spare. A longer line
// is no line the program wrote, and it is never held whole.
inline constexpr qsizetype kLongestRecordLine = 64 * 1024;

// `text` in double quotes, an inner double quote doubled, so that the comma-text
// reader gives back exactly `text`.
QString quotedField(const QString& text);

// A record line without its line break: the tag, then `bare` as they stand, then
// `quoted` each in double quotes.
QString recordLine(const QStringList& bare, const QStringList& quoted);

// A path or name that no record line can hold (it holds a line break).
bool unrecordable(const QString& text);

// In a record file, every line equal to `oldLine` becomes `newLine`; other lines,
// even those that merely contain `oldLine`, stay as they are, and so do the
// file's encoding and line breaks. A status change rewrites its digit in place.
// Throws ombrix::Error naming the file when it is missing or cannot be written.
void rewriteRecordLine(const QString& file, const QString& oldLine, const QString& newLine);

// The line of a record file that begins at byte `offset` becomes `newLine`
// when it is `oldLine` (UTF-8), its line break or the file's end right after
// it, and the two are of one length: a few bytes written, whatever the size
// of the file. Otherwise (the file changed meanwhile, or the lengths differ)
// rewriteRecordLine() does it. Throws ombrix::Error as rewriteRecordLine().
void rewriteRecordLineAt(const QString& file, qint64 offset, const QString& oldLine,
                         const QString& newLine);

// Adds `lines` at the end of a record file, each followed by CR LF, in the
// file's own encoding. A last line left without its line break (a write cut
// short) is ended first, so a new record is never glued onto it. A missing file
// is created. Throws ombrix::Error naming the file when it cannot be written.
// `firstLineAt`, when given, gets where the first new line begins (bytes), or
// -1 in a file that is not UTF-8.
void appendRecordLines(const QString& file, const QStringList& lines,
                       qint64* firstLineAt = nullptr);

// The rights of a record or capture file the program makes: they name the
// user's files and bucket, so they are the user's alone.
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates an empty record file where none is, the user's alone; true when the
// file is there.
bool ensureRecordFile(const QString& file);

} // namespace ombrix
