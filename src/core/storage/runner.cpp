#include "core/storage/runner.h"

#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <signal.h>

#include <cerrno>
#include <memory>
#include <optional>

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
        m_file.setFileTemplate(QDir(folder).filePath(QStringLiteral("%1%2-XXXXXX")
                                                         .arg(kProgressPrefix)
                                                         .arg(QCoreApplication::applicationPid())));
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
            throw Error(Msg::CannotOpenFile, file);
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
    if (!watch.progress && !watch.stopRequested) {
        process.waitForFinished(-1);
        return true;
    }
    Stopper stopper;
    while (!process.waitForFinished(kProgressPollMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (progress)
            progress->poll(watch.progress);
        stopper.serve(process, watch.stopRequested && watch.stopRequested());
    }
    // Its last report, written just before it ended.
    if (progress)
        progress->poll(watch.progress);
    return true;
}

// Whether `command` may run at all (a program named by its full path), and
// where its own output begins in its capture. A capture deleted by hand is
// made again, the user's alone; throws ombrix::Error naming one that cannot be
// (its folder gone, something else in its place).
bool preparedToRun(const CommandLine& command, std::optional<CaptureMark>& mark) {
    // Runs are always hidden: the program never opens a console window.
    if (command.program.isEmpty() || !QDir::isAbsolutePath(command.program))
        return false;
    const bool captured = command.capture != CommandLine::Capture::None;
    if (captured && !ensureRecordFile(command.captureFile))
        throw Error(Msg::CannotOpenFile, command.captureFile);
    // A capture names the user's files and bucket: the user's alone.
    if (captured) {
        QFile::setPermissions(command.captureFile, QFile::ReadOwner | QFile::WriteOwner);
        mark.emplace(command);
    }
    return true;
}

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

ClientJob::ClientJob(CommandLine command, QObject* parent)
    : QObject(parent), m_command(std::move(command)) {
    m_poll.setInterval(kProgressPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        pollProgress();
        pollOutput();
    });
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
        QMetaObject::invokeMethod(
            this, [this] { emit finished(RunResult{}); }, Qt::QueuedConnection);
        return;
    }
    if (mark)
        m_captureOffset = mark->offset();
    m_outputRead = m_captureOffset;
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
    if (m_progress || (m_wantsOutput && m_outputRead >= 0))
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

void ClientJob::kill() {
    if (!isRunning())
        return;
    m_cancelled = true;
    if (m_state == State::Running) {
        m_process->kill();
        return;
    }
    // Not yet running: it never will, and its end is told now.
    m_process->disconnect(this);
    m_process->kill();
    m_process->setParent(nullptr);
    connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    connect(m_process, &QProcess::errorOccurred, m_process, &QObject::deleteLater);
    m_process = nullptr;
    RunResult result;
    result.stopped = true;
    finish(std::move(result));
}

qint64 ClientJob::processId() const {
    return m_process && isRunning() ? m_process->processId() : 0;
}

void ClientJob::pollProgress() {
    if (m_progress)
        m_progress->poll([this](qint64 done, qint64 total) { emit progress(done, total); });
}

void ClientJob::pollOutput() {
    if (!m_wantsOutput || m_outputRead < 0)
        return;
    QFile capture(m_command.captureFile);
    if (!capture.open(QIODevice::ReadOnly) || capture.size() <= m_outputRead ||
        !capture.seek(m_outputRead))
        return;
    const QByteArray more = capture.readAll();
    const qsizetype end = more.lastIndexOf('\n');
    if (end < 0)
        return;
    // Whole lines only: the rest is read again once its line has ended.
    m_outputRead += end + 1;
    const QStringList lines = decodeText(more.left(end + 1)).lines;
    if (!lines.isEmpty())
        emit outputArrived(lines);
}

void ClientJob::onEnded() {
    if (m_state != State::Running)
        return;
    // Its last report, written just before it ended.
    pollProgress();
    pollOutput();
    RunResult result;
    result.started = true;
    result.stopped = m_cancelled;
    if (m_captureOffset >= 0) {
        try {
            result.output = CaptureMark::linesFrom(m_command.captureFile, m_captureOffset);
        } catch (const Error& e) {
            result.error = e;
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

namespace {

// The ending of the jobs under a root: each is asked to stop as it is found,
// the root looked at again after each end (its owner may have started the
// next step), and the end told after two looks in a row found nothing
// running (a step queued by an owner has then had its turn).
class JobsEnding : public QObject {
public:
    JobsEnding(QObject* root, std::chrono::milliseconds grace, std::function<void()> ended)
        : QObject(root), m_root(root), m_ended(std::move(ended)) {
        m_grace.setSingleShot(true);
        m_grace.setInterval(grace);
        connect(&m_grace, &QTimer::timeout, this, [this] {
            m_killing = true;
            look();
            // A killed client ends at once; should one not be heard of even so, the end
            // does not wait for it (its job kills it again as it goes).
            m_last.setSingleShot(true);
            m_last.start(kLastWaitMs);
        });
        connect(&m_last, &QTimer::timeout, this, &JobsEnding::end);
        m_grace.start();
        lookLater();
    }

private:
    static constexpr int kLastWaitMs = 2000;

    void lookLater() { QMetaObject::invokeMethod(this, &JobsEnding::look, Qt::QueuedConnection); }
    void look() {
        bool running = false;
        const QList<ClientJob*> jobs = m_root->findChildren<ClientJob*>();
        for (ClientJob* job : jobs) {
            if (!job->isRunning())
                continue;
            running = true;
            connect(job, &ClientJob::finished, this, &JobsEnding::lookLater, Qt::UniqueConnection);
            connect(job, &QObject::destroyed, this, &JobsEnding::lookLater, Qt::UniqueConnection);
            if (!job->isCancelled())
                job->cancel();
            if (m_killing)
                job->kill();
        }
        if (running) {
            m_quiet = false;
            return;
        }
        if (!m_quiet) {
            m_quiet = true;
            lookLater();
            return;
        }
        end();
    }
    void end() {
        if (!m_ended)
            return;
        m_grace.stop();
        m_last.stop();
        const std::function<void()> ended = std::exchange(m_ended, {});
        deleteLater();
        ended();
    }

    QObject* m_root;
    std::function<void()> m_ended;
    bool m_quiet = false;
    bool m_killing = false;
    QTimer m_grace;
    QTimer m_last;
};

} // namespace

void endClientJobs(QObject* root, std::chrono::milliseconds grace, std::function<void()> ended) {
    new JobsEnding(root, grace, std::move(ended));
}

ClientJob* startClientJob(const CommandLine& line, QObject* owner,
                          std::function<void(const RunResult&)> ended,
                          std::function<void(qint64 done, qint64 total)> progress,
                          std::function<void(const QStringList& lines)> output) {
    auto job = std::make_unique<ClientJob>(line, owner);
    ClientJob* const started = job.get();
    if (progress) {
        job->setReportsProgress(true);
        QObject::connect(started, &ClientJob::progress, owner, std::move(progress));
    }
    if (output) {
        job->setReportsOutput(true);
        QObject::connect(started, &ClientJob::outputArrived, owner, std::move(output));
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
