#include "core/storage/runner.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace ombrix {

namespace {

constexpr QLatin1StringView kProgressPrefix{"ombrix-progress-"};

// Progress files live in the user's private runtime folder (0700), never in
// the shared temporary folder.
QString progressFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    return folder;
}

// A killed program leaves its run's progress file behind; each is named after
// the program's process, and one whose process is gone is removed when the
// next program makes its first run.
void removeStaleProgressFiles(const QString& folder) {
    const QStringList names = QDir(folder).entryList({kProgressPrefix + u'*'}, QDir::Files);
    for (const QString& name : names) {
        bool number = false;
        const qint64 pid = name.mid(kProgressPrefix.size()).section(u'-', 0, 0).toLongLong(&number);
        if (number && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            QFile::remove(QDir(folder).filePath(name));
    }
}

} // namespace

// The client's progress file: complete lines are read as they come, the last
// one counts.
class ProgressFile {
public:
    bool create() {
        // Found, and cleared of what killed programs left, once per program.
        static const QString folder = [] {
            QString found = progressFolder();
            if (!found.isEmpty())
                removeStaleProgressFiles(found);
            return found;
        }();
        if (folder.isEmpty())
            return false;
        m_file.setFileTemplate(QDir(folder).filePath(
            QStringLiteral("%1%2-XXXXXX").arg(kProgressPrefix).arg(QCoreApplication::applicationPid())));
        if (!m_file.open())
            return false;
        m_file.close(); // it stays until the object goes; the client appends to it by name
        m_reader.setFileName(m_file.fileName());
        return m_reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    QString path() const { return m_file.fileName(); }

    // Reads what came since the last call; calls `report` with the last
    // complete line when it differs from the last one reported.
    void poll(const std::function<void(qint64, qint64)>& report) {
        const QByteArray more = m_reader.readAll();
        if (more.isEmpty())
            return;
        m_pending += more;
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end < 0)
            return;
        const QByteArray complete = m_pending.left(end);
        m_pending.remove(0, end + 1);
        // The last line that reads as two numbers.
        const QList<QByteArray> lines = complete.split('\n');
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            const QList<QByteArray> fields = line->simplified().split(' ');
            if (fields.size() != 2)
                continue;
            bool doneOk = false;
            bool totalOk = false;
            const qint64 done = fields[0].toLongLong(&doneOk);
            const qint64 total = fields[1].toLongLong(&totalOk);
            if (!doneOk || !totalOk || done < 0 || total < 0)
                continue;
            if (done != m_done || total != m_total) {
                m_done = done;
                m_total = total;
                report(done, total);
            }
            return;
        }
    }

private:
    QTemporaryFile m_file;
    QFile m_reader;
    QByteArray m_pending;
    qint64 m_done = -1;
    qint64 m_total = -1;
};

RunResult ExecuteAndWaitForCompletion(const CommandLine& command) {
    return ExecuteAndWaitForCompletion(command, RunWatch{});
}

namespace {

// What waits on a thread: one run, or several at once.
struct Waiting {
    virtual ~Waiting() = default;
    // One slice of the wait and what follows it; true once every program waited
    // for has ended.
    virtual bool slice(bool callWhileWaiting) = 0;
    bool finishing = false; // finishCurrentRun() waits for the end
};

// A program asked to stop once the caller wants it, and killed when it has not
// ended a grace time later.
struct Stopper {
    bool stopSent = false;
    QElapsedTimer sinceStop;

    void serve(QProcess& process, bool wanted) {
        if (!stopSent && wanted) {
            process.terminate();
            stopSent = true;
            sinceStop.start();
        } else if (stopSent && sinceStop.hasExpired(kStopGraceMs)) {
            process.kill();
        }
    }
};

// One run waiting on its thread.
struct ActiveRun final : Waiting {
    ActiveRun(QProcess& running, const RunWatch& served, ProgressFile* file)
        : process(running), watch(served), progress(file) {}

    QProcess& process;
    const RunWatch& watch;
    ProgressFile* progress;
    Stopper stopper;

    bool ended() const { return process.state() == QProcess::NotRunning; }

    bool slice(bool callWhileWaiting) override {
        if (ended() || process.waitForFinished(kRunSliceMs)) {
            servePending();
            return true;
        }
        servePending();
        stopper.serve(process, watch.stopRequested && watch.stopRequested());
        if (callWhileWaiting && watch.whileWaiting)
            watch.whileWaiting();
        return ended();
    }

