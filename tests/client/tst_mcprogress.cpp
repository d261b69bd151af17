// The real `mc` against the local S3 server: the progress lines it appends to the file named by
// OMBRIX_MC_PROGRESS, and a stop signal in the middle of a transfer.
#include "clientrun.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::testsupport;

namespace {

// Runs the `mc` program as a child process against a local S3 server, then checks the progress
// file, the printed output, the exit code and what is left on both sides. initTestCase builds the
// home directory, starts the server and defines the alias `ombrix` that the copies go through, so
// it has to succeed first. Copies that may simply run to their end use run; tests that act in
// mid-transfer call start, poll the file through progressLines, and only then call finish. The
// server and the work directory are shared by all rows, so each row derives its own key and init
// lifts the throttle.
const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");

// -1 marks a line that could not be read; the tests check done >= 0 to catch it.
struct ProgressLine {
    qint64 done = -1;
    qint64 total = -1;
};

// The file's complete lines; a line that is not two numbers is returned as done = -1.
QList<ProgressLine> progressLines(const QString& path) {
    // A file that does not exist yet gives an empty list, so callers can poll from the moment the
    // process starts.
    QFile f(path);
    QList<ProgressLine> lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = f.readAll().split('\n');
    // The piece after the last newline is skipped: it is either empty or a line still being
    // written. "0 10\n5 1" gives only {0, 10}, not a cut-off total of 1.
    for (qsizetype i = 0; i + 1 < raw.size(); ++i) {
        static const QRegularExpression form(QStringLiteral("^(\\d+) (\\d+)$"));
        const auto m = form.match(QString::fromLatin1(raw[i]));
        lines.append(m.hasMatch()
                         ? ProgressLine{m.captured(1).toLongLong(), m.captured(2).toLongLong()}
                         : ProgressLine{});
    }
    return lines;
}

// Figures that differ from run to run (sizes and times) hidden, so two runs' outputs compare.
QString withoutFigures(QString text) {
    // Digits are matched with their dots and commas, so "12.5 MiB" and "3 MiB" both become "#
    // MiB". Units stay, and a change of unit would still show as a difference.
    static const QRegularExpression figures(QStringLiteral("[0-9][0-9.,]*"));
    return text.replace(figures, QStringLiteral("#"));
}

} // namespace

class TestMcProgress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void progressReported_data();
    void progressReported();
    void uploadCountsWhatTheServerHasTaken();
    void retriedUploadEndsAtItsSize_data();
    void retriedUploadEndsAtItsSize();
    void stoppedMidTransfer_data();
    void stoppedMidTransfer();

private:
    // Each entry of env is one "NAME=value" string. The caller passes the returned process to
    // finish.
    QProcess* start(const QStringList& args, const QString& progressFile,
                    const QStringList& env = {});
    QString finish(QProcess* p, int& exitCode);
    QString run(const QStringList& args, const QString& progressFile, int& exitCode,
                const QStringList& env = {}) {
        return finish(start(args, progressFile, env), exitCode);
    }
    bool remoteHas(const QString& key);

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    QTemporaryDir m_work;
};

QProcess* TestMcProgress::start(const QStringList& args, const QString& progressFile,
                                const QStringList& env) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell running the tests must not reach `mc`, or a run meant to
    // have no progress file would write one.
    e.remove(QStringLiteral("OMBRIX_MC_PROGRESS"));
    if (!progressFile.isEmpty())
        e.insert(QStringLiteral("OMBRIX_MC_PROGRESS"), progressFile);
    // Split at the first '=' only, so a value may itself contain one: "A=b=c" sets A to "b=c".
    // These pairs go in last and override what is already set.
    for (const QString& pair : env)
        e.insert(pair.section('=', 0, 0), pair.section('=', 1));
    return startClient(this, mcProgram, QStringList{"--config-dir", m_home->mcConfigDir()} + args,
                       {}, {}, e);
}

QString TestMcProgress::finish(QProcess* p, int& exitCode) {
    const McRun run = finishClient(p);
    exitCode = run.exitCode;
    return run.output;
}

