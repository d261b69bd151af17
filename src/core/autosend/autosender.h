#pragma once

#include "core/autosend/journalrebuild.h"
#include "core/autosend/sendjournal.h"
#include "core/autosend/synclist.h"
#include "core/autosend/syncsend.h"
#include "core/autosend/treewatcher.h"
#include "core/base/awayread.h"
#include "core/base/error.h"
#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/base/settings.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <functional>

// The automatic sending: the sync list and its record file "log/sync", the
// journal of what was sent (which decides what is new), what the two timers
// decide (a change-detection pass every 15 s, a worker started every 5 s), and
// the hand-over of records to upload workers, several small files to one
// client run, and of each file's status back as it comes. A pass never waits
// for the runs in flight, nor they for a pass. The page shows what it tells;
// it knows no widget.
namespace ombrix {

// The automatic sending's two timers, which belong to the window.
class SendTimers {
public:
    virtual ~SendTimers() = default;
    // Timer_modify: the change-detection pass.
    virtual void startModify() = 0;
    virtual void stopModify() = 0;
    virtual bool modifyActive() const = 0;
    // Timer_sync: the next worker.
    virtual void startSync() = 0;
    virtual void stopSync() = 0;
    virtual bool syncActive() const = 0;
};

// What the sender tells as it goes; every part is optional.
struct AutoSendEvents {
    // Records were appended to the list, from index `before` on.
    std::function<void(qsizetype before)> appended;
    // Record `index` has a new status.
    std::function<void(qsizetype index)> statusChanged;
    // A scan left out `skipped` files whose names hold a line break.
    std::function<void(int skipped)> skippedLineBreaks;
    // A file whose name is not text cannot be sent; told once per name.
    std::function<void(const QString& name)> unsendable;
    // A file that gets no record (its name not text, or its path holding a
    // line break) is at the end of unlisted(), from index `before` on.
    std::function<void(qsizetype before)> unlistedAppended;
    // A folder of the tree cannot be read ("/a/b/"): its files are not sent;
    // told once per folder.
    std::function<void(const QString& folder)> unreadableFolder;
    // A listed file was gone at its turn ("/a/b.txt"); its record is not tried again.
    std::function<void(const QString& name)> gone;
    // A listed file cannot be read ("/a/b.txt"): it waits, and goes once it
    // can be read; told once.
    std::function<void(const QString& name)> unreadableFile;
    // A worker is about to send the record's file (the first of its run's).
    std::function<void(const SyncRecord& record)> workerStarting;
    // Sending was stopped: every client run in flight is to be asked to stop.
    std::function<void()> stopRuns;
    // The status text changed.
    std::function<void(Msg message)> message;
    // A worker's client run has ended, its outcomes in the list and its file,
    // before the next runs start.
    std::function<void(bool running)> workerSettled;
    // A file of the program could not be written (a full disk): nothing of the
    // pass was kept, and the next pass tries again.
    std::function<void(const Error& error)> writeFailed;
    // A notice that stays until the user has seen it: the journal could not be
    // opened, or was damaged and made new (`text` is the message's %1).
    std::function<void(Msg message, const QString& text)> notice;
    // The watched folder went away or came back (told on each change only).
    std::function<void(bool reachable)> folderReach;
};

class AutoSender {
public:
    // `settings` gives the program's settings as they stand when asked (they are
    // read once the program has started); `launch` hands a record to an upload
    // worker, whose outcome comes back through workerFinished() on the sender's thread.
    AutoSender(std::function<Settings&()> settings, ProgramFolder folder, SendTimers& timers,
               std::function<QDateTime()> now, std::function<void(SyncSendJob)> launch);

    AutoSendEvents events;

    const SyncList& list() const { return m_list; }
    // The files of the tree that cannot be sent and so have no record, each
    // once, as shown ("/a/b\uFFFD.txt", "/a/b\nc.txt"); made anew by a folder choice.
    const QStringList& unlisted() const { return m_unlisted; }
    QString watchedFolder() const { return m_settings().watchedFolder(); }
    // The sending is on and can go: on in the settings, and its list was read.
    bool running() const { return !m_unreadable && m_settings().syncOn(); }

