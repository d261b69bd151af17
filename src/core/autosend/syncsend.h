#pragma once

#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/storage/runner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

// The send of one sync record, as an upload worker makes it: it works on its own
// copies and files only and touches no list or widget.
namespace ombrix {

struct SyncSendJob {
    qsizetype index = 0; // the record's place in the sync list
    SyncRecord record;   // a copy, taken when the worker started
    ProgramFolder folder{QString()};
    QString bucket;
    int slot = 0; // its capture among the workers sending at once
};

struct SyncSendResult {
    std::optional<QString> newStatus;   // the record's status after the attempt, when it changed
    std::optional<Msg> message;         // the status text `payam`; none after a failure of our own
    std::optional<FileState> sentState; // the file as it stood when it was sent, when it was
    bool unreadable = false; // the file cannot be read (its rights, its folder's): not tried
};

// The send of one record's file to "ombrix/<bucket><folder><name>" as a client
// job of the thread that makes it: start() returns at once, the event loop
// carries the run, and finished() tells the outcome, judged on the command's
// own output in "log/file_dirsync". The new status is only handed back: the
// journal and then the record's line in "log/sync" are written by the sender,
// so "log/sync" never says sent before the journal knows the file is stored.
// A sent record is passed over (43); no internet gives 29 and sends nothing; a
// client that cannot be started gives its own message; an output that does not
// tell how the file went leaves the record as it was and says that some files
// failed. A failure of the files (a capture that cannot be made) ends the
// attempt quietly.
// finished() always comes from the event loop, never from inside start().
class SyncSend : public QObject {
    Q_OBJECT
public:
    SyncSend(SyncSendJob job, bool online, QObject* parent = nullptr);

    const SyncSendJob& job() const { return m_job; }
    qsizetype couns() const { return m_job.index; }
    // Starts the send once; the client's bytes done and total reach progress().
    void start();
    // The send is under way: its client runs.
    bool isRunning() const { return m_client != nullptr; }
    // The program is ending: blocks until the client has ended and finished()
    // has been told (ClientJob::waitForEnd), so the outcome is still kept.
    void finishNow();

signals:
    void progress(qint64 done, qint64 total);
    void finished(qsizetype couns, const ombrix::SyncSendResult& result);

private:
    void judge(const RunResult& run);
    void finishLater(SyncSendResult result);

    SyncSendJob m_job;
    bool m_online;
    bool m_started = false;
    bool m_localEmpty = false;
    std::optional<FileState> m_before;
    QPointer<ClientJob> m_client;
};

} // namespace ombrix