bool TestMcProgress::remoteHas(const QString& key) {
    int code = -1;
    const QString listing = run({"ls", "ombrix/demo/"}, {}, code);
    // The space before and the newline after make the key match as a whole name at the end of a
    // line: "x.bin" is not found in a listing that only has "my-x.bin".
    return code == 0 && listing.contains(' ' + key + '\n');
}

void TestMcProgress::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    QVERIFY(m_work.isValid());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    // The server helpers return an error text, empty on success; comparing with QString() prints
    // that text when a step fails.
    QCOMPARE(m_server.start(), QString());
    QCOMPARE(defineProgramAlias(mcProgram, m_home->mcConfigDir(), m_server), QString());
}

void TestMcProgress::cleanupTestCase() {
    m_server.stop();
    m_home.reset();
}

void TestMcProgress::init() {
    // Runs before every row, so a throttle left by a row that failed halfway does not slow the
    // next one.
    QCOMPARE(m_server.setThrottle(0), QString());
}

void TestMcProgress::progressReported_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("env");
    // Throttled so that the transfer lasts long enough for lines in between.
    QTest::newRow("upload in one request") << true << 10 * kMiB << QStringList{};
    // 5242880 bytes are 5 MiB, so a 12 MiB file is over the threshold and goes up in parts.
    QTest::newRow("upload in parts")
        << true << 12 * kMiB << QStringList{"OMBRIX_MC_MULTIPART_THRESHOLD=5242880"};
    QTest::newRow("download") << false << 3 * kMiB << QStringList{};
    QTest::newRow("download in ranges")
        << false << 12 * kMiB << QStringList{"OMBRIX_MC_PART_SIZE=5242880"};
    // The cast is needed: QTest insists that a value has exactly its column's type, and a bare 0
    // is an int.
    QTest::newRow("empty upload") << true << qint64(0) << QStringList{};
    QTest::newRow("empty download") << false << qint64(0) << QStringList{};
}