    void servePending() {
        if (progress)
            progress->poll(watch.progress);
    }
};

thread_local Waiting* tl_activeRun = nullptr;

// The waiting run of this thread while it exists; the one before it after.
class WaitingHere {
public:
    explicit WaitingHere(Waiting* run) : m_outer(tl_activeRun) { tl_activeRun = run; }
    ~WaitingHere() { tl_activeRun = m_outer; }
    WaitingHere(const WaitingHere&) = delete;
    WaitingHere& operator=(const WaitingHere&) = delete;

private:
    Waiting* m_outer;
};

// Where a run's own output begins in its capture: at the end of what the file
// holds before an appending run, at its start for a run that empties it.
class CaptureMark {
public:
    explicit CaptureMark(const CommandLine& command) : m_file(command.captureFile) {
        if (command.capture == CommandLine::Capture::Append)
            m_offset = QFileInfo(m_file).size();
    }

    // The lines written since the mark (the encoding from a byte-order mark,
    // UTF-8 without one). A capture emptied meanwhile holds nothing of the run's.
    QStringList lines() const { return linesFrom(m_file, m_offset); }
    qint64 offset() const { return m_offset; }

    static QStringList linesFrom(const QString& file, qint64 offset) {
        QFile capture(file);
        if (!capture.open(QIODevice::ReadOnly))
            throw Error(cannotOpenText(file));
        if (capture.size() < offset || !capture.seek(offset))
            return {};
        return decodeText(capture.readAll()).lines;
    }

private:
    QString m_file;
    qint64 m_offset = 0;
};


// Sets the program up as `command` says. A progress file is made when
// `withProgress` and one can be had.
void setUpProcess(QProcess& process, const CommandLine& command, bool withProgress,
                  std::unique_ptr<ProgressFile>& progress) {
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);

    if (command.capture != CommandLine::Capture::None) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(command.captureFile,
                                      command.capture == CommandLine::Capture::Append
                                          ? QIODevice::Append
                                          : QIODevice::Truncate);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!command.standardInput)
        process.setStandardInputFile(QProcess::nullDevice());

    // The client reports progress only into a file made for this run; one named
    // in the program's own environment is not passed on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(kProgressVariable));
    if (withProgress) {
        progress = std::make_unique<ProgressFile>();
        if (progress->create())
            environment.insert(QString::fromLatin1(kProgressVariable), progress->path());
        else
            progress.reset(); // the transfer goes on without its progress
    }
    process.setProcessEnvironment(environment);
}

// Sets the program up as `command` says and starts it; false when it could not
// be started.
bool startProcess(QProcess& process, const CommandLine& command, bool withProgress,
                  std::unique_ptr<ProgressFile>& progress) {
    setUpProcess(process, command, withProgress, progress);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        return false;
    if (command.standardInput) {
        process.write(*command.standardInput);
        process.waitForBytesWritten(-1);
        process.closeWriteChannel();
    }
    return true;
}

// Starts the program and waits for its end, serving `watch`; false when it
// could not be started.
bool runToEnd(const CommandLine& command, const RunWatch& watch) {
    QProcess process;
    std::unique_ptr<ProgressFile> progress;
    if (!startProcess(process, command, bool(watch.progress), progress))
        return false;
    if (!watch.whileWaiting && !watch.progress && !watch.stopRequested) {
        process.waitForFinished(-1);
        return true;
    }

    ActiveRun run{process, watch, progress.get()};
    const WaitingHere here(&run);
    while (!run.slice(!run.finishing)) {
    }
    // The end may have come while whileWaiting ran: the client's last report.
    run.servePending();
    return true;
}

// Whether `command` may run at all (a program named by its full path), and
// where its own output begins in its capture. Throws ombrix::Error naming a
// capture that does not exist.
bool preparedToRun(const CommandLine& command, std::optional<CaptureMark>& mark) {
    // Runs are always hidden: the program never opens a console window.
    if (command.program.isEmpty() || !QDir::isAbsolutePath(command.program))
        return false;
    const bool captured = command.capture != CommandLine::Capture::None;
    if (captured && !QFileInfo(command.captureFile).isFile())
        throw Error(cannotOpenText(command.captureFile));
    // A capture names the user's files and bucket: the user's alone.
    if (captured) {
        QFile::setPermissions(command.captureFile, QFile::ReadOwner | QFile::WriteOwner);
        mark.emplace(command);
    }
    return true;
}

