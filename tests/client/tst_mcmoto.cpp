// The real `mc` against a second S3 implementation, moto's server, where it is installed: the
// commands the program runs, answered by a server other than the one the other tests use. It is
// plain HTTP on loopback and checks no signatures (its check is no reference for ours).
#include "ports.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator64>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
constexpr qint64 MiB = 1024 * 1024;
// Upper bound for one `mc` command; `mc()` kills the process when it is exceeded.
constexpr int commandTimeoutMs = 120 * 1000;

// Result of one finished command. `exitCode` stays at -1 when the process did not exit normally,
// for instance because it was killed on timeout, so a check for 0 fails then as well.
struct McRun {
    int exitCode = -1;
    QString output;
    // Blank lines are dropped, so an index into this list counts only lines with text.
    // `lifecycleRules()` splits `output` itself because it needs the blank ones counted.
    QStringList lines() const { return output.split('\n', Qt::SkipEmptyParts); }
};

// A `status` of 0 means no HTTP response came, since the missing attribute converts to 0.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// The name of a listing line: after "STANDARD" for an object, after the size for a folder.
QString listedName(const QString& line) {
    // With "5B STANDARD x" the marker is 10 characters long, counting both spaces, so the name
    // begins at `cut + 10`. Spaces inside the name survive.
    const qsizetype cut = line.indexOf(" STANDARD ");
    if (cut >= 0)
        return line.mid(cut + 10);
    // The search starts at the bracket closing the timestamp, so nothing before it can be taken
    // for the size. In "] 0B sub/" the name follows the three characters of "0B ". A line of
    // neither shape gives an empty name, which then fails the comparison in `listing()`.
    const qsizetype size = line.indexOf("0B ", line.indexOf(']'));
    return size < 0 ? QString() : line.mid(size + 3);
}

} // namespace

// Runs `mc` as a separate process for each command against one moto server that lives for the
// whole test case. Qt Test calls the private slots in declaration order, and that order matters:
// `initTestCase()` starts the server and makes the buckets, then `aliasSet()` defines the `moto`
// alias that the later commands use. The processes share the directory passed as `--config-dir`.
class TestMcMoto : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void aliasSet();
    void copyRoundTrip_data();
    void copyRoundTrip();
    void listing();
    void moveBothWays();
    void lifecycleRules();
    void errors_data();
    void errors();

private:
    McRun mc(const QStringList& args);
    // An unsigned request straight to the server (moto takes them).
    HttpAnswer http(const QByteArray& verb, const QString& pathAndQuery,
                    const QByteArray& body = {});
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Created only once moto is known to be installed, so it is still null when the cases are
    // skipped.
    std::unique_ptr<TempHome> m_home;
    QProcess m_moto;
    // Set by `initTestCase()` before the server starts; `endpoint()` is of no use until then.
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
    QString m_configDir;
};

