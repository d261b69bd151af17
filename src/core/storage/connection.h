#pragma once

#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/storage/commandline.h"

#include <QString>
#include <QStringList>

namespace ombrix {

// The storage endpoint of a server name: "https://" + server + the storage domain.
QString storageEndpoint(const QString& server, const QString& storageDomain);

// The catalog message of a failed alias capture: the last of its markers found,
// tested in the order "Unable to initialize" (57), "Access Key" (10),
// "signature we calculated" (58), "Invalid secret key" (58), "Invalid URL" (12);
// Msg{} (0) when none is there.
Msg aliasFailureMessage(const QStringList& capture);

// The catalog message for missing connection input, naming the first of server
// name (12), user name (10) and password (58) that is missing; Msg{} (0) when none is.
Msg missingInputMessage(bool serverMissing, bool userMissing, bool passwordMissing);

} // namespace ombrix