// Several runs in flight on one thread.
class SeveralRuns final : public Waiting {
public:
    explicit SeveralRuns(const RunWatch& watch) : m_watch(watch) {}

    struct Flight {
        SeveralRun run;
        QProcess process;
        std::unique_ptr<ProgressFile> progress;
        std::optional<CaptureMark> mark;
        Stopper stopper;

        bool ended() const { return process.state() == QProcess::NotRunning; }
        void servePending() {
            if (progress)
                progress->poll(run.progress);
        }
    };

    bool stopping() const { return m_stopping; }
    bool empty() const { return m_flights.empty(); }
    int size() const { return static_cast<int>(m_flights.size()); }

    // Starts `run`; a run that could not start is handed back with its result.
    std::optional<std::pair<qsizetype, RunResult>> start(SeveralRun run) {
        auto flight = std::make_unique<Flight>();
        flight->run = std::move(run);
        const qsizetype id = flight->run.id;
        if (!preparedToRun(flight->run.command, flight->mark) ||
            !startProcess(flight->process, flight->run.command, bool(flight->run.progress),
                          flight->progress))
            return std::make_pair(id, RunResult{});
        m_flights.push_back(std::move(flight));
        return std::nullopt;
    }

    bool slice(bool callWhileWaiting) override {
        // The wait of a slice shared among the runs in flight.
        const int share = std::max(1, kRunSliceMs / std::max(1, size()));
        for (const std::unique_ptr<Flight>& flight : m_flights) {
            if (!flight->ended())
                flight->process.waitForFinished(share);
            flight->servePending();
        }
        if (m_watch.stopRequested && m_watch.stopRequested())
            m_stopping = true;
        for (const std::unique_ptr<Flight>& flight : m_flights)
            if (!flight->ended())
                flight->stopper.serve(flight->process, m_stopping);
        if (callWhileWaiting && m_watch.whileWaiting && !anyEnded())
            m_watch.whileWaiting();
        return std::all_of(m_flights.cbegin(), m_flights.cend(),
                           [](const std::unique_ptr<Flight>& f) { return f->ended(); });
    }

    bool anyEnded() const {
        return std::any_of(m_flights.cbegin(), m_flights.cend(),
                           [](const std::unique_ptr<Flight>& f) { return f->ended(); });
    }

    // The runs that have ended, taken out, in the order they were started.
    std::vector<std::unique_ptr<Flight>> takeEnded() {
        std::vector<std::unique_ptr<Flight>> ended;
        for (auto it = m_flights.begin(); it != m_flights.end();) {
            if ((*it)->ended()) {
                (*it)->servePending();
                ended.push_back(std::move(*it));
                it = m_flights.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

private:
    const RunWatch& m_watch;
    std::vector<std::unique_ptr<Flight>> m_flights;
    bool m_stopping = false;
};

} // namespace

RunResult ExecuteAndWaitForCompletion(const CommandLine& command, const RunWatch& watch) {
    RunResult result;
    std::optional<CaptureMark> mark;
    if (!preparedToRun(command, mark))
        return result;
    result.started = runToEnd(command, watch);
    if (result.started && mark)
        result.output = mark->lines();
    return result;
}

void ExecuteSeveral(int atOnce, const std::function<std::optional<SeveralRun>()>& next,
                    const std::function<void(qsizetype id, const RunResult& result)>& ended,
                    const RunWatch& watch) {
    SeveralRuns runs(watch);
    const WaitingHere here(&runs);
    // Runs in flight end before an error leaves: nothing runs on unwatched.
    const auto drain = qScopeGuard([&runs] {
        runs.finishing = true;
        while (!runs.slice(false)) {
        }
    });
    const auto fill = [&] {
        while (!runs.stopping() && runs.size() < std::max(1, atOnce)) {
            std::optional<SeveralRun> run = next();
            if (!run)
                return;
            if (const auto notStarted = runs.start(std::move(*run)))
                ended(notStarted->first, notStarted->second);
        }
    };
    fill();
    while (!runs.empty()) {
        runs.finishing = false;
        runs.slice(true);
        for (const std::unique_ptr<SeveralRuns::Flight>& flight : runs.takeEnded()) {
            RunResult result;
            result.started = true;
            if (flight->mark)
                result.output = flight->mark->lines();
            ended(flight->run.id, result);
        }
        fill();
    }
}

void finishCurrentRun() {
    Waiting* const run = tl_activeRun;
    if (!run || run->finishing)
        return;
    run->finishing = true;
    while (!run->slice(false)) {
    }
}

bool runInProgress() {
    return tl_activeRun != nullptr;
}

ClientJob::ClientJob(CommandLine command, QObject* parent)
    : QObject(parent), m_command(std::move(command)) {
    m_poll.setInterval(kProgressPollMs);
    connect(&m_poll, &QTimer::timeout, this, &ClientJob::pollProgress);
    m_grace.setSingleShot(true);
    m_grace.setInterval(kStopGraceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });
}

ClientJob::~ClientJob() {
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            // Reaped by Qt once it has gone; the job does not wait for it.
            m_process->setParent(nullptr);
            connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
            m_process = nullptr;
        }
    }
}

