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

} // namespace ombrix
