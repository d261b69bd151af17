// Downloads in ranges: the real `mc` against the local S3 server, directly and through the link
// model. The range size is set to its smallest (5 MiB) so that every boundary stays small.
#include "clientrun.hpp"
#include "linkproxy.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
constexpr qint64 R = 5 * kMiB; // the range size of these tests

// The bytes written so far into the one temporary file in dir (-1 while there is none).
qint64 partialSize(const QString& dir) {
    const QStringList files = partialFiles(dir);
    return files.size() == 1 ? QFileInfo(dir + "/" + files[0]).size() : -1;
}

QString rangeOf(qint64 first, qint64 last) {
    return QStringLiteral("bytes=%1-%2").arg(first).arg(last);
}

// The Range headers of the GETs of one object, in the order the server saw them.
QStringList rangesAsked(LocalS3Server& server, const QString& key) {
    QStringList ranges;
    for (const auto& r : server.requests().requests)
        if (r.method == "GET" && r.path.endsWith("/" + key))
            ranges << r.range;
    return ranges;
}

// The ranges a download of size bytes asks for, one each.
QStringList expectedRanges(qint64 size, qint64 R = ::R) {
    // The first GET asks for the first range whatever the size; an empty object has none to
    // give, and is asked for again whole.
    if (size == 0)
        return {rangeOf(0, R - 1), QString()};
    if (size <= R)
        return {rangeOf(0, R - 1)};
    QStringList ranges;
    for (qint64 at = 0; at < size; at += R)
        ranges << rangeOf(at, std::min(size, at + R) - 1);
    return ranges;
}

QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

class TestMcRangedDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sizesAroundEachBoundary_data();
    void sizesAroundEachBoundary();
    void failedRangeRetriedAlone_data();
    void failedRangeRetriedAlone();
    void rangeFailingForGood();
    void corruptionCaught_data();
    void corruptionCaught();
    void objectChangedMidDownload();
    void serverVanishesMidDownload();
    void badSettingRefused_data();
    void badSettingRefused();

private:
    QProcess* startMc(const QStringList& args);
    McRun finish(QProcess* p) { return finishClient(p); }
    McRun mc(const QStringList& args) { return finish(startMc(args)); }
    QString defineAlias(const QString& name, const QString& url, const LocalS3Server& server);
    // Puts a seeded object of size bytes at key (in one PUT); returns its SHA-256.
    QByteArray putObject(const QString& key, qint64 size, quint64 seed);

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    LinkProxy m_link; // in front of m_server: 20 MB/s per connection, 5 ms
    QTemporaryDir m_work;
    QString m_configDir;
};

QProcess* TestMcRangedDownload::startMc(const QStringList& args) {
    return startClient(this, mcProgram, QStringList{"--config-dir", m_configDir} + args);
}

QString TestMcRangedDownload::defineAlias(const QString& name, const QString& url,
                                          const LocalS3Server& server) {
    QProcess* p = startMc({"alias", "set", name, url, server.accessKey(), server.secretKey()});
    const McRun r = finish(p);
    return r.exitCode == 0 ? QString() : r.output;
}

QByteArray TestMcRangedDownload::putObject(const QString& key, qint64 size, quint64 seed) {
    const QString local = m_work.filePath("upload.bin");
    const QByteArray hash = makeFile(local, size, seed);
    const McRun r = mc({"cp", local, "ombrix/demo/" + key});
    QFile::remove(local);
    return r.exitCode == 0 ? hash : QByteArray();
}

void TestMcRangedDownload::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    QCOMPARE(m_server.start(), QString());
    QCOMPARE(m_link.start(m_server.port(), 20'000'000, 5), QString());
    QVERIFY(QDir().mkpath(m_configDir + "/certs/CAs"));
    QVERIFY(QFile::copy(m_server.caCertPath(), m_configDir + "/certs/CAs/test-ca.pem"));
    QCOMPARE(defineAlias("ombrix", m_server.endpoint(), m_server), QString());
    QCOMPARE(
        defineAlias("link", QStringLiteral("https://localhost:%1").arg(m_link.port()), m_server),
        QString());
}

void TestMcRangedDownload::cleanupTestCase() {
    m_link.stop();
    m_server.stop();
    m_home.reset();
}

void TestMcRangedDownload::init() {
    qputenv("OMBRIX_MC_PART_SIZE", QByteArray::number(R));
    // Every object of these tests goes up in one PUT, so that its entity tag is its MD5.
    qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", QByteArray::number(5ll << 30));
    QCOMPARE(m_server.clearFaults(), QString());
    QCOMPARE(m_server.clearRequests(), QString());
}

