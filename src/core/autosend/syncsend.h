#pragma once

#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/storage/batchlist.h"
#include "core/storage/runner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

// The send of sync records, as an upload worker makes it: one client run for
// one file, or for several small ones with a list; it works on its own copies
// and files only and touches no list or widget.
namespace ombrix {

struct SyncSendFile {
    qsizetype index = 0; // the record's place in the sync list
    SyncRecord record;   // a copy, taken when the worker started
};

struct SyncSendJob {
    QList<SyncSendFile> files; // one, or several that go in one client run
    ProgramFolder folder{QString()};
    QString bucket;
    int slot = 0; // its capture among the client runs at once
    int run = 0;  // the sender's number for this client run
};

struct SyncSendResult {
    std::optional<QString> newStatus;   // the record's status after the attempt, when it changed
    std::optional<Msg> message;         // the status text `payam`; none after a failure of our own
    std::optional<FileState> sentState; // the file as it stood when it was sent, when it was
    bool unreadable = false; // the file cannot be read (its rights, its folder's): not tried
};

// The send of a job's files to "ombrix/<bucket><folder><name>" as a client
// job of the thread that makes it: start() returns at once, the event loop
// carries the run, and fileFinished() tells each file's outcome as the
// client's lines tell it, judged on the lines that name the file in the run's
// own output ("log/file_dirsync", a slot's own from the second on); then
// finished() tells that the run has ended. The new statuses are only handed
// back: the journal and then the record's line in "log/sync" are written by
// the sender, so "log/sync" never says sent before the journal knows the file
// is stored. A sent record is passed over (43); no internet gives 29 and sends
// nothing; a client that cannot be started gives its own message; a file
// whose output does not tell how it went is left as it was and the text says
// that some files failed. A file changed while it was sent is not stored as
// it stands: it stays as it was and goes again. A failure of the files (a
// capture that cannot be made) ends the attempt quietly. A file whose bytes
// the system refuses is marked failed and unreadable without a client run. A client stopped (by
// cancel() or the program ending) before it told a file stored leaves that record as it was.
// Nothing is told from inside start().
class SyncSend : public QObject {
    Q_OBJECT
public:
    SyncSend(SyncSendJob job, bool online, QObject* parent = nullptr);
    // A run still going is killed with its job; its list goes too.
    ~SyncSend() override;

    const SyncSendJob& job() const { return m_job; }
    // Starts the send once; the client's bytes done and total reach progress().
    void start();
    // The send is under way: its client runs.
    bool isRunning() const { return m_client != nullptr; }
    // Asks the client to stop: the files it tells as stored are sent, every
    // other file stays as it was (a stop is no failure of the file).
    void cancel();

signals:
    void progress(qint64 done, qint64 total);
    // Record `couns` of the job has its outcome; told once per file at most.
    void fileFinished(qsizetype couns, const ombrix::SyncSendResult& result);
    // The run has ended: every outcome it had was told before.
    void finished(int run);

private:
    struct Sending {
        qsizetype place = 0; // in the job's files
        std::optional<FileState> before;
    };
    void ended(const RunResult& run);
    // File `p` of those sent takes `verdict`.
    void judge(qsizetype p, FileVerdict verdict);
    void tellFile(qsizetype place, const SyncSendResult& result);
    // The outcomes known before any client runs, and the end, from the event loop.
    void finishLater(QList<std::pair<qsizetype, SyncSendResult>> results);

    SyncSendJob m_job;
    bool m_online;
    bool m_started = false;
    bool m_cancelled = false;
    QList<Sending> m_sending;
    BatchReader m_reader{{}};
    QString m_listFile;
    QPointer<ClientJob> m_client;
};

} // namespace ombrix