    // InsideProgram: the folder lies in the program folder, whose own writes
    // would come back as changes and from where nothing is sent; it is refused.
    enum class FolderState { None, Unreachable, Reachable, InsideProgram };
    struct FolderCheck {
        FolderState state = FolderState::None;
        qint64 size = 0; // bytes under the folder, when reachable
    };
    // Start-up: the stored watched folder. None chosen, or one inside the
    // program folder, resets the sending; an unreachable one keeps its records
    // and running state (it is looked for).
    FolderCheck checkFolder();
    enum class LoadState { Loaded, Empty, Unreadable };
    struct Load {
        LoadState state = LoadState::Loaded;
        int unread = 0; // lines left out: they stay in "log/sync" as they are
    };
    // Start-up, the folder reachable: the list from "log/sync" and the stored
    // running state restored, also for an empty list. A missing "log/sync" is
    // created empty; a file that cannot be read stops the sending for this
    // session, keeping the stored running state. A journal lost is rebuilt
    // from the list before this returns.
    Load loadRecords();
    // The same, a long "log/sync" read away from the window, and a lost journal
    // rebuilt away from it beside a long list: `done` gets the load once the
    // list and the journal are in (at once, before this returns, for short
    // ones). Until then nothing is looked for, sent or chosen, and nothing is
    // written to "log/sync": files that appear meanwhile are found by the
    // first pass after.
    void loadRecords(std::function<void(Load)> done);
    // The list is being read, or the lost journal rebuilt from a long one.
    bool loading() const { return m_loading; }
    // Everything back to nothing chosen and stopped.
    void reset();

    // A folder may be chosen: the sending is stopped and no worker is sending.
    bool canChooseFolder() const;
    struct Choice {
        qint64 size = 0;            // bytes under the folder
        bool tooLarge = false;      // over the allowed volume: nothing was changed
        bool insideProgram = false; // in the program folder: refused, nothing was changed
        int skippedLineBreak = 0;
    };
    // The folder scanned; when it is within the allowed volume, its files
    // become the list and "log/sync", the folder and the scan date are stored.
    // A missing "log/sync" is created. Throws ombrix::Error naming it when it
    // cannot be written.
    Choice chooseFolder(const QString& folder);

    // Start: false when no folder is chosen or the list could not be read. An
    // empty list starts: files are sent as they appear.
    bool start();
    void stop();

    // Timer_modify's pass: what the system's events named, and the whole tree
    // where events were lost, watches are missing or a slow interval has passed.
    void modifyPass();
    // A pass soon after the system named a closed file, while sending is on.
    void quickPass();
    // Timer_sync's tick: starts the next workers when they may start.
    void syncTick();
    // The outcome of record `couns` of a run in flight, as soon as it is
    // known: into the journal, "log/sync" and the list.
    void fileFinished(qsizetype couns, const SyncSendResult& result);
    // Client run `run` has ended (UpdateUI); its records without an outcome
    // stay as they were, and the next workers start at once when records wait
    // before the end of the list.
    void runFinished(int run);
    // A run of one record: its outcome, and its end.
    void workerFinished(qsizetype couns, const SyncSendResult& result);
    // The system's events of the watched tree.
    TreeWatcher& watcher() { return m_watcher; }
    // The program is closing: a worker's outcome only goes into the list.
    void setClosing() { m_closing = true; }

    // The program's flags.
    int start_sync = 0; // the next Timer_sync tick may start a worker
    int check_sync = 0; // Timer_modify makes a pass
    int Threads = 0;    // the client runs sending now (up to the client runs at once)

private:
    // Starts workers from the cursor's record on, up to the client runs at
    // once, passing over sent records up to the end of the list; small files
    // go several to a run (up to [10] batch files and kBatchBytes, spread over
    // the runs free). The cursor stays after the last record handed out. False
    // when none started; when none is sending either, the lap is over and the
    // cursor back at the first.
    bool startWorker();
    // The next record to hand out from the cursor on, passing over those
    // stored already and those waiting for their next attempt.
    std::optional<qsizetype> nextToSend();
    // Record `index`'s status `status` in "log/sync" (its own line) and the list.
    void writeStatus(qsizetype index, const QString& status);
    // Record `index` is no longer in flight.
    void release(qsizetype index);
    // A worker's outcome into the journal, then into "log/sync" and the list.
    void settleStatus(qsizetype couns, const SyncSendResult& result);
    // Record `index` is stored already as its file stands: it becomes sent.
    bool alreadySent(qsizetype index);
    // The journal open, rebuilt from the list when it was lost: at once, away
    // from the window when the list is long (then false until it is in, and
    // what waited for it runs then), or not at all (a new folder's). False
    // (said once) when it cannot be opened.
    enum class Rebuild { AwayWhenLong, AtOnce, None };
    bool openJournal(Rebuild rebuild = Rebuild::AwayWhenLong);
    // The journal's file opened, what was found told; `created`: made new.
    bool openJournalFile(bool* created = nullptr);
    void rebuildArrived();
    void dropRebuild();
    AwayRebuild m_rebuild;
    // What waits for the rebuild: the end of the load.
    std::function<void()> m_afterRebuild;
    // Files stored while the rebuild ran, written into the journal after it.
    struct HeldMark {
        QString relative;
        FileState state;
        qint64 sentAt = 0;
    };
    QList<HeldMark> m_heldMarks;
    static QString relativePath(const SyncRecord& record);
    // Finds new and changed files and sends them at once.
    void lookForChanges(const QString& folder, bool timerPass);
    WalkScope scopeOfPass(const QString& folder, const WalkFilter& filter, bool timerPass);