void TestMcRangedDownload::cleanup() {
    for (const char* name :
         {"OMBRIX_MC_PART_SIZE", "OMBRIX_MC_MULTIPART_THRESHOLD", "OMBRIX_MC_DOWNLOAD_STREAMS",
          "OMBRIX_MC_LIMIT_DOWNLOAD", "OMBRIX_MC_PROGRESS"})
        qunsetenv(name);
    m_server.setThrottle(0);
}

void TestMcRangedDownload::sizesAroundEachBoundary_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("streams"); // empty: the default
    QTest::addColumn<QString>("alias");      // the server directly, or through the link model
    QTest::addColumn<qint64>("rangeSize");

    QTest::newRow("empty") << qint64(0) << QByteArray() << "ombrix" << R;
    QTest::newRow("one byte") << qint64(1) << QByteArray() << "ombrix" << R;
    QTest::newRow("one range less a byte") << R - 1 << QByteArray() << "ombrix" << R;
    QTest::newRow("one range") << R << QByteArray() << "ombrix" << R;
    QTest::newRow("one range and a byte") << R + 1 << QByteArray() << "ombrix" << R;
    QTest::newRow("two ranges less a byte") << 2 * R - 1 << QByteArray() << "ombrix" << R;
    QTest::newRow("two ranges") << 2 * R << QByteArray() << "ombrix" << R;
    QTest::newRow("two ranges and a byte") << 2 * R + 1 << QByteArray() << "ombrix" << R;
    QTest::newRow("more ranges than streams") << 5 * R + 3 << QByteArray("2") << "ombrix" << R;
    QTest::newRow("through the link model") << 4 * R + 1 << QByteArray() << "link" << R;
    // Ranges that do not start on a disk block cannot be written around the page cache.
    QTest::newRow("ranges off the disk blocks")
        << 3 * (R + 1) + 5 << QByteArray() << "ombrix" << R + 1;
}

void TestMcRangedDownload::sizesAroundEachBoundary() {
    QFETCH(qint64, size);
    QFETCH(QByteArray, streams);
    QFETCH(QString, alias);
    QFETCH(qint64, rangeSize);
    qputenv("OMBRIX_MC_PART_SIZE", QByteArray::number(rangeSize));
    if (!streams.isEmpty())
        qputenv("OMBRIX_MC_DOWNLOAD_STREAMS", streams);
    const QString key = QStringLiteral("sizes/%1.bin").arg(size);
    const QByteArray hash = putObject(key, size, static_cast<quint64>(size) + 11);
    QVERIFY(!hash.isEmpty());
    QCOMPARE(m_server.clearRequests(), QString());

    QTemporaryDir dir;
    const McRun r = mc({"cp", alias + "/demo/" + key, dir.filePath("back.bin")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(r.lines().size(), 2);
    QVERIFY2(r.lines()[1].startsWith(QStringLiteral("Total: ")), qPrintable(r.output));
    QCOMPARE(QFileInfo(dir.filePath("back.bin")).size(), size);
    QCOMPARE(fileHash(dir.filePath("back.bin")), hash);
    QVERIFY(partialFiles(dir.path()).isEmpty());
    // Every range exactly once, and nothing else.
    const QString file = key.section('/', -1);
    QCOMPARE(sorted(rangesAsked(m_server, file)), sorted(expectedRanges(size, rangeSize)));
}

void TestMcRangedDownload::failedRangeRetriedAlone_data() {
    QTest::addColumn<qint64>("faultAt"); // the first byte of the range that fails
    QTest::addColumn<int>("status");     // 0: the answer is cut off
    QTest::addColumn<qint64>("cutAfter");

    QTest::newRow("a later range answers 503") << R << 503 << qint64(0);
    QTest::newRow("a later range answers 500") << 2 * R << 500 << qint64(0);
    QTest::newRow("a later range cut off midway") << 2 * R << 0 << qint64(kMiB + 4321);
    QTest::newRow("the first range cut off midway") << qint64(0) << 0 << qint64(3 * kMiB + 7);
    QTest::newRow("the last range cut off at its first byte") << 3 * R << 0 << qint64(1);
}

void TestMcRangedDownload::failedRangeRetriedAlone() {
    QFETCH(qint64, faultAt);
    QFETCH(int, status);
    QFETCH(qint64, cutAfter);
    const qint64 size = 3 * R + 77;
    const QByteArray hash = putObject("retry/object.bin", size, 5);
    QVERIFY(!hash.isEmpty());
    QCOMPARE(m_server.clearRequests(), QString());
    QCOMPARE(
        m_server.injectRangeFaults(QStringLiteral("bytes=%1-").arg(faultAt), 1, status, cutAfter),
        QString());

    QTemporaryDir dir;
    // The bytes a failed attempt gave back and the resumed range kept count once in the end.
    qputenv("OMBRIX_MC_PROGRESS", dir.filePath("progress").toLocal8Bit());
    const McRun r = mc({"cp", "ombrix/demo/retry/object.bin", dir.filePath("back.bin")});
    qunsetenv("OMBRIX_MC_PROGRESS");
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(fileHash(dir.filePath("back.bin")), hash);
    const QList<QByteArray> progress = readAll(dir.filePath("progress")).trimmed().split('\n');
    QCOMPARE(progress.last(), QByteArray::number(size) + ' ' + QByteArray::number(size));
    QVERIFY(partialFiles(dir.path()).isEmpty());

    // The failed range is asked for again, from where its bytes stopped; the others once.
    const qint64 last = std::min(size, faultAt + R) - 1;
    QStringList expected = expectedRanges(size);
    expected << rangeOf(faultAt + cutAfter, last);
    QCOMPARE(sorted(rangesAsked(m_server, "object.bin")), sorted(expected));
}

void TestMcRangedDownload::rangeFailingForGood() {
    // The second range is refused while the first still arrives through the link model: the
    // download fails with the refusal, not with the first range's being cut off after it.
    QVERIFY(!putObject("refused.bin", 3 * R + 77, 6).isEmpty());
    QTemporaryDir dir;
    const QString target = dir.filePath("refused.bin");
    QVERIFY(writeFile(target, "kept"));
    QCOMPARE(m_server.injectRangeFaults(QStringLiteral("bytes=%1-").arg(R), 1, 403), QString());
    const McRun r = mc({"cp", "link/demo/refused.bin", target});
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `link/demo/refused.bin`. Injected "
                                 "fault: AccessDenied"),
             qPrintable(r.output));
    QCOMPARE(readAll(target), QByteArray("kept"));
    QVERIFY(partialFiles(dir.path()).isEmpty());
}

