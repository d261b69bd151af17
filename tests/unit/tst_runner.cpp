#include "core/base/error.h"
#include "core/base/textfile.h"
#include "core/storage/commandline.h"
#include "core/storage/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <signal.h>

using ombrix::CommandLine;

namespace {

// What the stand-in client reported.
struct Report {
    QStringList arguments;
    QString cwd;
    QByteArray standardInput;
    QStringList otherLines;
};

// Each report line is a keyword, a blank and a value in hex, so "ARG 6370" adds the argument "cp".
// Hex keeps an argument with a line break on one line. Arguments add up over all the lines given,
// so a capture holding two runs yields the arguments of both, in order.
Report parse(const QStringList& lines) {
    Report r;
    for (const QString& line : lines) {
        // Everything after the first blank is the value. An empty argument leaves "ARG " with
        // nothing behind it, which still adds an entry, so it is not lost from the count.
        const QByteArray value = QByteArray::fromHex(line.section(u' ', 1).toLatin1());
        if (line.startsWith("ARG "))
            r.arguments.append(QString::fromUtf8(value));
        else if (line.startsWith("CWD "))
            r.cwd = QString::fromUtf8(value);
        else if (line.startsWith("STDIN "))
            r.standardInput = value;
        else
            r.otherLines.append(line);
    }
    return r;
}

// The progress stand-in as the client, steered through its environment.
class Standin {
public:
    explicit Standin(const QByteArray& steps) {
        qputenv("OMBRIX_STANDIN_GO", m_dir.filePath("go").toUtf8());
        qputenv("OMBRIX_STANDIN_LOG", m_dir.filePath("endings").toUtf8());
        qputenv("OMBRIX_STANDIN_STEPS", steps);
    }
    ~Standin() {
        for (const char* name : {"OMBRIX_STANDIN_GO", "OMBRIX_STANDIN_LOG", "OMBRIX_STANDIN_STEPS"})
            qunsetenv(name);
    }
    void go() const { QFile(m_dir.filePath("go")).open(QIODevice::WriteOnly); }
    QStringList endings() const {
        QFile f(m_dir.filePath("endings"));
        return f.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    }
    CommandLine copy(const QString& capture) const {
        CommandLine line;
        line.program = QStringLiteral(STANDIN_MC);
        line.arguments = {"cp", "/tmp/a b.bin", "ombrix/umain"};
        return line.capturedTo(capture, CommandLine::Capture::Truncate);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestRunner : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder; // a program folder with the stand-in as its client
    QString capture() const { return m_folder.filePath("log/ombrix"); }
    // The row's program as a command line; "NOEXEC" is a file without the right to run.
    CommandLine unstartable(QString program) const {
        if (program == "NOEXEC") {
            program = m_folder.filePath("noexec");
            QFile f(program);
            if (f.open(QIODevice::WriteOnly))
                f.write("#!/bin/sh\n");
        }
        CommandLine line;
        line.program = program;
        line.workingDirectory = m_folder.path();
        return line.capturedTo(capture(), CommandLine::Capture::Truncate);
    }

private slots:
    void initTestCase() {
        QVERIFY(QDir(m_folder.path()).mkpath("log"));
        // CommandLine::client() is given just the folder and runs the program called mc in it, so
        // the copy must have this name.
        QVERIFY(QFile::copy(QStringLiteral(ARGV_DUMP), m_folder.filePath("mc")));
        QFile::setPermissions(m_folder.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Runs refuse a capture that does not exist, so it is created here. Emptying it also keeps
    // lines of an earlier slot or row out of the appending tests.
    void init() {
        QFile f(capture());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

    // Names taken from the user's files reach the client as one argument each,
    // unchanged, and nothing in them is ever run.
    void argumentsReachTheClientUnchanged_data() {
        QTest::addColumn<QString>("argument");
        QTest::newRow("double quotes") << R"(a "quoted" name.txt)";
        QTest::newRow("blanks") << "  two  blanks  ";
        QTest::newRow("cmd specials") << "100% done! ^caret & | < > x";
        // A shell would run the touch in the program folder, which is the working directory, and
        // leave a file SUBST there. The slot looks for such files after each run; the other touch
        // rows work the same way.
        QTest::newRow("command substitution") << "$(touch SUBST)";
        QTest::newRow("backticks") << "`touch BACKTICK`";
        QTest::newRow("semicolon") << "a; touch SEMI";
        QTest::newRow("newline") << "first\ntouch NEWLINE";
        QTest::newRow("variables") << "$HOME ${PATH} %PATH%";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("persian") << "ombrix/alimain/گزارش سال ۱۴۰۳.pdf";
        // The empty argument must arrive as the second of three; a command line joined and split
        // again would lose it.
        QTest::newRow("empty") << "";
        // A shell would replace this with the file names in the program folder.
        QTest::newRow("glob") << "*";
        QTest::newRow("redirection") << "1>log/filename 2>&1";
    }
    void argumentsReachTheClientUnchanged() {
        QFETCH(QString, argument);
        const CommandLine line =
            CommandLine::client(m_folder.path(), {"cp", argument, "ombrix/bucket"})
                .capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        const Report r = parse(ombrix::ReadFile(capture()));
        QCOMPARE(r.arguments, (QStringList{"cp", argument, "ombrix/bucket"}));
        for (const char* made : {"SUBST", "BACKTICK", "SEMI", "NEWLINE"})
            QVERIFY2(!QFile::exists(m_folder.filePath(made)), made);
    }

    // A client that reports an error still counts as run: only the capture
    // tells how it went. Its error output lands in the same capture, in the
    // program folder as working directory.
    void clientFailureStillReturnsTrue() {
        const CommandLine line = CommandLine::client(m_folder.path(), {"ls", "ombrix/b/"})
                                     .capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        const QStringList lines = ombrix::ReadFile(capture());
        QVERIFY(ombrix::containsMarker(lines, "ERROR"));
        // The temporary path may lead through a symbolic link, while a process sees its working
        // directory resolved, so the canonical path is compared.
        QCOMPARE(parse(lines).cwd, QDir(m_folder.path()).canonicalPath());
    }

    // One CommandLine is reused with only its arguments and capture mode changed. Two appending
    // runs leave "first" and "second" in the file; the emptying run then leaves "third" alone.
    void truncateAndAppend() {
        CommandLine line = CommandLine::client(m_folder.path(), {"first"})
                               .capturedTo(capture(), CommandLine::Capture::Append);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        line.arguments = {"second"};
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).arguments, (QStringList{"first", "second"}));

        line.capture = CommandLine::Capture::Truncate;
        line.arguments = {"third"};
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).arguments, QStringList{"third"});
    }

