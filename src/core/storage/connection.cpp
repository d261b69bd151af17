#include "core/storage/connection.h"

#include "core/base/textfile.h"

#include <utility>

namespace ombrix {

QString storageEndpoint(const QString& server, const QString& storageDomain) {
    return QStringLiteral("https://") + server + storageDomain;
}

int aliasFailureMessage(const QStringList& capture) {
    const std::pair<const char*, int> markers[] = {
        {"Unable to initialize", 57}, {"Access Key", 10},  {"signature we calculated", 58},
        {"Invalid secret key", 58},   {"Invalid URL", 12},
    };
    int message = 0;
    for (const auto& [marker, number] : markers)
        if (containsMarker(capture, QString::fromLatin1(marker)))
            message = number;
    return message;
}

int missingInputMessage(bool serverMissing, bool userMissing, bool passwordMissing) {
    if (serverMissing)
        return 12;
    if (userMissing)
        return 10;
    if (passwordMissing)
        return 58;
    return 0;
}

} // namespace ombrix