void TestMcRangedDownload::corruptionCaught_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("flipAt"); // the byte changed on the server's disk
    QTest::newRow("in one GET") << R - 1 << qint64(12345);
    QTest::newRow("in ranges, in the first") << 3 * R + 1 << qint64(7);
    QTest::newRow("in ranges, in a later one") << 3 * R + 1 << 2 * R + 99;
    QTest::newRow("in ranges, the last byte") << 3 * R + 1 << 3 * R;
}

void TestMcRangedDownload::corruptionCaught() {
    // A byte of the stored object changes behind the server's back, so its entity tag, the MD5
    // it was stored with, no longer matches what it sends: the download must refuse the bytes.
    QFETCH(qint64, size);
    QFETCH(qint64, flipAt);
    const QString key = QStringLiteral("corrupt-%1-%2.bin").arg(size).arg(flipAt);
    QVERIFY(!putObject(key, size, 101).isEmpty());
    QFile stored(m_server.dataDir() + "/demo/" + key + "._S3rver_object");
    QVERIFY2(stored.open(QIODevice::ReadWrite), qPrintable(stored.fileName()));
    QVERIFY(stored.seek(flipAt));
    const char byte = stored.read(1).at(0);
    QVERIFY(stored.seek(flipAt));
    QCOMPARE(stored.write(QByteArray(1, static_cast<char>(byte ^ 0x20))), qint64(1));
    stored.close();

    QTemporaryDir dir;
    const McRun r = mc({"cp", "ombrix/demo/" + key, dir.filePath("back.bin")});
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `ombrix/demo/" + key +
                                 "`. The download was corrupted in transit (MD5 mismatch)."),
             qPrintable(r.output));
    QVERIFY(!QFile::exists(dir.filePath("back.bin")));
    QVERIFY(partialFiles(dir.path()).isEmpty());
}

void TestMcRangedDownload::objectChangedMidDownload() {
    // The download runs through the link model held to 1 MB/s per connection, so the object is
    // replaced (directly, in well under the 5 s a first range takes) while the first ranges are
    // still arriving; the ranges asked for after that must not mix the new object's bytes into
    // the old one's.
    LinkProxy slow;
    QCOMPARE(slow.start(m_server.port(), 1'000'000, 5), QString());
    QCOMPARE(defineAlias("slow", QStringLiteral("https://localhost:%1").arg(slow.port()), m_server),
             QString());
    const qint64 size = 8 * R;
    QVERIFY(!putObject("changing.bin", size, 61).isEmpty());
    QTemporaryDir dir;
    const QString target = dir.filePath("changing.bin");
    QVERIFY(writeFile(target, "what the user had"));
    const QString replacement = m_work.filePath("replacement.bin");
    QVERIFY(!makeFile(replacement, size, 62).isEmpty());
    qputenv("OMBRIX_MC_DOWNLOAD_STREAMS", "4");

    QProcess* p = startMc({"cp", "slow/demo/changing.bin", target});
    QTRY_VERIFY_WITH_TIMEOUT(partialSize(dir.path()) > 0, 30000);
    QCOMPARE(mc({"cp", replacement, "ombrix/demo/changing.bin"}).exitCode, 0);
    const McRun r = finish(p);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `slow/demo/changing.bin`. The "
                                 "object changed on the server while it was downloaded."),
             qPrintable(r.output));
    QCOMPARE(readAll(target), QByteArray("what the user had"));
    QVERIFY(partialFiles(dir.path()).isEmpty());
}

