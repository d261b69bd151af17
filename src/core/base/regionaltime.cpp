#include "core/base/regionaltime.h"

#include "core/base/error.h"

#include <QRegularExpression>

namespace ombrix {

QString regionalDateTimeFormat(const QLocale& locale) {
    // A zone name would not read back reliably (abbreviations are ambiguous),
    // so the long time is taken without it, with any brackets around it.
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Takes the blanks before the zone along with it: "h:mm:ss AP t" becomes "h:mm:ss AP".
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?\\bt+\\b\\)?"));
    time.remove(zone);
    return locale.dateFormat(QLocale::ShortFormat) + u' ' + time.trimmed();
}

QString formatRegionalDateTime(const QDateTime& when, const QLocale& locale) {
    const QDateTime local = when.toLocalTime();
    const QDateTime whole(local.date(),
                          QTime(local.time().hour(), local.time().minute(), local.time().second()));
    return locale.toString(whole, regionalDateTimeFormat(locale));
}

QDateTime parseRegionalDateTime(const QString& text, const QLocale& locale) {
    const QString format = regionalDateTimeFormat(locale);
    QDateTime parsed = locale.toDateTime(text, format);
    if (!parsed.isValid())
        throw Error(Msg::NotADateTime, text, Error::Subject::Value);
    if (!format.contains(QStringLiteral("yyyy")) && parsed.date().year() < 2000)
        parsed = parsed.addYears(100);
    return QDateTime(parsed.date(), parsed.time());
}

QString formatStoredDateTime(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QDateTime parseStoredDateTime(const QString& text, const QLocale& locale) {
    const QDateTime iso = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (iso.isValid()) {
        const QDateTime local = iso.toLocalTime();
        return QDateTime(local.date(),
                         QTime(local.time().hour(), local.time().minute(), local.time().second()));
    }
    return parseRegionalDateTime(text, locale);
}

} // namespace ombrix
