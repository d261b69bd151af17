#include "core/autosend/syncrecord.h"

#include "core/base/commatext.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"

namespace ombrix {

namespace {

QDateTime wholeSeconds(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    const QTime t = local.time();
    return QDateTime(local.date(), QTime(t.hour(), t.minute(), t.second()));
}

QString frontOf(const QString& status) {
    return SiteTag + u',' + status + u',';
}

QString tailOf(const QString& root, const QString& folder, const QString& name) {
    return u',' + quotedField(root) + u',' + quotedField(folder) + u',' + quotedField(name);
}

// Status digits are shared, so that a long list holds no copy of them.
QString sharedStatus(const QString& status) {
    for (const QString* known : {&kStatusWaiting, &kStatusFailed, &kStatusSent})
        if (status == *known)
            return *known;
    return status;
}

} // namespace

QString SyncRecord::fullPath() const {
    if (root.endsWith(u'/'))
        return root + folder.mid(1) + name;
    return root + folder + name;
}

QString SyncRecord::line() const {
    return frontOf(status) + dateTime + tailOf(root, folder, name);
}

std::optional<SyncRecord> readSyncRecord(const QString& line) {
    const QStringList pieces = splitCommaText(line);
    const qsizetype n = pieces.size();
    // Tag, status, one to three date-time pieces, root, folder, name.
    if (n < 6 || n > 8 || pieces[0] != SiteTag || pieces[1].isEmpty() || pieces[n - 1].isEmpty())
        return std::nullopt;
    SyncRecord record{sharedStatus(pieces[1]), {}, pieces[n - 3], pieces[n - 2], pieces[n - 1]};
    // Only a line the program could have written reads: the front and the three
    // quoted fields stand exactly so, and what lies between is the date-time.
    const QString front = frontOf(record.status);
    const QString tail = tailOf(record.root, record.folder, record.name);
    if (!line.startsWith(front) || !line.endsWith(tail) ||
        line.size() < front.size() + tail.size() + 1)
        return std::nullopt;
    record.dateTime = line.mid(front.size(), line.size() - front.size() - tail.size());
    if (record.dateTime.trimmed() != record.dateTime || record.dateTime.contains(u'"'))
        return std::nullopt;
    return record;
}

QString scanDateTimeText(const QDateTime& when, const QLocale& locale) {
    const QDateTime local = wholeSeconds(when);
    const bool morning = local.time().hour() < 12;
    QString dayHalf = morning ? locale.amText() : locale.pmText();
    if (dayHalf.isEmpty() || dayHalf.contains(u' ') || dayHalf.contains(u','))
        dayHalf = morning ? QStringLiteral("AM") : QStringLiteral("PM");
    const QLocale c = QLocale::c();
    return c.toString(local, QStringLiteral("dd/MM/yyyy hh:mm:ss AP")).section(u' ', 0, 1) + u' ' +
           dayHalf;
}

QString detectionDateTimeText(const QDateTime& when, const QLocale& locale) {
    const QDateTime local = wholeSeconds(when);
    const QString text = local.time() == QTime(0, 0)
                             ? locale.toString(local.date(), QLocale::ShortFormat)
                             : formatRegionalDateTime(local, locale);
    // A region whose forms hold a comma, a quote or more blanks would make a line
    // that does not read back: the scan's form serves there.
    if (text.isEmpty() || text.contains(u',') || text.contains(u'"') || text.count(u' ') > 2)
        return scanDateTimeText(local, locale);
    return text;
}

} // namespace ombrix
