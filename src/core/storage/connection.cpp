#include "core/storage/connection.h"

#include "core/base/textfile.h"

#include <utility>

namespace ombrix {

QString storageEndpoint(const QString& server, const QString& storageDomain) {
    return QStringLiteral("https://") + server + storageDomain;
}

Msg aliasFailureMessage(const QStringList& capture) {
    const std::pair<const char*, Msg> markers[] = {
        {"Unable to initialize", Msg::NoServer},         {"Access Key", Msg::WrongAccessKey},
        {"signature we calculated", Msg::WrongPassword}, {"Invalid secret key", Msg::WrongPassword},
        {"Invalid URL", Msg::WrongStorageAddress},
    };
    Msg message{};
    for (const auto& [marker, number] : markers)
        if (containsMarker(capture, QString::fromLatin1(marker)))
            message = number;
    return message;
}

Msg missingInputMessage(bool serverMissing, bool userMissing, bool passwordMissing) {
    if (serverMissing)
        return Msg::WrongStorageAddress;
    if (userMissing)
        return Msg::WrongAccessKey;
    if (passwordMissing)
        return Msg::WrongPassword;
    return Msg{};
}

} // namespace ombrix
