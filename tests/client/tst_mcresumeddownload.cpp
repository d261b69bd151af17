// A download in ranges ended at a known point (its next ranges held unanswered by the local S3
// server, then the client killed) and run again: the next run fetches only the ranges missing, of
// the same object, and the file is the object byte for byte; an object replaced meanwhile, an
// expired or switched-off going on, a damaged record and a temporary file of another size than
// recorded start anew. The target's name never holds a partial file.
#include "clientrun.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
constexpr qint64 R = 5 * kMiB;          // the range size of these tests
constexpr qint64 kSize = 7 * R + 12345; // eight ranges, the last a short one
constexpr int kRanges = 8;
constexpr int kStreams = 2;

QString rangeOf(int i) {
    return QStringLiteral("bytes=%1-%2").arg(i * R).arg(std::min(kSize, (i + 1) * R) - 1);
}

// One GET of the server's log.
struct Get {
    QString range;
    int status = 0;
    qint64 bytes = 0;
    QString fault;
};

} // namespace

class TestMcResumedDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void interruptedDownloadGoesOn_data();
    void interruptedDownloadGoesOn();
    void partialOfAnotherDownload_data();
    void partialOfAnotherDownload();

private:
    QProcessEnvironment environment() const;
    QProcess* startMc(const QStringList& args, const QStringList& wrapper = {},
                      const QProcessEnvironment& env = {}) {
        return startClient(this, mcProgram, QStringList{"--config-dir", m_configDir} + args, {},
                           wrapper, env.isEmpty() ? environment() : env);
    }
    McRun mc(const QStringList& args) { return finishClient(startMc(args)); }
    QByteArray putObject(const QString& key, quint64 seed);
    QString holdRange(int i, int count = 1);
    QList<Get> gets(const QString& key);
    void cutOff(const QString& key, const QString& target, int heldFrom, bool stalled = false);

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    QTemporaryDir m_work;
    QString m_configDir;
};

QProcessEnvironment TestMcResumedDownload::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_MC_PART_SIZE", QString::number(R));
    env.insert("OMBRIX_MC_DOWNLOAD_STREAMS", QString::number(kStreams));
    // Objects go up in one PUT, so that their entity tag is their MD5.
    env.insert("OMBRIX_MC_MULTIPART_THRESHOLD", QString::number(5ll << 30));
    return env;
}

QByteArray TestMcResumedDownload::putObject(const QString& key, quint64 seed) {
    const QString local = m_work.filePath("upload.bin");
    const QByteArray hash = makeFile(local, kSize, seed);
    const McRun r = mc({"cp", local, "ombrix/demo/" + key});
    QFile::remove(local);
    return r.exitCode == 0 ? hash : QByteArray();
}

// The next count GETs of range i are never answered.
QString TestMcResumedDownload::holdRange(int i, int count) {
    const QString prefix = QStringLiteral("bytes=%1-").arg(i * R);
    const HttpReply reply = m_server.httpRequest(
        "POST", QStringLiteral("/_ombrix/faults?hold=1&count=%1&method=GET&range=").arg(count) +
                    QString::fromLatin1(QUrl::toPercentEncoding(prefix)));
    return reply.ok() && reply.status == 200 ? QString() : reply.error + reply.body;
}

QList<Get> TestMcResumedDownload::gets(const QString& key) {
    QList<Get> out;
    const HttpReply reply = m_server.httpRequest("GET", "/_ombrix/requests");
    const QJsonArray all = QJsonDocument::fromJson(reply.body)["requests"].toArray();
    for (const auto& value : all) {
        const QJsonObject r = value.toObject();
        if (r["method"].toString() == "GET" && r["path"].toString().endsWith("/" + key))
            out.append({r["range"].toString(), r["status"].toInt(), qint64(r["bytes"].toDouble()),
                        r["fault"].toString()});
    }
    return out;
}

void TestMcResumedDownload::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    QCOMPARE(m_server.start(), QString());
    QVERIFY(QDir().mkpath(m_configDir + "/certs/CAs"));
    QVERIFY(QFile::copy(m_server.caCertPath(), m_configDir + "/certs/CAs/test-ca.pem"));
    const McRun alias = finishClient(
        startClient(this, mcProgram,
                    {"--config-dir", m_configDir, "alias", "set", "ombrix", m_server.endpoint()},
                    (m_server.accessKey() + '\n' + m_server.secretKey() + '\n').toUtf8()));
    QVERIFY2(alias.exitCode == 0, qPrintable(alias.output));
}

