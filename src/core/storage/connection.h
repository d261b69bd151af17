#pragma once

#include "core/base/programfolder.h"
#include "core/storage/commandline.h"

#include <QString>
#include <QStringList>

namespace ombrix {

// The storage endpoint of a server name: "https://" + server + the storage domain.
QString storageEndpoint(const QString& server, const QString& storageDomain);

// "mc alias set ombrix ENDPOINT" into the capture "ombrix". The access name and
// the secret go to the client on standard input, one line each, so the secret
// is never an argument: not in the process list, not in the display text.
CommandLine aliasSetCommand(const ProgramFolder& folder, const QString& endpoint,
                            const QString& access, const QString& secret);

// The catalog message of a failed alias capture: the last of its markers found,
// tested in the order "Unable to initialize" (57), "Access Key" (10),
// "signature we calculated" (58), "Invalid secret key" (58), "Invalid URL" (12);
// 0 when none is there.
int aliasFailureMessage(const QStringList& capture);

// The catalog message for missing connection input, naming the first of server
// name (12), user name (10) and password (58) that is missing; 0 when none is.
int missingInputMessage(bool serverMissing, bool userMissing, bool passwordMissing);

// The connected state stored in [1] "done": a value that is not a whole number counts as 0.
int connectedFromDone(const QString& done);

} // namespace ombrix
