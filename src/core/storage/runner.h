#pragma once

#include "core/base/error.h"
#include "core/storage/commandline.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace ombrix {

// What one run of a program gave back: whether it started, and the lines that
// this run wrote to its capture file. Only the run's own lines: in a capture
// that is appended to, what earlier runs wrote is left out, so a run is judged
// on its own output alone.
struct RunResult {
    bool started = false;
    QStringList output;   // the capture's lines from this run (empty without a capture)
    bool stopped = false; // a job's cancel() asked the client to stop
    // Set when the capture could not be read after the run: it names the file
    // (the job's output is then empty).
    std::optional<Error> error;

    explicit operator bool() const noexcept { return started; }
};

// Runs `command` and waits, without a time limit, until it has ended. Standard
// output and error go together into the capture file, emptied first or appended
// to. Not started when the program could not be started (a relative program
// path counts as that: nothing is looked up in PATH); started once it has ended,
// whatever its exit code: the output tells how it went.
//
// A capture file deleted by hand is made again, the user's alone; one that
// cannot be made (its folder gone, something else in its place) is an error
// (ombrix::Error naming the file).
//
// Safe to call from any thread; nothing is shared between calls. It waits: the
// window thread never calls it, it starts a ClientJob instead.
RunResult ExecuteAndWaitForCompletion(const CommandLine& command);

// The environment value naming the file into which the storage client appends
// "<bytes done> <bytes total>" lines while it copies or moves a file.
inline constexpr char kProgressVariable[] = "OMBRIX_MC_PROGRESS";

// What the caller of a waiting run wants to hear or ask while it waits (on a
// thread of its own: the window thread runs ClientJobs). Every part is optional.
struct RunWatch {
    // The client's last report of bytes done and total, each time it changed.
    // Asking for it gives the client a progress file of its own, made for the
    // run in the private runtime folder and removed after it.
    std::function<void(qint64 done, qint64 total)> progress;
    // Asked while the client runs; once true, the client is asked to stop
    // (SIGTERM) and the run waits for it to end (it is killed when it has not
    // ended kStopGraceMs later).
    std::function<bool()> stopRequested;
};

inline constexpr int kStopGraceMs = 30000;

// As above, with `watch` served while the command runs. The capture holds the
// client's output exactly as without a watch.
RunResult ExecuteAndWaitForCompletion(const CommandLine& command, const RunWatch& watch);

class ProgressFile;

// How often the client's progress file is read while it runs.
inline constexpr int kProgressPollMs = 30;

// One run of a program as a job of the thread that makes it: start() returns at
// once and the thread's event loop carries the rest; nothing waits. The job
// says what happens through its signals: started() once the program runs,
// progress() with the client's bytes done and total each time they change
// (when asked for), finished() once it has ended or could not start, with the
// lines it wrote to its capture, as ExecuteAndWaitForCompletion hands them back.
// Several jobs may run at once; each must have a capture of its own.
class ClientJob : public QObject {
    Q_OBJECT
public:
    explicit ClientJob(CommandLine command, QObject* parent = nullptr);
    // A job still running has its program ended (killed) with it: a closed
    // window leaves no client behind.
    ~ClientJob() override;

    const CommandLine& command() const { return m_command; }
    // The client's bytes done and total reach progress(): it gets a progress
    // file of its own for the run (named by OMBRIX_MC_PROGRESS), removed after.
    void setReportsProgress(bool reports) { m_wantsProgress = reports; }
    // The lines the program writes to its capture reach outputArrived() as they
    // come, whole lines only, read every kProgressPollMs; finished() still
    // hands back all of them.
    void setReportsOutput(bool reports) { m_wantsOutput = reports; }

    // Starts the program; returns at once. A program that cannot start (a
    // relative or missing path, not executable) is told by finished() with
    // `started` false, from the event loop, never from inside start(). A capture
    // deleted by hand is made again; throws ombrix::Error naming one that
    // cannot be made. Starts once only.
    void start();
    // Asks the program to stop (SIGTERM); it is killed when it has not ended
    // kStopGraceMs later. finished() follows once it has ended, its result
    // marked `stopped`. Does nothing once the job has finished.
    void cancel();

    // Ends the program at once (SIGKILL), without asking; finished() follows
    // once it has gone (at once for one still starting), marked `stopped`.
    // Does nothing once the job has finished.
    void kill();

    bool isRunning() const { return m_state == State::Starting || m_state == State::Running; }
    bool isFinished() const { return m_state == State::Finished; }
    bool isCancelled() const { return m_cancelled; }
    // The program's process while it runs, else 0.
    qint64 processId() const;

signals:
    void started();
    void progress(qint64 done, qint64 total);
    // The next whole lines of the capture, in order, each told once.
    void outputArrived(const QStringList& lines);
    void finished(const ombrix::RunResult& result);

private:
    enum class State { Idle, Starting, Running, Finished };
    void onStarted();
    void onEnded();
    void finish(RunResult result);
    void pollProgress();
    void pollOutput();

    CommandLine m_command;
    State m_state = State::Idle;
    bool m_wantsProgress = false;
    bool m_wantsOutput = false;
    bool m_cancelled = false;
    bool m_stopSent = false;
    QProcess* m_process = nullptr;
    std::unique_ptr<ProgressFile> m_progress;
    qint64 m_captureOffset = -1; // where its own output begins in an appended capture
    qint64 m_outputRead = -1;    // how far outputArrived() has told the capture
    QTimer m_poll;               // reads the progress file while the program runs
    QTimer m_grace;              // kills a program that does not stop when asked
};

// How long a closing program waits for its clients, once asked to stop,
// before it kills those still running.
inline constexpr int kEndingGraceMs = 10000;

// The program is ending: every job under `root` (its descendants) that runs is
// asked to stop, and so is each one an owner starts meanwhile (its next step);
// their owners hear their finished() as ever. `ended` runs from the event loop
// once no job under `root` runs any more. Those still running `grace` after
// the first stop are killed, and `ended` runs at the latest a moment after
// that. Nothing waits meanwhile: the thread goes on with its event loop.
void endClientJobs(QObject* root, std::chrono::milliseconds grace, std::function<void()> ended);

// A job for `line` owned by `owner`, started: `ended` hears its result on the
// owner's thread, after which the job goes by itself; with `progress`, the
// client's reports reach it, and with `output`, its capture's lines as they
// come (outputArrived). Nothing is left behind when start() throws (a missing
// capture): the error goes on to the caller.
ClientJob* startClientJob(const CommandLine& line, QObject* owner,
                          std::function<void(const RunResult&)> ended,
                          std::function<void(qint64 done, qint64 total)> progress = {},
                          std::function<void(const QStringList& lines)> output = {});

} // namespace ombrix