// Both output channels are merged, so error text lands in `output` too, and comparing with an
// empty string also proves that no error was printed.
McRun TestMcMoto::mc(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(mcProgram, QStringList{"--config-dir", m_configDir} + args);
    // Closing the input gives the program end-of-file, so a read from standard input cannot wait
    // for an answer.
    p.closeWriteChannel();
    if (!p.waitForFinished(commandTimeoutMs))
        p.kill();
    // After a kill this waits for the process to end, so that exit status and remaining output can
    // be read. For a process already finished it returns at once.
    p.waitForFinished();
    McRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

HttpAnswer TestMcMoto::http(const QByteArray& verb, const QString& pathAndQuery,
                            const QByteArray& body) {
    // The path is taken as already percent-encoded: "a%20b.txt" names a key with a space.
    QNetworkRequest request(QUrl::fromEncoded((endpoint() + pathAndQuery).toUtf8()));
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A fallback one second beyond the transfer timeout, so the loop ends even if `finished` never
    // arrives. With `loop` as context, the timer does nothing once the loop is gone.
    QTimer::singleShot(31000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

void TestMcMoto::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    const QString moto = QStandardPaths::findExecutable("moto_server");
    // A skip here skips all the test functions, not just this one.
    if (moto.isEmpty())
        QSKIP("moto_server is not installed; these cases run where it is");
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();

    m_port = closedPort();
    m_moto.setProcessChannelMode(QProcess::MergedChannels);
    m_moto.start(moto, {"-H", "127.0.0.1", "-p", QString::number(m_port)});
    QVERIFY2(m_moto.waitForStarted(10000), qPrintable(m_moto.errorString()));
    // It says where it listens once it does.
    QByteArray said;
    const QDeadlineTimer deadline(60000);
    // Output is accumulated because the message may arrive split over several reads. The loop also
    // ends when the server exits early, and the check below then shows what it printed.
    while (!said.contains("Running on") && !deadline.hasExpired() &&
           m_moto.state() == QProcess::Running) {
        m_moto.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        said += m_moto.readAll();
    }
    QVERIFY2(said.contains("Running on"), said.constData());
    // A PUT on a bare path creates a bucket. `rules` is kept apart so that `lifecycleRules()`
    // starts without any rules.
    QCOMPARE(http("PUT", "/demo").status, 200);
    QCOMPARE(http("PUT", "/rules").status, 200);
}

void TestMcMoto::cleanupTestCase() {
    // Also reached after a skip, when the server was never started and there is nothing to stop.
    if (m_moto.state() != QProcess::NotRunning) {
        m_moto.terminate();
        if (!m_moto.waitForFinished(10000)) {
            m_moto.kill();
            m_moto.waitForFinished();
        }
    }
    m_home.reset();
}

void TestMcMoto::aliasSet() {
    const McRun r = mc({"alias", "set", "moto", endpoint(), "motokey", "moto-secret"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.lines(), QStringList{"Added `moto` successfully."});
}

// An empty threshold leaves the environment variable unset. The last row sets it to 5 MiB, which
// 37 MiB exceeds; 6 MiB would exceed it too, so the setting must not leak into other rows.
void TestMcMoto::copyRoundTrip_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("threshold"); // for parts, from the environment
    QTest::addColumn<QString>("total");
    QTest::newRow("empty file") << qint64(0) << QByteArray() << "Total: 0 B, Transferred: 0 B";
    QTest::newRow("17 bytes") << qint64(17) << QByteArray() << "Total: 17 B, Transferred: 17 B";
    QTest::newRow("6 MiB in one PUT")
        << 6 * MiB << QByteArray() << "Total: 6.0 MiB, Transferred: 6.0 MiB";
    QTest::newRow("37 MiB in parts")
        << 37 * MiB << QByteArray::number(5 * MiB) << "Total: 37.0 MiB, Transferred: 37.0 MiB";
}

void TestMcMoto::copyRoundTrip() {
    QFETCH(qint64, size);
    QFETCH(QByteArray, threshold);
    QFETCH(QString, total);
    // Runs on every way out, including the early return of a failed check.
    const auto unset = qScopeGuard([] { qunsetenv("OMBRIX_MC_MULTIPART_THRESHOLD"); });
    if (!threshold.isEmpty())
        qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", threshold);
    QTemporaryDir dir;
    const QString local = dir.filePath("payload one.bin");
    const QByteArray hash = makeFile(local, size, static_cast<quint64>(size) + 3);
    QVERIFY(!hash.isEmpty());
    // Each row gets its own folder, named after its tag, so the listing below must hold exactly
    // one entry.
    const QString folder = "moto/demo/sizes/" + QString(QTest::currentDataTag()) + "/";

    const McRun up = mc({"cp", local, folder});
    QVERIFY2(up.exitCode == 0, qPrintable(up.output));
    QCOMPARE(up.lines().size(), 2);
    QCOMPARE(up.lines()[0], "`" + local + "` -> `" + folder + "payload one.bin`");
    QVERIFY2(up.lines()[1].startsWith(total), qPrintable(up.lines()[1]));
    // Lists multipart uploads still open in the bucket; none may remain once the copy has reported
    // success.
    const HttpAnswer uploads = http("GET", "/demo?uploads");
    QCOMPARE(uploads.status, 200);
    QVERIFY2(!uploads.body.contains("<Upload>"), uploads.body.constData());

    const McRun ls = mc({"ls", folder});
    QCOMPARE(ls.exitCode, 0);
    QCOMPARE(ls.lines().size(), 1);
    QVERIFY2(ls.lines()[0].endsWith(" STANDARD payload one.bin"), qPrintable(ls.output));

    const QString back = dir.filePath("back.bin");
    const McRun down = mc({"cp", folder + "payload one.bin", back});
    QVERIFY2(down.exitCode == 0, qPrintable(down.output));
    // `value(1)` gives an empty string when the line is missing, so the check fails instead of
    // indexing out of range.
    QVERIFY(down.lines().value(1).startsWith(total));
    QCOMPARE(fileHash(back), hash);
}

void TestMcMoto::listing() {
    // A folder's own marker ("tree/", as other tools make them) is not an entry of it. (This
    // server refuses keys with line breaks.)
    for (const char* key : {"tree/", "tree/a%20b.txt", "tree/sub/x", "tree/sub/y", "tree/other/"})
        QVERIFY2(http("PUT", QStringLiteral("/demo/") + key, "12345").status == 200, key);
    const McRun tree = mc({"ls", "moto/demo/tree/"});
    QCOMPARE(tree.exitCode, 0);
    QStringList names;
    for (const QString& line : tree.lines())
        names << listedName(line);
    // Sorted so that the comparison does not depend on the order of output. `tree/sub/x` and
    // `tree/sub/y` collapse into the single entry `sub/`.
    names.sort();
    QCOMPARE(names, (QStringList{"a b.txt", "other/", "sub/"}));

    const McRun sub = mc({"ls", "moto/demo/tree/sub/"});
    QCOMPARE(sub.lines().size(), 2);
    QVERIFY(sub.lines()[0].endsWith("5B STANDARD x"));
    const McRun one = mc({"ls", "moto/demo/tree/a b.txt"});
    QCOMPARE(one.lines().size(), 1);
    QVERIFY(one.lines()[0].endsWith(" STANDARD a b.txt"));
    // This folder holds nothing but its own marker, so it shows up in its parent's listing while
    // its own listing is empty.
    const McRun empty = mc({"ls", "moto/demo/tree/other/"});
    QCOMPARE(empty.exitCode, 0);
    QCOMPARE(empty.output, QString());
    const McRun buckets = mc({"ls", "moto"});
    QCOMPARE(buckets.exitCode, 0);
    QVERIFY(buckets.output.contains(" 0B demo/\n") && buckets.output.contains(" 0B rules/\n"));
}

void TestMcMoto::moveBothWays() {
    QTemporaryDir dir;
    const QString local = dir.filePath("moving.txt");
    QFile f(local);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("on the move") == 11);
    // Closing flushes the 11 bytes to disk before the other process reads the file.
    f.close();
    const McRun up = mc({"mv", local, "moto/demo/moved/"});
    QCOMPARE(up.exitCode, 0);
    QVERIFY(!QFile::exists(local));
    const McRun down = mc({"mv", "moto/demo/moved/moving.txt", dir.filePath("back.txt")});
    QCOMPARE(down.exitCode, 0);
    QVERIFY(down.lines().value(1).contains("Transferred: 11 B"));
    // The download must also have removed the object from the server.
    QCOMPARE(mc({"ls", "moto/demo/moved/"}).output, QString());
}

void TestMcMoto::lifecycleRules() {
    const McRun none = mc({"ilm", "rule", "list", "--expiry", "moto/rules"});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.lines(), QStringList{"No lifecycle expiry rules are set on `moto/rules`."});
    const McRun add = mc({"ilm", "rule", "add", "--expiry-days", "30", "moto/rules"});
    QVERIFY2(add.exitCode == 0, qPrintable(add.output));
    const McRun list = mc({"ilm", "rule", "list", "--expiry", "moto/rules"});
    QCOMPARE(list.exitCode, 0);
    // Split with blank lines kept, because the row is found by its position: the sixth line, and
    // in it the tenth space-separated field, must be the 30 given to `--expiry-days`.
    const QStringList lines = list.output.split('\n');
    QVERIFY2(lines.size() >= 7, qPrintable(list.output));
    QCOMPARE(lines[5].split(' ', Qt::SkipEmptyParts).value(9), QStringLiteral("30"));
}

void TestMcMoto::errors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("subject");
    QTest::newRow("download of a missing object")
        << QStringList{"cp", "moto/demo/no such object", QDir::tempPath() + "/never-written"}
        << "moto/demo/no such object";
    QTest::newRow("listing of a missing bucket")
        << QStringList{"ls", "moto/nobucket/"} << "moto/nobucket";
    QTest::newRow("upload into a missing bucket")
        << QStringList{"cp", QString::fromUtf8(OMBRIX_TEST_SOURCE_DIR "/client/CMakeLists.txt"),
                       "moto/nobucket/"}
        << "CMakeLists.txt";
}

// A command killed on timeout also has a nonzero code, so the single line with its prefix and
// subject is what shows that the program itself reported the error.
void TestMcMoto::errors() {
    QFETCH(QStringList, args);
    QFETCH(QString, subject);
    const McRun r = mc(args);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> ") && r.output.contains(subject),
             qPrintable(r.output));
}

QTEST_GUILESS_MAIN(TestMcMoto)
#include "tst_mcmoto.moc"
