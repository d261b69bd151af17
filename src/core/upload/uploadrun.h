#pragma once

#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/storage/runner.h"
#include "core/storage/verdict.h"
#include "core/upload/uploadlist.h"

#include <QString>
#include <functional>

// The upload run: the list recorded in "log/file_sync", then one file after
// another sent with the storage client, each judged on its own command's output,
// its status written back into the list and its record line. The upload page
// drives it and shows what it tells; the run itself knows no widget.
namespace ombrix {

// How a run of the storage client is made: the window's run, which keeps the
// window alive while it waits, or the plain runner.
using ClientRun = std::function<RunResult(const CommandLine& line, const RunWatch& watch)>;

// How several runs of the storage client at once are made: the window's
// ExecuteSeveral, which keeps the window alive while it waits, or the plain one.
using SeveralClientRuns =
    std::function<void(int atOnce, const std::function<std::optional<SeveralRun>()>& next,
                       const std::function<void(qsizetype id, const RunResult& result)>& ended,
                       const RunWatch& watch)>;

// What the run tells as it goes; every part is optional.
struct UploadRunEvents {
    // Entry `index` is the one the run is at.
    std::function<void(qsizetype index)> reached;
    // Its file goes to the client now: file `number` (from 1) of `count`. With
    // several runs at once, the progress that follows is the last started file's.
    std::function<void(qsizetype number, qsizetype count, const QString& name)> fileStarted;
    // The client's bytes done and total for that file.
    std::function<void(qint64 done, qint64 total)> fileProgress;
    // Entry `index` has `status` now ("2" sent, "1" failed); an entry sent
    // before is told too, as it is passed over.
    std::function<void(qsizetype index, const QString& status)> statusShown;
    // A text for the status line; a later one replaces an earlier one.
    std::function<void(Msg message)> message;
    // After each client run, before the file is judged: what waited for the run
    // (a page switch, a queued call) acts here.
    std::function<void()> betweenFiles;
};

class UploadRun {
public:
    // `list` is the page's list, sent in place; `online` is asked before each
    // file and at the end; `cancelled` is asked before each file and while the
    // client runs (once true, the client is asked to stop).
    UploadRun(UploadList& list, ProgramFolder folder, QString bucket, ClientRun run,
              std::function<bool()> online, std::function<bool()> cancelled);

    UploadRunEvents events;

    // Up to `atOnce` files go at once through `several`, each run with its own
    // capture ("log/send1" on) and judged on its own output as it ends, which
    // then goes to "log/send"; statuses and record lines
    // are written one at a time, on the run's thread. A file the client sends in
    // parts goes alone. Without this (or with 1), one file after another.
    void runSeveral(int atOnce, SeveralClientRuns several) {
        m_atOnce = atOnce;
        m_several = std::move(several);
    }

    enum class End {
        Finished,  // every entry was tried; the closing message was told: "sent" only
                   // when every file is stored
        Cancelled, // stopped before its end; nothing more was told
    };

    // The run's first step: the list replaces the record file's content.
    // Throws ombrix::Error naming the file when it is missing or cannot be written.
    void record();
    // The run's files, one after another. Throws ombrix::Error naming a record
    // or capture file that cannot be read or written.
    End send();

private:
    // What kept files of the run from being stored.
    struct Shortfall {
        bool notStarted = false; // the client could not be started
        bool offline = false;
        bool failed = false; // failed, or no line told how the file went
    };
    // Sends entry `index`; false when the run was cancelled meanwhile.
    bool sendEntry(qsizetype index, qsizetype count, Shortfall& shortfall);
    // The run with several files at once.
    End sendSeveral();
    // Entry `index`, sent as `entry` stood, judged on its run's output.
    void judge(qsizetype index, const UploadEntry& entry, bool localEmpty,
               const QStringList& output, Shortfall& shortfall);
    // The run's closing message: "sent" only when every file is stored.
    void tellEnd(Shortfall& shortfall);

    UploadList& m_list;
    ProgramFolder m_folder;
    QString m_bucket;
    ClientRun m_run;
    std::function<bool()> m_online;
    std::function<bool()> m_cancelled;
    int m_atOnce = 1;
    SeveralClientRuns m_several;
};

// The storage client's command for one entry: "mc cp|mv PATH ombrix/BUCKET",
// appended to "log/send".
CommandLine uploadCommand(const ProgramFolder& folder, const UploadEntry& entry,
                          const QString& bucket, int slot = 0);

// The status an entry takes from a verdict: "2" sent, "1" failed, else the one it had.
QString statusAfter(FileVerdict verdict, const QString& status);

// A cancel: the list emptied, and with it the record file and the run's capture.
void cancelUploads(UploadList& list, const ProgramFolder& folder);

} // namespace ombrix
