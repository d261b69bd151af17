#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace ombrix {

// Date-times in the settings file ([11] "date", [11] "datesync") are written
// the way the user's region writes them: the short date, one blank, the long
// time (without a time-zone name), whole seconds, local time.
QString regionalDateTimeFormat(const QLocale& locale = QLocale::system());
QString formatRegionalDateTime(const QDateTime& when, const QLocale& locale = QLocale::system());

// Reads such a text back; throws ombrix::Error "'<text>' is not a valid date
// and time" when it is not one. Two-digit years are taken as 2000 to 2099.
QDateTime parseRegionalDateTime(const QString& text, const QLocale& locale = QLocale::system());

// How the program writes date-times into the settings file now: ISO 8601 local
// time in whole seconds ("2026-12-15T09:30:00"), which reads back whatever the
// user's locale becomes.
QString formatStoredDateTime(const QDateTime& when);

// Reads a stored date-time: the ISO form, or the regional form that earlier
// versions wrote. Throws like parseRegionalDateTime when it is neither.
QDateTime parseStoredDateTime(const QString& text, const QLocale& locale = QLocale::system());

} // namespace ombrix
