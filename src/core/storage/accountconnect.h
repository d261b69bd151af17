#pragma once

#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/storage/commandline.h"
#include "core/storage/runner.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace ombrix {

class Launcher;

// The connect of the connection page, its client runs one after another as
// jobs: the alias removed, the alias set for the account, then the bucket's
// expiry rule read. The page starts it and hears how it ended.
class AccountConnect : public QObject {
    Q_OBJECT
public:
    AccountConnect(ProgramFolder folder, QString storageDomain, Launcher& launcher,
                   QObject* parent = nullptr);

    // Hears each command line as it starts (the window keeps it as `command`).
    std::function<void(const CommandLine&)> commandShown;

    bool busy() const { return m_job != nullptr; }

    // Connects the account of `server`, `username` and `password` (its access
    // name is "0" and the username, its bucket the username and "main").
    // False (nothing starts) while a connect is under way. Throws ombrix::Error
    // naming a capture file that does not exist.
    bool start(const QString& server, const QString& username, const QString& password);

signals:
    // The alias is defined and the expiry rule was read: `expiryDays` is what
    // [6] day stores ("-1" when the rule could not be read). "Done" is in the
    // account capture already.
    void connected(const QString& expiryDays);
    // The connect did not come about; `message` is the one to show, Msg{} for
    // none (the client could not start for the alias, or told nothing).
    void notConnected(ombrix::Msg message);

private:
    void run(const CommandLine& line, std::function<void(const RunResult&)> then);
    void aliasSet(const RunResult& set);

    ProgramFolder m_folder;
    QString m_storageDomain;
    Launcher& m_launcher;
    QString m_bucket;
    QPointer<ClientJob> m_job;
};

// The disconnect's client work: the alias removed (not waited for) and
// "Disconnect" written into the account capture.
void disconnectAccount(Launcher& launcher, const ProgramFolder& folder);

} // namespace ombrix
