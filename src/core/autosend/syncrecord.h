#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// One line of the sync list "log/sync": the fixed tag, the status digit, the
// date-time as written (one, two or three blank-separated pieces), then the
// watched folder, the file's folder below it and the file's name, each quoted.
// The folder field uses "/": "/" for a file directly in the watched folder,
// "/a/b/" below it.
namespace ombrix {

struct SyncRecord {
    QString status;   // kStatusWaiting, kStatusFailed, kStatusSent (or what the file held)
    QString dateTime; // exactly as it stands in the line
    QString root;     // the watched folder as chosen
    QString folder;   // "/" or "/a/b/"
    QString name;

    // The file on disk: root, folder and name joined.
    QString fullPath() const;
    // The file below the watched folder, as the journal names it ("a/b.txt").
    QString relativePath() const { return folder.mid(1) + name; }
    // The date piece (before the first blank) and the rest (time and day-half).
    QString datePiece() const { return dateTime.section(u' ', 0, 0); }
    QString timePiece() const { return dateTime.section(u' ', 1); }
    // The line without its line break. A record read from a line gives that
    // line back unchanged, whatever shape its date-time has.
    QString line() const;

    bool operator==(const SyncRecord&) const = default;
};

// Reads a line: the tag and the status from the front, the three quoted fields
// from the end, the date-time is what lies between. Nothing for a line that does
// not read so (empty, damaged, short, another tag, unquoted names).
std::optional<SyncRecord> readSyncRecord(const QString& line);

// The date-time form of a folder's first scan: day/month/year, the 12-hour time
// and the day-half text, "15/12/2026 08:05:09 PM". Written with fixed separators
// and the region's day-half texts ("AM"/"PM" where the region has none), so that
// it always makes three pieces.
QString scanDateTimeText(const QDateTime& when, const QLocale& locale = QLocale::system());

// The date-time form of change detection: the region's short date and long
// time; at exactly midnight the date alone.
QString detectionDateTimeText(const QDateTime& when, const QLocale& locale = QLocale::system());

// The scan date [11] date is written and read with formatStoredDateTime and
// parseStoredDateTime (core/base/regionaltime.h).

} // namespace ombrix
