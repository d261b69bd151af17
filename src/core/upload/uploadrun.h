#pragma once

#include "core/base/error.h"
#include "core/base/messages.h"
#include "core/base/programfolder.h"
#include "core/storage/batchlist.h"
#include "core/storage/runner.h"
#include "core/storage/verdict.h"
#include "core/upload/uploadlist.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

// The upload run: the list recorded in "log/file_sync", then one file after
// another sent with the storage client, each judged on its own command's output,
// its status written back into the list and its record line. The upload page
// drives it and shows what it tells; the run itself knows no widget.
namespace ombrix {

// How far a run has come, as its figures may truthfully say: a file counts as
// done once its result has come (stored, failed, or passed over), and a byte
// once the server has stored it.
struct UploadRunProgress {
    qsizetype filesDone = 0;
    qsizetype files = 0;    // the entries when the run began
    qint64 bytesStored = 0; // of the files it sends, across the client runs in flight
    qint64 bytes = 0;       // the files it sends (those not sent before)
    QString sending;        // a file in flight (the last started), empty when none is
    bool complete() const { return filesDone >= files; }
};

// What the run tells as it goes; every part is optional.
struct UploadRunEvents {
    // Entry `index` is the one the run is at.
    std::function<void(qsizetype index)> reached;
    // A client run starts with entry `number` (from 1) of `count` as its first file.
    std::function<void(qsizetype number, qsizetype count, const QString& name)> fileStarted;
    // The run's figures, each time one of them changed.
    std::function<void(const UploadRunProgress& progress)> progress;
    // Entry `index` has `status` now ("2" sent, "1" failed); an entry sent
    // before is told too, as it is passed over.
    std::function<void(qsizetype index, const QString& status)> statusShown;
    // A text for the status line; a later one replaces an earlier one.
    std::function<void(Msg message)> message;
    // A command line of the client has started (the window keeps it as `command`).
    std::function<void(const CommandLine& line)> commandStarted;
};

class UploadRun : public QObject {
    Q_OBJECT
public:
    // `list` is the page's list, sent in place; `online` is asked before each
    // file and at the end.
    UploadRun(UploadList& list, ProgramFolder folder, QString bucket, std::function<bool()> online,
              QObject* parent = nullptr);
    // Its clients still running are killed with their jobs; their lists go too.
    ~UploadRun() override;

    UploadRunEvents events;

    // Up to `atOnce` files go at once, each client run with its own capture
    // ("log/send1" on) and judged on its own output as it ends, which then
    // goes to "log/send"; with one at a time, the runs append to "log/send"
    // itself. A file the client sends in parts goes alone.
    void setAtOnce(int atOnce) { m_atOnce = std::max(1, atOnce); }
    // Small files (below the client's parts threshold) go together, up to
    // `files` files and `bytes` bytes a run, in one client run with a list
    // ("log/send<n>.list", removed after it); each file's status and record
    // line are written as the client tells its result. The files are spread
    // over the runs at once, so a few files still go one a run. `files` 1 (as
    // made) sends each file in a run of its own.
    void setBatching(int files, qint64 bytes) {
        m_batchFiles = std::max(1, files);
        m_batchBytes = std::max<qint64>(0, bytes);
    }

    enum class End {
        Finished,  // every entry was tried; the closing message was told: "sent" only
                   // when every file is stored
        Cancelled, // stopped before its end; nothing more was told
        Failed,    // a record or capture file could not be read or written: error()
    };

