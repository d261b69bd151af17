#include "core/storage/account.h"

#include "core/storage/verdict.h"

#include "core/base/commatext.h"
#include "core/base/textfile.h"

namespace ombrix {

AccountFile readAccountFile(const QStringList& lines) {
    AccountFile account;
    const std::pair<const char*, std::optional<QString> AccountFile::*> keys[] = {
        {"server", &AccountFile::server},
        {"username", &AccountFile::username},
        {"password", &AccountFile::password},
    };
    for (const QString& line : lines) {
        for (const auto& [word, member] : keys) {
            if (!line.contains(QLatin1String(word), Qt::CaseSensitive))
                continue;
            const QStringList fields = splitCommaText(line);
            if (fields.size() >= 3)
                account.*member = fields.at(2);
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
