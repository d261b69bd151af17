/*
 * Connects an account through a chain of client jobs, each started from the callback of the one
 * before, and disconnects it again. A step that fails ends the chain with notConnected; only the
 * last step emits connected. The job pointer is shared by all the steps and is what makes a second
 * start be refused.
 */
#include "core/storage/accountconnect.h"

#include "core/base/textfile.h"
#include "core/storage/account.h"
#include "core/storage/commands.h"
#include "core/storage/connection.h"
#include "core/storage/launcher.h"
#include "core/storage/runner.h"
#include "core/storage/verdict.h"

namespace ombrix {

AccountConnect::AccountConnect(ProgramFolder folder, QString storageDomain, Launcher& launcher,
                               QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_storageDomain(std::move(storageDomain)),
      m_launcher(launcher) {}

void AccountConnect::run(const CommandLine& line, std::function<void(const RunResult&)> then) {
    if (commandShown)
        commandShown(line);
    m_job = startClientJob(line, this, [this, then = std::move(then)](const RunResult& result) {
        // Cleared before the callback, which may start the next job and store it here; clearing
        // afterwards would lose that job and make busy() false too early.
        m_job = nullptr;
        then(result);
    });
}

bool AccountConnect::start(const QString& server, const QString& username,
                           const QString& password) {
    if (busy())
        return false;
    // Kept in a member because the bucket is needed only two jobs later, for the expiry listing.
    m_bucket = bucketName(username);
    const CommandLine set = mc::aliasSet(m_folder, storageEndpoint(server, m_storageDomain),
                                         accessName(username), password);
    run(mc::aliasRemove(m_folder), [this, set](const RunResult& removed) {
        // Only the run's own result counts here; client error lines in the removal's output do not
        // stop the connect.
        if (!removed) {
            emit notConnected(Msg{});
            return;
        }
        run(set, [this](const RunResult& result) { aliasSet(result); });
    });
    return true;
}

void AccountConnect::aliasSet(const RunResult& set) {
    if (!set) {
        emit notConnected(Msg{});
        return;
    }
    if (hasClientError(set.output)) {
        emit notConnected(aliasFailureMessage(set.output));
        return;
    }
    // Neither an error nor a success: nothing changes, nothing is said.
    if (!containsMarker(set.output, QStringLiteral("successfully"))) {
        emit notConnected(Msg{});
        return;
    }
    run(mc::expiryList(m_folder, m_bucket), [this](const RunResult& expiry) {
        if (!expiry) {
            emit notConnected(Msg::ConnectFailed);
            return;
        }
        // A client error in this listing does not undo the connect: days becomes "-1" and
        // connected is still emitted.
        const QString days = expiryDaysFromCapture(expiry.output);
        m_launcher.writeCapture(mc::accountCapture(m_folder), QStringLiteral("Done"));
        emit connected(days);
    });
}

void disconnectAccount(Launcher& launcher, const ProgramFolder& folder) {
    launcher.runDetached(mc::aliasRemove(folder));
    launcher.writeCapture(mc::accountCapture(folder), QStringLiteral("Disconnect"));
}

} // namespace ombrix