    // The run's first step: the list replaces the record file's content.
    // Throws ombrix::Error naming the file when it is missing or cannot be written.
    void record();
    // Sends the run's files as client jobs and returns at once; the entries
    // are taken in list order, statuses and record lines written one at a
    // time as the runs end. finished() tells the end, always from the event loop.
    void start();
    // Stops the run: every client in flight is asked to stop and no file
    // starts any more; finished(Cancelled) follows once they have ended.
    void cancel();
    bool running() const { return m_running; }
    // The figures as they stand.
    UploadRunProgress progress() const;
    // What kept the files from being recorded, after End::Failed.
    const std::optional<Error>& error() const { return m_error; }

signals:
    void finished(ombrix::UploadRun::End end);

private:
    // What kept files of the run from being stored.
    struct Shortfall {
        bool notStarted = false; // the client could not be started
        bool offline = false;
        bool failed = false; // failed, or no line told how the file went
    };
    // One file of a client run: its entry as it stood when it went.
    struct FlightFile {
        qsizetype index = 0;
        UploadEntry entry;
        bool localEmpty = false;
        bool judged = false;
        qint64 size = 0;
        bool stored = false; // its verdict: sent
    };
    // A client run in flight: one file, or a batch of them with a list.
    struct Flight {
        QList<FlightFile> files;
        BatchReader reader{{}}; // a batch: its lines as they come
        int slot = 0;
        QString listFile;
        QPointer<ClientJob> job;
        qint64 clientDone = 0; // the bytes the client has told stored
        bool batch() const { return !listFile.isEmpty(); }
    };
    // Starts what may start now; ends the run when nothing is left.
    void fill();
    // The entries that go with `first` in one run, taken from the list.
    QList<FlightFile> gather(FlightFile first, bool parts);
    void startFlight(Flight flight);
    void ended(int id, const RunResult& result);
    // A batch's lines as the client writes them: each file judged as its result comes.
    void heard(int id, const QStringList& lines);
    // A file of a batch has its verdict.
    void judgeFile(FlightFile& file, FileVerdict verdict);
    // Entry `index`, sent as `entry` stood, judged on its run's output.
    FileVerdict judge(qsizetype index, const UploadEntry& entry, bool localEmpty,
                      const QStringList& output);
    void tellProgress();
    // Entry `index` takes the verdict: its status shown and its record line rewritten.
    void apply(qsizetype index, const UploadEntry& entry, FileVerdict verdict);
    // The run's closing message: "sent" only when every file is stored.
    void tellEnd();
    // An error of the files: nothing more starts, the run ends once the runs
    // in flight have.
    void fail(const Error& error);
    void endWhenIdle();

    UploadList& m_list;
    ProgramFolder m_folder;
    QString m_bucket;
    std::function<bool()> m_online;
    int m_atOnce = 1;
    int m_batchFiles = 1;
    qint64 m_batchBytes = 0;
    int m_nextFlight = 0;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_ending = false;
    qsizetype m_next = 0;  // the next entry to look at
    qsizetype m_count = 0; // the entries when the run began
    bool m_alone = false;  // a file sent in parts is in flight
    QList<bool> m_slotBusy;
    QHash<int, Flight> m_flights;
    QList<qint64> m_recordAt; // where each entry's record line begins, after record()
    qsizetype m_filesDone = 0;
    qint64 m_bytes = 0;       // of the files the run sends
    qint64 m_storedEnded = 0; // stored by client runs that have ended
    Shortfall m_shortfall;
    std::optional<Error> m_error;
};

// The storage client's command for one entry: "mc cp|mv PATH ombrix/BUCKET",
// appended to "log/send".
CommandLine uploadCommand(const ProgramFolder& folder, const UploadEntry& entry,
                          const QString& bucket, int slot = 0);

// The upload page's line over its bar: "<done> of <files> files done", then the
// file in flight, in the language `ln` and its direction.
QString uploadProgressCaption(int ln, const UploadRunProgress& progress);
// The bar's place in thousandths: by the bytes stored, or by the files when the
// run sends no byte; never the whole before every file's result has come.
int uploadProgressPermille(const UploadRunProgress& progress);

// The status an entry takes from a verdict: "2" sent, "1" failed, else the one it had.
QString statusAfter(FileVerdict verdict, const QString& status);

// A cancel: the list emptied, and with it the record file and the run's capture.
void cancelUploads(UploadList& list, const ProgramFolder& folder);

} // namespace ombrix
