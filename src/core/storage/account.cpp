#include "core/storage/account.h"

#include "core/storage/verdict.h"

#include "core/base/commatext.h"
#include "core/base/textfile.h"

namespace ombrix {

namespace {

bool separator(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// The end of the comma-text field that starts at `at` (a quoted one runs to
// its closing double quote, a doubled one standing for one).
qsizetype fieldEnd(const QString& line, qsizetype at) {
    if (at < line.size() && line.at(at) == u'"') {
        for (qsizetype k = at + 1; k < line.size(); ++k) {
            if (line.at(k) != u'"')
                continue;
            if (k + 1 < line.size() && line.at(k + 1) == u'"')
                ++k;
            else
                return k + 1;
        }
        return line.size();
    }
    while (at < line.size() && line.at(at) != u',' && !separator(line.at(at)))
        ++at;
    return at;
}

// From the end of a field to the start of the next: blanks, one comma, blanks.
qsizetype nextField(const QString& line, qsizetype at) {
    while (at < line.size() && separator(line.at(at)))
        ++at;
    if (at < line.size() && line.at(at) == u',')
        ++at;
    while (at < line.size() && separator(line.at(at)))
        ++at;
    return at;
}

// The value of an account line: its third field and everything after it, as it
// stands (blanks and commas included), only the line's trailing blanks left
// out; a quoted value is read by the comma-text rules.
std::optional<QString> accountValue(const QString& line) {
    qsizetype at = nextField(line, 0);
    for (int field = 0; field < 2; ++field)
        at = nextField(line, fieldEnd(line, at));
    if (at >= line.size())
        return std::nullopt;
    if (line.at(at) == u'"')
        return splitCommaText(line.mid(at)).value(0);
    qsizetype end = line.size();
    while (end > at && separator(line.at(end - 1)))
        --end;
    return line.mid(at, end - at);
}

} // namespace

AccountFile readAccountFile(const QStringList& lines) {
    AccountFile account;
    const std::pair<QLatin1String, std::optional<QString> AccountFile::*> keys[] = {
        {QLatin1String("server"), &AccountFile::server},
        {QLatin1String("username"), &AccountFile::username},
        {QLatin1String("password"), &AccountFile::password},
    };
    for (const QString& line : lines) {
        const QStringList fields = splitCommaText(line);
        if (fields.size() < 3)
            continue;
        for (const auto& [word, member] : keys) {
            // Only the line's first field names what it gives: a value that
            // holds one of the words is a value, never a key.
            if (fields.at(0) == word)
                account.*member = accountValue(line);
        }
    }
    return account;
}

QString expiryDaysFromCapture(const QStringList& capture) {
    if (hasClientError(capture))
        return QStringLiteral("-1");
    if (capture.size() < 6)
        return QStringLiteral("0");
    const QStringList fields = splitCommaText(capture.at(5));
    if (fields.size() < 10)
        return QStringLiteral("0");
    const QString field = fields.at(9);
    if (field.isEmpty() || field == QStringLiteral("null"))
        return QStringLiteral("0");
    return QString(field).remove(QStringLiteral("DAYS"), Qt::CaseInsensitive);
}

} // namespace ombrix