void TestMcResumedDownload::cleanupTestCase() {
    m_server.stop();
    m_home.reset();
}

void TestMcResumedDownload::init() {
    QCOMPARE(m_server.clearFaults(), QString());
    QCOMPARE(m_server.clearRequests(), QString());
}

// A download of key to target that gets every range before heldFrom and none from it on: once all
// of its streams wait for a held range, it is killed; or, with the link down past the pace
// (every try held, a pace of two seconds), it gives up by itself.
void TestMcResumedDownload::cutOff(const QString& key, const QString& target, int heldFrom,
                                   bool stalled) {
    const QString file = key.section('/', -1);
    for (int i = heldFrom; i < kRanges; ++i)
        QCOMPARE(holdRange(i, stalled ? 1000 : 1), QString());
    QProcessEnvironment firstEnv = environment();
    if (stalled)
        firstEnv.insert("OMBRIX_MC_RATE_WINDOW", "2");
    QProcess* first = startMc({"cp", "ombrix/demo/" + key, target}, {}, firstEnv);
    if (stalled) {
        const McRun r = finishClient(first);
        QVERIFY(r.exitCode != 0);
        QCOMPARE(r.lines().size(), 1);
        QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `ombrix/demo/" + key + "`. "),
                 qPrintable(r.output));
    } else {
        const int held = heldFrom == 0 ? 1 : std::min(kStreams, kRanges - heldFrom);
        const auto heldNow = [&] {
            const QList<Get> log = gets(file);
            return int(std::count_if(log.begin(), log.end(),
                                     [](const Get& g) { return g.fault == "hold"; }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(heldNow(), held, 60000);
        ::kill(pid_t(first->processId()), SIGKILL);
        finishClient(first);
    }
    QCOMPARE(m_server.clearFaults(), QString());
}

void TestMcResumedDownload::interruptedDownloadGoesOn_data() {
    QTest::addColumn<int>("heldFrom"); // the first range the first run never gets
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("kept"); // ranges the next run keeps

    QTest::newRow("killed before the first byte") << 0 << "nothing" << 0;
    QTest::newRow("killed in the middle") << 3 << "nothing" << 3;
    QTest::newRow("killed near the end") << kRanges - kStreams << "nothing" << kRanges - kStreams;
    QTest::newRow("link down past the pace") << 3 << "stalled" << 3;
    QTest::newRow("object replaced") << 3 << "replaced" << 0;
    QTest::newRow("begun eight days ago") << 3 << "eight days" << 0;
    QTest::newRow("going on turned off") << 3 << "off" << 0;
    QTest::newRow("record damaged") << 3 << "record damaged" << 0;
    QTest::newRow("partial shorter than recorded") << 3 << "shorter" << 0;
    QTest::newRow("partial longer than recorded") << 3 << "longer" << 0;
}

void TestMcResumedDownload::interruptedDownloadGoesOn() {
    QFETCH(int, heldFrom);
    QFETCH(QString, meanwhile);
    QFETCH(int, kept);
    const QString file = QString(QTest::currentDataTag()).replace(' ', '-') + ".bin";
    const QString key = "resumed/" + file;
    QByteArray hash = putObject(key, 41);
    QVERIFY(!hash.isEmpty());
    QTemporaryDir dir;
    const QString target = dir.filePath(file);
    QVERIFY(writeFile(target, "what the user had"));

    const bool stalled = meanwhile == "stalled";
    cutOff(key, target, heldFrom, stalled);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_server.clearFaults(), QString());

    // The target still holds what the user had; what arrived is beside it, private.
    QCOMPARE(readAll(target), QByteArray("what the user had"));
    const QStringList left = partialFiles(dir.path());
    QCOMPARE(left.size(), 1);
    const QString partial = dir.filePath(left[0]);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(partial).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(qint64(st.st_size), heldFrom == 0 ? 0 : kSize);

    QStringList wrapper;
    QProcessEnvironment env = environment();
    const QDir records(m_configDir + "/downloads");
    if (meanwhile == "replaced") {
        hash = putObject(key, 42);
        QVERIFY(!hash.isEmpty());
    } else if (meanwhile == "eight days") {
        const QString faketime = QStandardPaths::findExecutable("faketime");
        if (faketime.isEmpty())
            QSKIP("faketime is not installed");
        wrapper = {faketime, "-f", "+8d"};
    } else if (meanwhile == "off") {
        env.insert("OMBRIX_MC_RESUME_DAYS", "0");
    } else if (meanwhile == "record damaged") {
        const QStringList names = records.entryList(QDir::Files);
        QCOMPARE(names.size(), 1);
        QFile record(records.filePath(names[0]));
        QVERIFY(record.open(QIODevice::ReadWrite));
        const QByteArray text = record.readAll();
        QVERIFY(record.seek(text.size() / 2));
        QCOMPARE(record.write(QByteArray(1, char(text[text.size() / 2] ^ 0x01))), qint64(1));
    } else if (meanwhile == "shorter" || meanwhile == "longer") {
        QVERIFY(QFile::resize(partial, meanwhile == "shorter" ? kSize - 1 : kSize + 1));
    }

    QCOMPARE(m_server.clearRequests(), QString());
    const McRun again = finishClient(startMc({"cp", "ombrix/demo/" + key, target}, wrapper, env));
    QVERIFY2(again.exitCode == 0, qPrintable(again.output));
    QCOMPARE(QFileInfo(target).size(), kSize);
    QCOMPARE(fileHash(target), hash);
    QVERIFY(partialFiles(dir.path()).isEmpty());
    QVERIFY(records.entryList(QDir::Files).isEmpty());

    // Only the ranges missing were fetched, each once; an object replaced meanwhile was asked
    // for once as the one recorded (and refused), then fetched whole.
    QStringList fetched;
    qint64 bytes = 0;
    int refused = 0;
    for (const Get& g : gets(file)) {
        if (g.status == 206) {
            fetched << g.range;
            bytes += g.bytes;
        } else if (g.status == 403 && !wrapper.isEmpty()) {
            // A clock eight days ahead is refused once, and then corrected.
        } else {
            QCOMPARE(g.status, 412);
            ++refused;
        }
    }
    QStringList expected;
    for (int i = kept; i < kRanges; ++i)
        expected << rangeOf(i);
    std::sort(fetched.begin(), fetched.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(fetched, expected);
    QCOMPARE(bytes, kSize - kept * R);
    QCOMPARE(refused, meanwhile == "replaced" ? 1 : 0);
}

void TestMcResumedDownload::partialOfAnotherDownload_data() {
    QTest::addColumn<bool>("expired");
    QTest::newRow("begun the same day: kept") << false;
    QTest::newRow("begun eight days ago: removed") << true;
}

// A download of another object to another folder removes what a cut-off download left only once
// it is older than the limit, and leaves that download's target alone.
void TestMcResumedDownload::partialOfAnotherDownload() {
    QFETCH(bool, expired);
    QStringList wrapper;
    if (expired) {
        const QString faketime = QStandardPaths::findExecutable("faketime");
        if (faketime.isEmpty())
            QSKIP("faketime is not installed");
        wrapper = {faketime, "-f", "+8d"};
    }
    const QString key = expired ? "other/expired.bin" : "other/young.bin";
    QVERIFY(!putObject(key, 43).isEmpty());
    QVERIFY(!putObject("other/second.bin", 44).isEmpty());
    QTemporaryDir dir, elsewhere;
    const QString target = dir.filePath("cut.bin");
    QVERIFY(writeFile(target, "what the user had"));
    cutOff(key, target, 3);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(partialFiles(dir.path()).size(), 1);
    const QDir records(m_configDir + "/downloads");
    QCOMPARE(records.entryList(QDir::Files).size(), 1);

    const McRun other = finishClient(
        startMc({"cp", "ombrix/demo/other/second.bin", elsewhere.filePath("second.bin")}, wrapper));
    QVERIFY2(other.exitCode == 0, qPrintable(other.output));
    QCOMPARE(partialFiles(dir.path()).size(), expired ? 0 : 1);
    QCOMPARE(records.entryList(QDir::Files).size(), expired ? 0 : 1);
    QCOMPARE(readAll(target), QByteArray("what the user had"));
    if (!expired) {
        // The young one is still gone on with by its own next run.
        QCOMPARE(m_server.clearRequests(), QString());
        QCOMPARE(mc({"cp", "ombrix/demo/" + key, target}).exitCode, 0);
        int fetched = 0;
        for (const Get& g : gets(key.section('/', -1)))
            fetched += g.status == 206;
        QCOMPARE(fetched, kRanges - 3);
        QVERIFY(records.entryList(QDir::Files).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestMcResumedDownload)
#include "tst_mcresumeddownload.moc"
