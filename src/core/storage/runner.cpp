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

// One run waiting on its thread.
struct ActiveRun {
    ActiveRun(QProcess& running, const RunWatch& served, ProgressFile* file)
        : process(running), watch(served), progress(file) {}

    QProcess& process;
    const RunWatch& watch;
    ProgressFile* progress;
    bool stopSent = false;
    QElapsedTimer sinceStop;
    bool finishing = false; // finishCurrentRun() waits for the end

    bool ended() const { return process.state() == QProcess::NotRunning; }

    // One slice of the wait and what follows it; true once the program has ended.
    bool slice(bool callWhileWaiting) {
        if (ended() || process.waitForFinished(kRunSliceMs)) {
            servePending();
            return true;
        }
        servePending();
        if (!stopSent && watch.stopRequested && watch.stopRequested()) {
            process.terminate();
            stopSent = true;
            sinceStop.start();
        } else if (stopSent && sinceStop.hasExpired(kStopGraceMs)) {
            process.kill();
        }
        if (callWhileWaiting && watch.whileWaiting)
            watch.whileWaiting();
        return ended();
    }

    void servePending() {
        if (progress)
            progress->poll(watch.progress);
    }
};

thread_local ActiveRun* tl_activeRun = nullptr;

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
    QStringList lines() const {
        QFile capture(m_file);
        if (!capture.open(QIODevice::ReadOnly))
            throw Error(cannotOpenText(m_file));
        if (capture.size() < m_offset || !capture.seek(m_offset))
            return {};
        return decodeText(capture.readAll()).lines;
    }

private:
    QString m_file;
    qint64 m_offset = 0;
};

} // namespace

RunResult ExecuteAndWaitForCompletion(const CommandLine& command) {
    return ExecuteAndWaitForCompletion(command, RunWatch{});
}

namespace {

// Starts the program and waits for its end, serving `watch`; false when it
// could not be started.
bool runToEnd(const CommandLine& command, const RunWatch& watch) {

    QProcess process;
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
    std::unique_ptr<ProgressFile> progress;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(kProgressVariable));
    if (watch.progress) {
        progress = std::make_unique<ProgressFile>();
        if (progress->create())
            environment.insert(QString::fromLatin1(kProgressVariable), progress->path());
        else
            progress.reset(); // the transfer goes on without its progress
    }
    process.setProcessEnvironment(environment);

    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        return false;
    if (command.standardInput) {
        process.write(*command.standardInput);
        process.waitForBytesWritten(-1);
        process.closeWriteChannel();
    }
    if (!watch.whileWaiting && !watch.progress && !watch.stopRequested) {
        process.waitForFinished(-1);
        return true;
    }

    ActiveRun run{process, watch, progress.get()};
    ActiveRun* const outer = tl_activeRun;
    tl_activeRun = &run;
    struct Restore {
        ActiveRun* outer;
        ~Restore() { tl_activeRun = outer; }
    } restore{outer};
    while (!run.slice(!run.finishing)) {
    }
    // The end may have come while whileWaiting ran: the client's last report.
    run.servePending();
    return true;
}

} // namespace

RunResult ExecuteAndWaitForCompletion(const CommandLine& command, const RunWatch& watch) {
    RunResult result;
    // Runs are always hidden: the program never opens a console window.
    if (command.program.isEmpty() || !QDir::isAbsolutePath(command.program))
        return result;
    const bool captured = command.capture != CommandLine::Capture::None;
    if (captured && !QFileInfo(command.captureFile).isFile())
        throw Error(cannotOpenText(command.captureFile));
    // A capture names the user's files and bucket: the user's alone.
    if (captured)
        QFile::setPermissions(command.captureFile, QFile::ReadOwner | QFile::WriteOwner);
    const std::optional<CaptureMark> mark =
        captured ? std::optional<CaptureMark>(std::in_place, command) : std::nullopt;
    result.started = runToEnd(command, watch);
    if (result.started && mark)
        result.output = mark->lines();
    return result;
}

void finishCurrentRun() {
    ActiveRun* const run = tl_activeRun;
    if (!run || run->finishing)
        return;
    run->finishing = true;
    while (!run->slice(false)) {
    }
}

bool runInProgress() {
    return tl_activeRun != nullptr;
}

} // namespace ombrix
