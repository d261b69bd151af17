#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ombrix::testsupport {

// Starts `node arguments...` (the first argument is the script) in `process`
// and waits at most `timeoutMs` for the one line "PORT <n>" the local servers
// print once they listen. Returns the error text (empty on success; the
// process is killed then) and sets `port`. `name` names the server in errors.
QString startNodeServer(QProcess& process, const QStringList& arguments, const QString& name,
                        int timeoutMs, quint16& port);

} // namespace ombrix::testsupport