    // A run hands back the lines it wrote itself: after an appending run, not
    // what earlier runs left in the capture; after an emptying run, the whole
    // capture. A capture with a byte-order mark is read in its encoding.
    void runHandsBackItsOwnLines() {
        CommandLine line = CommandLine::client(m_folder.path(), {"first"})
                               .capturedTo(capture(), CommandLine::Capture::Append);
        const ombrix::RunResult first = ombrix::ExecuteAndWaitForCompletion(line);
        QVERIFY(first.started);
        QCOMPARE(parse(first.output).arguments, QStringList{"first"});
        // The capture already holds the first run's lines, so the output must begin where that run
        // ended: two arguments here, three in the whole file.
        line.arguments = {"second", "دوم"};
        const ombrix::RunResult second = ombrix::ExecuteAndWaitForCompletion(line);
        QCOMPARE(parse(second.output).arguments, (QStringList{"second", "دوم"}));
        QCOMPARE(parse(ombrix::ReadFile(capture())).arguments,
                 (QStringList{"first", "second", "دوم"}));

        line.capture = CommandLine::Capture::Truncate;
        line.arguments = {"third"};
        const ombrix::RunResult third = ombrix::ExecuteAndWaitForCompletion(line);
        QCOMPARE(third.output, ombrix::ReadFile(capture()));
        QCOMPARE(parse(third.output).arguments, QStringList{"third"});

        // Nothing captured, nothing handed back; a program that cannot start
        // hands back nothing either.
        const ombrix::RunResult uncaptured =
            ombrix::ExecuteAndWaitForCompletion(CommandLine::client(m_folder.path(), {"x"}));
        QVERIFY(uncaptured.started);
        QVERIFY(uncaptured.output.isEmpty());
        // The line still names the capture that the third run filled; those older lines must not
        // come back as output of a run that never started.
        line.program = m_folder.filePath("no-such-client");
        const ombrix::RunResult missing = ombrix::ExecuteAndWaitForCompletion(line);
        QVERIFY(!missing);
        QVERIFY(missing.output.isEmpty());
    }