    // The whole tree is walked at least this often, in case an event never came.
    static constexpr qint64 kWholeWalkIntervalMs = 10 * 60 * 1000;
    // A file changed this recently, and not closed, may still be being written.
    static constexpr qint64 kSettleMs = 2000;
    // A file the system saw written and not closed waits for its close, unless
    // untouched this long (a writer that keeps a finished file open).
    static constexpr qint64 kOpenWriterMs = 60 * 1000;
    // A tool's temporary name waits this long for its rename.
    static constexpr qint64 kTemporaryMs = 10 * 60 * 1000;
    // `firstLineAt`: where the first one's line begins in "log/sync" (-1 not known).
    void appendRecords(QList<SyncRecord> records, qint64 firstLineAt);
    // New records at the end of "log/sync"; where the first one's line begins.
    qint64 appendToRecordFile(const QList<SyncRecord>& records) const;
    void tellMessage(Msg message);
    // Whether the watched folder is reachable now; a change is told.
    bool checkReach();

    std::function<Settings&()> m_settings;
    ProgramFolder m_folder;
    SendTimers& m_timers;
    std::function<QDateTime()> m_now;
    std::function<void(SyncSendJob)> m_launch;
    SyncList m_list;
    SendJournal m_journal;
    bool m_journalTold = false;
    TreeWatcher m_watcher;
    QTimer m_quick; // the pass soon after an event
    qint64 m_lastWholeWalk = 0;
    bool m_limitTold = false;
    QSet<QString> m_unsettled; // folders with files still being written
    // What a pass looked at and could not keep (a full disk): looked at again
    // at every pass until its records are in "log/sync".
    WalkScope m_notKept = TreeWatcher::noEvents();
    QHash<QString, qint64> m_writing; // files written and not closed, since when (ms)
    // A file that failed waits before it is tried again, longer after each
    // failure (an unreadable file, a server that refuses it), unless it
    // changes (its rights given back): when it may go next, how long it waited
    // last (ms), and the file as it stood then.
    struct Retry {
        qint64 at = 0;
        qint64 delay = 0;
        std::optional<FileState> state;
    };
    QHash<QString, Retry> m_retry;
    static constexpr qint64 kFirstRetryMs = 8000;
    static constexpr qint64 kLongestRetryMs = 10 * 60 * 1000;
    bool waitsForRetry(qsizetype index) const;
    // Those files as they stood, and since when (ms since the epoch).
    QHash<QString, std::pair<FileState, qint64>> m_seen;
    QSet<QString> m_toldUnsendable; // names told already
    QStringList m_unlisted;
    // `lineBroken`: their paths hold a line break (the count says so); else their names are not
    // text. The number of names not told before.
    qsizetype tellUnsendable(const QStringList& names, bool lineBroken = false);
    QSet<QString> m_toldUnreadable;      // folders told already
    QSet<QString> m_toldUnreadableFiles; // files told already, until they are sent
    void tellUnreadable(const QStringList& folders);
    bool m_closing = false;
    bool m_away = false; // the watched folder was last found unreachable
    struct Run {
        int slot = 0;             // its capture
        QList<qsizetype> records; // those still without an outcome
    };
    QHash<int, Run> m_runs; // the client runs in flight
    int m_nextRun = 0;
    QList<bool> m_slotBusy;         // the runs' captures in use
    QHash<qsizetype, int> m_runOf;  // the run of each record being sent
    QHash<QString, int> m_inFlight; // the files being sent (relative paths), how many records
    int m_alone = -1;               // the run of a file sent in parts, alone
    bool m_unreadable = false;      // "log/sync" could not be read at start-up
    // "log/sync" as read, on whatever thread read it.
    struct ReadRecords {
        SyncList list;
        int unread = 0;
        bool failed = false;
    };
    static ReadRecords readRecords(const QString& file);
    // Nothing goes on while the list is read; then what the load restores,
    // and `done` told.
    void beginLoad();
    void finishLoad(ReadRecords read, Rebuild rebuild, std::function<void(Load)> done);
    // The sending as the settings have it, after a load or a rebuild.
    void resume();
    AwayRead<ReadRecords> m_reading;
    bool m_loading = false;
};

} // namespace ombrix