void TestMcRangedDownload::serverVanishesMidDownload() {
    // The run whose server is killed under it gives up once it has been silent for a few
    // seconds, not for the minute a run waits by default for a link to come back.
    qputenv("OMBRIX_MC_RATE_WINDOW", "5");
    const auto window = qScopeGuard([] { qunsetenv("OMBRIX_MC_RATE_WINDOW"); });
    LocalS3Server dying;
    LocalS3ServerOptions options;
    options.certificates = m_server.options().certificates;
    QCOMPARE(dying.start(options), QString());
    LinkProxy slow;
    QCOMPARE(slow.start(dying.port(), 2'000'000, 5), QString());
    QCOMPARE(defineAlias("dying", dying.endpoint(), dying), QString());
    QCOMPARE(
        defineAlias("dyingslow", QStringLiteral("https://localhost:%1").arg(slow.port()), dying),
        QString());
    QTemporaryDir dir;
    const QString local = dir.filePath("source.bin");
    QVERIFY(!makeFile(local, 6 * R, 71).isEmpty());
    QCOMPARE(mc({"cp", local, "dying/demo/large.bin"}).exitCode, 0);
    const QString target = dir.filePath("large.bin");
    QVERIFY(writeFile(target, "the file the user already had"));

    QProcess* p = startMc({"cp", "dyingslow/demo/large.bin", target});
    QTRY_VERIFY_WITH_TIMEOUT(partialSize(dir.path()) > kMiB, 30000);
    slow.stop();
    dying.kill();
    const McRun r = finish(p);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `dyingslow/demo/large.bin`. "),
             qPrintable(r.output));
    QCOMPARE(readAll(target), QByteArray("the file the user already had"));
    // What arrived stays for the next run, beside the target and private.
    const QStringList left = partialFiles(dir.path());
    QCOMPARE(left.size(), 1);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(dir.filePath(left[0])).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void TestMcRangedDownload::badSettingRefused_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("no streams") << QByteArray("OMBRIX_MC_DOWNLOAD_STREAMS") << QByteArray("0");
    QTest::newRow("too many streams")
        << QByteArray("OMBRIX_MC_DOWNLOAD_STREAMS") << QByteArray("65");
    QTest::newRow("streams in words")
        << QByteArray("OMBRIX_MC_DOWNLOAD_STREAMS") << QByteArray("four");
    QTest::newRow("negative streams")
        << QByteArray("OMBRIX_MC_DOWNLOAD_STREAMS") << QByteArray("-1");
    QTest::newRow("range below 5 MiB") << QByteArray("OMBRIX_MC_PART_SIZE") << QByteArray("1000");
    QTest::newRow("range with a unit") << QByteArray("OMBRIX_MC_PART_SIZE") << QByteArray("8MiB");
    QTest::newRow("limit in words") << QByteArray("OMBRIX_MC_LIMIT_DOWNLOAD") << QByteArray("fast");
    QTest::newRow("limit with a sign")
        << QByteArray("OMBRIX_MC_LIMIT_DOWNLOAD") << QByteArray("+100");
}

void TestMcRangedDownload::badSettingRefused() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QVERIFY(!putObject("settings.bin", 10, 81).isEmpty());
    QTemporaryDir dir;
    const QString target = dir.filePath("settings.bin");
    QVERIFY(writeFile(target, "kept"));
    qputenv(name.constData(), value);
    QCOMPARE(m_server.clearRequests(), QString());
    const McRun r = mc({"cp", "ombrix/demo/settings.bin", target});
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `ombrix/demo/settings.bin`. " + name +
                                 " must be a whole number "),
             qPrintable(r.output));
    QCOMPARE(readAll(target), QByteArray("kept"));
    QVERIFY(partialFiles(dir.path()).isEmpty());
    QVERIFY(m_server.requests().requests.isEmpty()); // refused before anything was asked
}

QTEST_GUILESS_MAIN(TestMcRangedDownload)
#include "tst_mcrangeddownload.moc"