    void standardInputIsHandedOver() {
        CommandLine line =
            CommandLine::client(m_folder.path(), {"alias", "set", "ombrix", "https://x"})
                .capturedTo(capture(), CommandLine::Capture::Truncate);
        line.standardInput = QByteArray("0ali\nsecret-key\n");
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).standardInput,
                 QByteArray("0ali\nsecret-key\n"));
        QVERIFY(!line.displayText().contains("secret"));
    }

    // A client that reads its input must meet the end at once; if it inherited an open terminal,
    // it could wait there and the run would not return.
    void withoutStandardInputTheClientSeesEndOfFile() {
        const CommandLine line = CommandLine::client(m_folder.path(), {})
                                     .capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).standardInput, QByteArray());
    }

    void programThatCannotStart_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << "/nonexistent/folder/mc";
        QTest::newRow("relative name is never looked up") << "mc";
        QTest::newRow("not executable") << "NOEXEC";
        QTest::newRow("empty") << "";
    }
    void programThatCannotStart() {
        QFETCH(QString, program);
        const CommandLine line = unstartable(program);
        QVERIFY(!ombrix::ExecuteAndWaitForCompletion(line));
    }

    // A capture deleted by hand is made again, the user's alone, and the run
    // goes; where none can be made (its folder gone, a folder in its place) the
    // run is an error naming it, and nothing is made. For a waited run and a job.
    void missingCapture_data() {
        QTest::addColumn<QString>("in"); // what stands where the capture should be
        QTest::addColumn<bool>("job");
        for (const bool job : {false, true}) {
            const char* kind = job ? "job, " : "waited, ";
            QTest::addRow("%sdeleted by hand", kind) << "nothing" << job;
            QTest::addRow("%sits folder gone", kind) << "no folder" << job;
            QTest::addRow("%sa folder in its place", kind) << "folder" << job;
        }
    }
    void missingCapture() {
        QFETCH(QString, in);
        QFETCH(bool, job);
        const QString folder = m_folder.filePath(in == "no folder" ? "gone" : "log");
        const QString missing = folder + "/filename";
        QFile::remove(missing);
        if (in == "folder")
            QVERIFY(QDir().mkpath(missing));
        const auto tidy = qScopeGuard([&missing] { QDir().rmdir(missing); });
        const CommandLine line = CommandLine::client(m_folder.path(), {"ls", "x"})
                                     .capturedTo(missing, CommandLine::Capture::Truncate);
        std::optional<ombrix::RunResult> result;
        ombrix::ClientJob client(line);
        connect(&client, &ombrix::ClientJob::finished, this,
                [&result](const ombrix::RunResult& run) { result = run; });
        try {
            if (job)
                client.start();
            else
                result = ombrix::ExecuteAndWaitForCompletion(line);
            QVERIFY2(in == "nothing", "no error");
        } catch (const ombrix::Error& e) {
            QVERIFY(in != "nothing");
            QVERIFY(e.text().contains(missing));
            QCOMPARE(QFileInfo(missing).isFile(), false);
            QVERIFY(!client.isRunning());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QVERIFY(result->started);
        QCOMPARE(result->output.value(0), QStringLiteral("ARG 6c73")); // "ls"
        QCOMPARE(QFileInfo(missing).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // A run's capture ends up the user's alone, whatever it was made with.
    void captureIsKeptPrivate() {
        QVERIFY(QFile::setPermissions(capture(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(
            CommandLine::client(m_folder.path(), {"x"})
                .capturedTo(capture(), CommandLine::Capture::Append)));
        QCOMPARE(QFileInfo(capture()).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // Progress files live in the user's private runtime folder; one left by a
    // program that is gone (killed in the middle of a run) goes at the next
    // program's first run, while a running program's stays. This test's process
    // makes its first run with a watch here.
    void progressFilesArePrivateAndStaleOnesGo() {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QVERIFY(QDir().mkpath(folder));
        QProcess gone;
        gone.start("/bin/true");
        QVERIFY(gone.waitForStarted());
        const qint64 gonePid = gone.processId();
        QVERIFY(gone.waitForFinished());
        const QString stale =
            QDir(folder).filePath(QStringLiteral("ombrix-progress-%1-aaaaaa").arg(gonePid));
        const QString living = QDir(folder).filePath(
            QStringLiteral("ombrix-progress-%1-bbbbbb").arg(QCoreApplication::applicationPid()));
        for (const QString& path : {stale, living}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Standin standin("0 1000");
        standin.go();
        int reports = 0;
        ombrix::RunWatch watch;
        watch.progress = [&reports](qint64, qint64) { ++reports; };
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(standin.copy(capture()), watch));
        QVERIFY(reports > 0);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(living));
        QVERIFY((QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup)) == 0);
        QVERIFY(QFile::remove(living));
        // The run's own file is gone with the run.
        const QString own =
            QStringLiteral("ombrix-progress-%1-*").arg(QCoreApplication::applicationPid());
        QCOMPARE(QDir(folder).entryList({own}, QDir::Files), QStringList{});
    }

    // The client's progress reaches the watch, the last report once each
    // change; the capture holds its ordinary output only.
    void progressReachesTheWatch() {
        // The steps end at 400 of 1000, so the final 1000 comes as the client finishes. The run
        // must still pick up that report before it returns.
        Standin standin("0 1000,400 1000");
        standin.go();
        const CommandLine line = standin.copy(capture());
        QList<QPair<qint64, qint64>> reports;
        ombrix::RunWatch watch;
        watch.progress = [&](qint64 done, qint64 total) { reports.append({done, total}); };
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line, watch));
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.constLast(), (QPair<qint64, qint64>{1000, 1000}));
        // How many reports arrive is left open, as a quick step may pass unseen; two neighbours
        // must differ, though.
        for (qsizetype k = 1; k < reports.size(); ++k)
            QVERIFY(reports[k] != reports[k - 1]);
        QCOMPARE(ombrix::readTextFile(capture()).lines,
                 (QStringList{"`/tmp/a b.bin` -> `ombrix/umain`",
                              "Total: 1000 B, Transferred: 1000 B, Speed: 1000 B/s"}));
        QCOMPARE(standin.endings(), QStringList{"done"});
    }

    // A stop request ends the client (SIGTERM); the run returns once it has
    // ended, with its own last words in the capture.
    void stopRequestEndsTheClient() {
        Standin standin("0 1000,300 1000");
        const CommandLine line = standin.copy(capture());
        bool reported = false;
        ombrix::RunWatch watch;
        watch.progress = [&](qint64 done, qint64) { reported = reported || done == 300; };
        watch.stopRequested = [&] { return reported; };
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line, watch));
        QCOMPARE(standin.endings(), QStringList{"stopped"});
        QCOMPARE(
            ombrix::readTextFile(capture()).lines,
            QStringList{"mc: <ERROR> Failed to copy `/tmp/a b.bin`. The transfer was stopped."});
    }

    // A progress file named in the program's own environment is not handed to
    // a run that did not ask for progress.
    void inheritedProgressFileIsNotPassedOn() {
        Standin standin("0 1000");
        standin.go();
        const QString inherited = m_folder.filePath("inherited-progress");
        QVERIFY(QFile(inherited).open(QIODevice::WriteOnly | QIODevice::Truncate));
        qputenv(ombrix::kProgressVariable, inherited.toUtf8());
        const bool ran =
            static_cast<bool>(ombrix::ExecuteAndWaitForCompletion(standin.copy(capture())));
        qunsetenv(ombrix::kProgressVariable);
        QVERIFY(ran);
        QCOMPARE(QFileInfo(inherited).size(), 0);
        QCOMPARE(standin.endings(), QStringList{"done"});
    }

    // A job returns at once from start(); its thread goes on handling events
    // while the client runs, and finished() hands back the run's own lines, as
    // the waiting run does: after an appending run not what earlier runs left.
    void jobRunsWithoutHoldingItsThread() {
        Standin standin("0 1000");
        CommandLine line = standin.copy(capture());
        line.capture = CommandLine::Capture::Append;
        {
            QFile f(capture());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier run\n");
        }
        ombrix::ClientJob job(line);
        QSignalSpy started(&job, &ombrix::ClientJob::started);
        QSignalSpy finished(&job, &ombrix::ClientJob::finished);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(5);
        job.start();
        QVERIFY(job.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
        // The client waits for its go: the thread keeps ticking meanwhile.
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(job.isRunning());
        QCOMPARE(finished.size(), 0);
        standin.go();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const auto result = finished.at(0).at(0).value<ombrix::RunResult>();
        QVERIFY(result.started);
        QVERIFY(!result.stopped);
        QVERIFY(!result.error);
        QCOMPARE(result.output,
                 (QStringList{"`/tmp/a b.bin` -> `ombrix/umain`",
                              "Total: 1000 B, Transferred: 1000 B, Speed: 1000 B/s"}));
        QCOMPARE(ombrix::readTextFile(capture()).lines.first(), QStringLiteral("earlier run"));
        QVERIFY(job.isFinished());
        QCOMPARE(standin.endings(), QStringList{"done"});
    }

    // Asked for, the capture's lines reach outputArrived() as the program
    // writes them, whole lines only and each once, only the run's own, and all
    // of them before finished().
    void jobTellsItsLinesAsTheyCome() {
        const QString script = m_folder.filePath("lines.sh");
        const QString go = m_folder.filePath("lines-go");
        QFile::remove(go);
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nprintf 'first line\\nhalf'\nwhile [ ! -e '" + go.toUtf8() +
                    "' ]; do sleep 0.01; done\nprintf ' done\\nlast\\n'\n");
        }
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            QFile f(capture());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier run\n");
        }
        CommandLine line;
        line.program = script;
        line.capturedTo(capture(), CommandLine::Capture::Append);
        ombrix::ClientJob job(line);
        job.setReportsOutput(true);
        QStringList told;
        QSignalSpy finished(&job, &ombrix::ClientJob::finished);
        connect(&job, &ombrix::ClientJob::outputArrived, &job, [&](const QStringList& lines) {
            QVERIFY(finished.isEmpty());
            told += lines;
        });
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 10000);
        // The program waits, its second line not ended: only the first is told.
        QVERIFY(job.isRunning());
        QCOMPARE(told, QStringList{"first line"});
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const QStringList all{"first line", "half done", "last"};
        QCOMPARE(told, all);
        QCOMPARE(finished.at(0).at(0).value<ombrix::RunResult>().output, all);
    }

    // The client's bytes done and total reach progress() once each change,
    // the last report among them; standard input reaches the client.
    void jobTellsProgressAndHandsOverInput() {
        Standin standin("0 1000,400 1000");
        standin.go();
        ombrix::ClientJob job(standin.copy(capture()));
        job.setReportsProgress(true);
        QList<QPair<qint64, qint64>> reports;
        connect(&job, &ombrix::ClientJob::progress, [&](qint64 done, qint64 total) {
            reports.append({done, total});
        });
        QSignalSpy finished(&job, &ombrix::ClientJob::finished);
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.constLast(), (QPair<qint64, qint64>{1000, 1000}));
        for (qsizetype k = 1; k < reports.size(); ++k)
            QVERIFY(reports[k] != reports[k - 1]);

        CommandLine keys =
            CommandLine::client(m_folder.path(), {"alias", "set", "ombrix", "https://x"})
                .capturedTo(capture(), CommandLine::Capture::Truncate);
        keys.standardInput = QByteArray("0ali\nsecret-key\n");
        ombrix::ClientJob withInput(keys);
        QSignalSpy inputFinished(&withInput, &ombrix::ClientJob::finished);
        withInput.start();
        QTRY_COMPARE_WITH_TIMEOUT(inputFinished.size(), 1, 10000);
        QCOMPARE(parse(inputFinished.at(0).at(0).value<ombrix::RunResult>().output).standardInput,
                 QByteArray("0ali\nsecret-key\n"));
    }

    // cancel() asks the client to stop (SIGTERM) at once; finished() comes once
    // it has ended, marked stopped, with the client's own last words.
    void jobCancelStopsTheClient() {
        Standin standin("0 1000,300 1000");
        ombrix::ClientJob job(standin.copy(capture()));
        job.setReportsProgress(true);
        connect(&job, &ombrix::ClientJob::progress, &job, [&job](qint64 done, qint64) {
            if (done == 300)
                job.cancel();
        });
        QSignalSpy finished(&job, &ombrix::ClientJob::finished);
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const auto result = finished.at(0).at(0).value<ombrix::RunResult>();
        QVERIFY(result.started);
        QVERIFY(result.stopped);
        QCOMPARE(standin.endings(), QStringList{"stopped"});
        QCOMPARE(
            result.output,
            QStringList{"mc: <ERROR> Failed to copy `/tmp/a b.bin`. The transfer was stopped."});
        // Once finished, a cancel changes nothing.
        job.cancel();
        QCOMPARE(finished.size(), 1);
    }

    // A program that cannot start is told by finished(), never started(), and
    // not from inside start(): its owner hears it from the event loop.
    void jobWhoseProgramCannotStart_data() { programThatCannotStart_data(); }
    void jobWhoseProgramCannotStart() {
        QFETCH(QString, program);
        const CommandLine line = unstartable(program);
        ombrix::ClientJob job(line);
        QSignalSpy started(&job, &ombrix::ClientJob::started);
        QSignalSpy finished(&job, &ombrix::ClientJob::finished);
        job.start();
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QVERIFY(!finished.at(0).at(0).value<ombrix::RunResult>().started);
        QCOMPARE(started.size(), 0);
        QVERIFY(!job.isRunning());
    }

    // Several jobs run at once, each with its own capture and output; one
    // cancelled leaves the other running to its end.
    void severalJobsAtOnce() {
        Standin standin("0 1000");
        const QString second = m_folder.filePath("log/send1");
        QVERIFY(QFile(second).open(QIODevice::WriteOnly));
        ombrix::ClientJob first(standin.copy(capture()));
        CommandLine otherLine = standin.copy(second);
        otherLine.arguments = {"cp", "/tmp/other.bin", "ombrix/umain"};
        ombrix::ClientJob other(otherLine);
        first.setReportsProgress(true);
        other.setReportsProgress(true);
        // Each client has told its first progress: it is running and hears a stop.
        QSignalSpy firstProgress(&first, &ombrix::ClientJob::progress);
        QSignalSpy otherProgress(&other, &ombrix::ClientJob::progress);
        QSignalSpy firstFinished(&first, &ombrix::ClientJob::finished);
        QSignalSpy otherFinished(&other, &ombrix::ClientJob::finished);
        first.start();
        other.start();
        QTRY_VERIFY_WITH_TIMEOUT(!firstProgress.isEmpty() && !otherProgress.isEmpty(), 10000);
        first.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(firstFinished.size(), 1, 10000);
        QVERIFY(other.isRunning());
        standin.go();
        QTRY_COMPARE_WITH_TIMEOUT(otherFinished.size(), 1, 10000);
        QVERIFY(firstFinished.at(0).at(0).value<ombrix::RunResult>().stopped);
        QCOMPARE(otherFinished.at(0).at(0).value<ombrix::RunResult>().output.first(),
                 QStringLiteral("`/tmp/other.bin` -> `ombrix/umain`"));
        QCOMPARE(standin.endings(), (QStringList{"stopped", "done"}));
    }

    // The program ending: endClientJobs returns at once; every job under the
    // root is asked to stop, so is the one its owner starts on hearing the
    // first end, and one that does not stop is killed after the grace time.
    // The end is told once all have ended, their owners having heard them.
    void endingStopsEveryJobThenTellsTheEnd() {
        Standin standin("0 1000");
        const QString second = m_folder.filePath("log/send1");
        QVERIFY(QFile(second).open(QIODevice::WriteOnly));
        QObject root;
        QList<ombrix::RunResult> first;
        QList<ombrix::RunResult> next;
        CommandLine nextLine = standin.copy(second);
        nextLine.arguments = {"cp", "/tmp/next.bin", "ombrix/umain"};
        bool reported = false;
        ombrix::startClientJob(
            standin.copy(capture()), &root,
            [&](const ombrix::RunResult& result) {
                first << result;
                ombrix::startClientJob(nextLine, &root,
                                       [&](const ombrix::RunResult& ended) { next << ended; });
            },
            [&](qint64, qint64) { reported = true; });
        // A client that takes no notice of a stop.
        CommandLine stubbornLine;
        stubbornLine.program = QStringLiteral("/bin/sh");
        stubbornLine.arguments = {"-c", "trap '' TERM; exec sleep 600"};
        QList<ombrix::RunResult> stubborn;
        ombrix::ClientJob* stubbornJob = ombrix::startClientJob(
            stubbornLine, &root, [&](const ombrix::RunResult& result) { stubborn << result; });
        QSignalSpy stubbornStarted(stubbornJob, &ombrix::ClientJob::started);
        QTRY_VERIFY_WITH_TIMEOUT(reported && !stubbornStarted.isEmpty(), 10000);
        const auto stubbornPid = static_cast<pid_t>(stubbornJob->processId());
        QVERIFY(stubbornPid > 0);

        bool ended = false;
        ombrix::endClientJobs(&root, std::chrono::milliseconds(300), [&] {
            ended = true;
            // Each owner has heard its job's end by now.
            QCOMPARE(first.size(), 1);
            QCOMPARE(next.size(), 1);
            QCOMPARE(stubborn.size(), 1);
        });
        QVERIFY(!ended);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        QVERIFY(first.at(0).stopped);
        QCOMPARE(
            first.at(0).output,
            QStringList{"mc: <ERROR> Failed to copy `/tmp/a b.bin`. The transfer was stopped."});
        QVERIFY(next.at(0).stopped);
        QVERIFY(stubborn.at(0).stopped);
        QVERIFY(stubborn.at(0).started);
        QCOMPARE(standin.endings().value(0), QStringLiteral("stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(stubbornPid, 0) != 0, 10000);
        for (const ombrix::ClientJob* left : root.findChildren<ombrix::ClientJob*>())
            QVERIFY(!left->isRunning());
    }

    // With nothing running, the end is told from the event loop all the same.
    void endingWithoutJobs() {
        QObject root;
        bool ended = false;
        ombrix::endClientJobs(&root, std::chrono::milliseconds(ombrix::kEndingGraceMs),
                              [&] { ended = true; });
        QVERIFY(!ended);
        QTRY_VERIFY(ended);
    }

    // A job that goes while its client runs (its window closed) takes the
    // client with it.
    void destroyedJobEndsItsClient() {
        Standin standin({});
        auto job = std::make_unique<ombrix::ClientJob>(standin.copy(capture()));
        QSignalSpy started(job.get(), &ombrix::ClientJob::started);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
        const auto pid = static_cast<pid_t>(job->processId());
        QVERIFY(pid > 0);
        job.reset();
        // Gone (and reaped) without a go.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        QCOMPARE(standin.endings(), QStringList{});
    }

    void displayTextQuotesForAPosixShell_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::newRow("plain")
            << QStringList{"ls", "ombrix/alimain/"}
            << "/opt/ombrix/mc ls ombrix/alimain/ >/opt/ombrix/log/filename 2>&1";
        QTest::newRow("blank and quote")
            << QStringList{"cp", "/home/u/it's a file.txt", "ombrix/b"}
            << R"(/opt/ombrix/mc cp '/home/u/it'\''s a file.txt' ombrix/b >/opt/ombrix/log/filename 2>&1)";
        QTest::newRow("empty and dollar")
            << QStringList{"", "$(x)"} << "/opt/ombrix/mc '' '$(x)' >/opt/ombrix/log/filename 2>&1";
    }
    void displayTextQuotesForAPosixShell() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        const CommandLine line =
            CommandLine::client("/opt/ombrix", arguments)
                .capturedTo("/opt/ombrix/log/filename", CommandLine::Capture::Truncate);
        QCOMPARE(line.displayText(), display);
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