void ClientJob::start() {
    if (m_state != State::Idle)
        return;
    std::optional<CaptureMark> mark;
    if (!preparedToRun(m_command, mark)) {
        m_state = State::Finished;
        QMetaObject::invokeMethod(this, [this] { emit finished(RunResult{}); }, Qt::QueuedConnection);
        return;
    }
    if (mark)
        m_captureOffset = mark->offset();
    m_process = new QProcess(this);
    setUpProcess(*m_process, m_command, m_wantsProgress, m_progress);
    connect(m_process, &QProcess::started, this, &ClientJob::onStarted);
    connect(m_process, &QProcess::finished, this, &ClientJob::onEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_state == State::Starting)
            finish(RunResult{});
    });
    m_state = State::Starting;
    m_process->start(QIODevice::ReadWrite);
}

void ClientJob::onStarted() {
    if (m_state != State::Starting)
        return;
    m_state = State::Running;
    if (m_command.standardInput) {
        m_process->write(*m_command.standardInput); // written as the program reads it
        m_process->closeWriteChannel();
    }
    if (m_progress)
        m_poll.start();
    if (m_cancelled) {
        m_cancelled = false;
        cancel();
    }
    emit started();
}

void ClientJob::cancel() {
    if (m_state == State::Idle || m_state == State::Finished)
        return;
    m_cancelled = true;
    // A program still starting is asked once it runs.
    if (m_state != State::Running || m_stopSent)
        return;
    m_stopSent = true;
    m_process->terminate();
    m_grace.start();
}

qint64 ClientJob::processId() const {
    return m_process && isRunning() ? m_process->processId() : 0;
}

void ClientJob::pollProgress() {
    if (m_progress)
        m_progress->poll([this](qint64 done, qint64 total) { emit progress(done, total); });
}

void ClientJob::onEnded() {
    if (m_state != State::Running)
        return;
    // Its last report, written just before it ended.
    pollProgress();
    RunResult result;
    result.started = true;
    result.stopped = m_cancelled;
    if (m_captureOffset >= 0) {
        try {
            result.output = CaptureMark::linesFrom(m_command.captureFile, m_captureOffset);
        } catch (const Error& e) {
            result.error = e.text();
        }
    }
    finish(std::move(result));
}

void ClientJob::finish(RunResult result) {
    m_state = State::Finished;
    m_poll.stop();
    m_grace.stop();
    m_progress.reset();
    emit finished(result);
}

ClientJob* startClientJob(const CommandLine& line, QObject* owner,
                          std::function<void(const RunResult&)> ended,
                          std::function<void(qint64 done, qint64 total)> progress) {
    auto job = std::make_unique<ClientJob>(line, owner);
    ClientJob* const started = job.get();
    if (progress) {
        job->setReportsProgress(true);
        QObject::connect(started, &ClientJob::progress, owner, std::move(progress));
    }
    QObject::connect(started, &ClientJob::finished, owner,
                     [started, ended = std::move(ended)](const RunResult& result) {
                         started->deleteLater();
                         ended(result);
                     });
    job->start();
    return job.release();
}

} // namespace ombrix