void TestMcProgress::progressReported() {
    QFETCH(bool, upload);
    QFETCH(qint64, size);
    QFETCH(QStringList, env);
    const QString key =
        QStringLiteral("progress-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString local = m_work.filePath(key);
    const QByteArray hash = makeFile(local, size, 7);
    int code = -1;
    // A download needs its object on the server first; this upload has no progress file and is not
    // counted.
    if (!upload) {
        run({"cp", local, "ombrix/demo/" + key}, {}, code);
        QCOMPARE(code, 0);
    }
    const QStringList args =
        upload ? QStringList{"cp", local, "ombrix/demo/" + key}
               : QStringList{"cp", "ombrix/demo/" + key, m_work.filePath("down-" + key)};

    // The reference run, without the channel and at full speed. Only the second run is throttled,
    // which changes sizes and times at most, and withoutFigures hides those.
    const QString plain = run(args, {}, code, env);
    QCOMPARE(code, 0);
    QCOMPARE(m_server.setThrottle(2 * kMiB), QString());
    const QString progressFile = m_work.filePath("progress-" + key);
    const QString reported = run(args, progressFile, code, env);
    QCOMPARE(code, 0);

    // The ordinary output is the same with or without the channel.
    QCOMPARE(withoutFigures(reported), withoutFigures(plain));
    // MultilineOption lets ^ and $ match at every line, so a progress line anywhere in the output
    // is found.
    QVERIFY(!reported.contains(
        QRegularExpression(QStringLiteral("^\\d+ \\d+$"), QRegularExpression::MultilineOption)));

    const QList<ProgressLine> lines = progressLines(progressFile);
    QVERIFY(!lines.isEmpty());
    for (const ProgressLine& line : lines) {
        QVERIFY2(line.done >= 0, "a line that is not two numbers");
        // A total of 0 is accepted beside any count here; the last line must still carry the real
        // size.
        QVERIFY(line.done <= line.total || line.total == 0);
    }
    QCOMPARE(lines.first().done, qint64(0));
    QCOMPARE(lines.last().done, size);
    QCOMPARE(lines.last().total, size);
    // An upload reads a local file, so its size has to be right from the first line; a download's
    // first total is left unchecked.
    if (upload) {
        QCOMPARE(lines.first().total, size);
    } else {
        QCOMPARE(fileHash(m_work.filePath("down-" + key)), hash);
    }
    bool between = false;
    for (const ProgressLine& line : lines)
        between = between || (line.done > 0 && line.done < size);
    // An empty file has no figure strictly between 0 and its size, so those rows skip this check.
    if (size > 0)
        QVERIFY2(between, "no line while the bytes moved");
}

void TestMcProgress::uploadCountsWhatTheServerHasTaken() {
    // The server takes the request and leaves its body unread: what it holds is what its
    // socket's buffers took, far less than the file, and the file is not stored.
    const QString key = QStringLiteral("held-upload.bin");
    const QString local = m_work.filePath(key);
    const qint64 size = 12 * kMiB;
    QVERIFY(!makeFile(local, size, 11).isEmpty());
    // The hold must be in place before `mc` starts, or the PUT could be answered before the test
    // looks.
    QCOMPARE(m_server.holdUntilReleased(QStringLiteral("PUT"), QStringLiteral("/demo/") + key),
             QString());
    const QString progressFile = m_work.filePath("progress-" + key);
    QProcess* p = start({"cp", local, "ombrix/demo/" + key}, progressFile);
    // The bytes the server's side acknowledged show before any answer.
    QTRY_VERIFY_WITH_TIMEOUT(!progressLines(progressFile).isEmpty() &&
                                 progressLines(progressFile).last().done > 0,
                             30000);
    QVERIFY(m_server.hasRequest(QStringLiteral("PUT"), key));
    // Read while the request is still held, so every figure in this copy dates from before the
    // server's answer.
    const QList<ProgressLine> held = progressLines(progressFile);
    for (const ProgressLine& line : held) {
        QVERIFY2(line.done >= 0, "a line that is not two numbers");
        QCOMPARE(line.total, size);
        QVERIFY2(line.done < size, "the whole file counted before the server stored it");
    }
    // Must come before finish, which waits for a process that is itself waiting for this answer.
    QCOMPARE(m_server.releaseHeld(), QString());
    int code = -1;
    finish(p, code);
    QCOMPARE(code, 0);
    const QList<ProgressLine> lines = progressLines(progressFile);
    qint64 before = 0;
    for (const ProgressLine& line : lines) {
        QVERIFY2(line.done >= before, "the figure went down without a retry");
        before = line.done;
    }
    QCOMPARE(lines.last().done, size);
    QCOMPARE(lines.last().total, size);
    QVERIFY(remoteHas(key));
}

void TestMcProgress::retriedUploadEndsAtItsSize_data() {
    QTest::addColumn<bool>("resetAfterStored");
    QTest::newRow("refused") << false;
    QTest::newRow("connection reset after the body") << true;
}

void TestMcProgress::retriedUploadEndsAtItsSize() {
    QFETCH(bool, resetAfterStored);
    const QString key =
        QStringLiteral("retried-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString local = m_work.filePath(key);
    const qint64 size = 6 * kMiB;
    QVERIFY(!makeFile(local, size, 12).isEmpty());
    // Drops what earlier rows logged, so the count of PUTs below belongs to this run.
    QCOMPARE(m_server.clearRequests(), QString());
    // Either disturbance applies to one PUT only, so the second attempt goes through.
    QCOMPARE(resetAfterStored ? m_server.injectConnectionResets(1, QStringLiteral("PUT"), {}, true)
                              : m_server.injectFaults(503, 1, QStringLiteral("PUT")),
             QString());
    QCOMPARE(m_server.setThrottle(2 * kMiB), QString());
    const QString progressFile = m_work.filePath("progress-" + key);
    int code = -1;
    run({"cp", local, "ombrix/demo/" + key}, progressFile, code);
    QCOMPARE(code, 0);

    const RequestLog log = m_server.requests();
    QVERIFY2(log.error.isEmpty(), qPrintable(log.error));
    int puts = 0;
    for (const LoggedRequest& r : log.requests)
        puts += r.method == QStringLiteral("PUT") && r.path.endsWith(key);
    // One failed attempt and one that succeeded; a third would mean a needless retry.
    QCOMPARE(puts, 2);

    // The attempt that failed takes back what it counted: never more than the file.
    const QList<ProgressLine> lines = progressLines(progressFile);
    QVERIFY(!lines.isEmpty());
    // A drop is measured against the highest figure so far: 0, 6291456, 0, 6291456 sets wentDown
    // at the third line. Only the reset row demands a drop, since there the whole body had gone
    // out before the failure.
    qint64 highest = 0;
    bool wentDown = false;
    for (const ProgressLine& line : lines) {
        QVERIFY2(line.done >= 0, "a line that is not two numbers");
        QCOMPARE(line.total, size);
        QVERIFY2(line.done <= size, "more than the file counted");
        wentDown = wentDown || line.done < highest;
        highest = std::max(highest, line.done);
    }
    QCOMPARE(lines.last().done, size);
    if (resetAfterStored)
        QVERIFY2(wentDown, "the failed attempt's bytes were not taken back");
}

void TestMcProgress::stoppedMidTransfer_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QStringList>("env");
    QTest::newRow("upload in one request") << true << QStringList{};
    QTest::newRow("upload in parts")
        << true << QStringList{"OMBRIX_MC_MULTIPART_THRESHOLD=5242880"};
    QTest::newRow("download") << false << QStringList{};
    QTest::newRow("download in ranges") << false << QStringList{"OMBRIX_MC_PART_SIZE=5242880"};
}

void TestMcProgress::stoppedMidTransfer() {
    QFETCH(bool, upload);
    QFETCH(QStringList, env);
    const QString key =
        QStringLiteral("stopped-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString local = m_work.filePath(key);
    const QByteArray hash = makeFile(local, 16 * kMiB, 9);
    // A folder of its own, so that partialFiles sees only what this run left behind.
    const QString folder = m_work.filePath("target-" + key);
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/" + key;
    int code = -1;
    if (!upload) {
        run({"cp", local, "ombrix/demo/" + key}, {}, code);
        QCOMPARE(code, 0);
        // The target exists beforehand, to show that a stopped download leaves it untouched. The
        // QFile closes at the end of this block, which writes its text out before `mc` starts.
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("what the user had");
    }

    // Set after the seeding upload, so that only the transfer to be stopped is slow.
    QCOMPARE(m_server.setThrottle(kMiB), QString());
    const QString progressFile = m_work.filePath("progress-" + key);
    QProcess* p = start(upload ? QStringList{"cp", local, "ombrix/demo/" + key}
                               : QStringList{"cp", "ombrix/demo/" + key, target},
                        progressFile, env);
    // A download counts the bytes as they come; an upload only what the server
    // stored, so it is stopped once its body goes (the server has its request).
    QTRY_VERIFY_WITH_TIMEOUT(!progressLines(progressFile).isEmpty() &&
                                 (upload ? m_server.hasRequest("PUT", key)
                                         : progressLines(progressFile).last().done > kMiB),
                             30000);
    // terminate sends SIGTERM on Unix, which a program can catch; `mc` is expected to clean up,
    // print its message and exit with 1.
    p->terminate();
    const QString out = finish(p, code);
    QCOMPARE(code, 1);
    const QString source = upload ? local : "ombrix/demo/" + key;
    // The whole output is compared, so any further line fails the test.
    QCOMPARE(out, "mc: <ERROR> Failed to copy `" + source + "`. The transfer was stopped.\n");

    QCOMPARE(m_server.setThrottle(0), QString());
    if (upload) {
        QVERIFY(!remoteHas(key));
        // Parts already sent must be given up too. The list covers the whole server, so an upload
        // left open by another row would also show here.
        QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());
        QCOMPARE(fileHash(local), hash);
    } else {
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("what the user had"));
        QVERIFY(partialFiles(folder).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestMcProgress)
#include "tst_mcprogress.moc"
