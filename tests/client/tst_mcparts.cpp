// Uploads in parts with the real `mc` against the local S3 server, through the link model where
// several connections matter: byte-identical at every boundary of the settings, a part that fails
// once sent again alone, an upload cut off by a server that went away or a killed run gone on
// with by the next run (or begun anew when the file changed), bad settings refused with one error
// line, and the rate limit shared by all connections.
#include "clientrun.hpp"
#include "linkproxy.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
using Settings = QMap<QString, QString>;

// Uploads in parts from `threshold` bytes, in parts of `part` bytes, `inFlight` at a time.
Settings inParts(qint64 threshold, qint64 part, int inFlight) {
    return {{"OMBRIX_MC_MULTIPART_THRESHOLD", QString::number(threshold)},
            {"OMBRIX_MC_PART_SIZE", QString::number(part)},
            {"OMBRIX_MC_PARTS_IN_FLIGHT", QString::number(inFlight)}};
}

// The part numbers of the part uploads the server logged, in order, with their statuses.
QList<QPair<int, int>> partRequests(const RequestLog& log) {
    QList<QPair<int, int>> parts;
    for (const auto& r : log.requests) {
        if (r.method != "PUT")
            continue;
        for (const QString& item : r.query.split('&'))
            if (item.startsWith("partNumber="))
                parts.append({item.mid(11).toInt(), r.status});
    }
    return parts;
}

// A link that can be cut: it passes connections on to a loopback port until cut(), which ends
// every connection and refuses the new ones (counted) until restore().
class CuttableLink : public QObject {
public:
    explicit CuttableLink(quint16 target) : m_target(target) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = m_server.nextPendingConnection()) {
                if (m_down) {
                    ++m_refused;
                    in->abort();
                    in->deleteLater();
                    continue;
                }
                auto* out = new QTcpSocket(this);
                in->setParent(this);
                m_pairs.append(qMakePair(in, out));
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(out, &QTcpSocket::connected, out, [in, out] { out->write(in->readAll()); });
                connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                out->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    void cut() {
        m_down = true;
        for (const auto& [in, out] : m_pairs) {
            in->abort();
            out->abort();
        }
        m_pairs.clear();
    }
    void restore() { m_down = false; }
    int refused() const { return m_refused; }

private:
    QTcpServer m_server;
    quint16 m_target;
    bool m_down = false;
    int m_refused = 0;
    QList<QPair<QTcpSocket*, QTcpSocket*>> m_pairs;
};

} // namespace

class TestMcParts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void boundariesByteIdentical_data();
    void boundariesByteIdentical();
    void partFailingOnceIsSentAgain_data();
    void partFailingOnceIsSentAgain();
    void serverStoppedMidUpload();
    void interruptedUploadGoesOn_data();
    void interruptedUploadGoesOn();
    void linkDownForAWhile_data();
    void linkDownForAWhile();
    void badSettingRefused_data();
    void badSettingRefused();
    void rateLimitSharedByConnections_data();
    void rateLimitSharedByConnections();

private:
    QProcess* startMc(const QStringList& args, const Settings& settings = {});
    McRun mc(const QStringList& args, const Settings& settings = {}) {
        return finishClient(startMc(args, settings));
    }
    QString defineAlias(const QString& name, const QString& url, const LocalS3Server& server);

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    LinkProxy m_link;
    QTemporaryDir m_work;
    QString m_configDir;
};

QProcess* TestMcParts::startMc(const QStringList& args, const Settings& settings) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        env.insert(it.key(), it.value());
    return startClient(this, mcProgram, QStringList{"--config-dir", m_configDir} + args, {}, {},
                       env);
}

QString TestMcParts::defineAlias(const QString& name, const QString& url,
                                 const LocalS3Server& server) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(mcProgram, {"--config-dir", m_configDir, "alias", "set", name, url});
    p.write((server.accessKey() + '\n' + server.secretKey() + '\n').toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAll());
}

void TestMcParts::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    QCOMPARE(m_server.start(), QString());
    QVERIFY(QDir().mkpath(m_configDir + "/certs/CAs"));
    QVERIFY(QFile::copy(m_server.caCertPath(), m_configDir + "/certs/CAs/test-ca.pem"));
    // The link: no rate of its own (the tests that need one throttle the server), but every
    // chunk held, so that the parts in flight overlap as they do over a distance.
    QCOMPARE(m_link.start(m_server.port(), 0, 2), QString());
    QCOMPARE(defineAlias("direct", m_server.endpoint(), m_server), QString());
    QCOMPARE(
        defineAlias("link", QStringLiteral("https://localhost:%1").arg(m_link.port()), m_server),
        QString());
}

void TestMcParts::cleanupTestCase() {
    m_link.stop();
    m_server.stop();
    m_home.reset();
}

void TestMcParts::init() {
    QCOMPARE(m_server.clearFaults(), QString());
    QCOMPARE(m_server.setThrottle(0), QString());
    QCOMPARE(m_server.clearRequests(), QString());
}

void TestMcParts::boundariesByteIdentical_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<int>("parts"); // 0: one PUT

    // Threshold 7 MiB, parts of 5 MiB (the least S3 takes), three in flight.
    constexpr qint64 threshold = 7 * kMiB;
    constexpr qint64 part = 5 * kMiB;
    QTest::newRow("empty") << qint64(0) << part << 0;
    QTest::newRow("one byte") << qint64(1) << part << 0;
    QTest::newRow("threshold - 1") << threshold - 1 << part << 0;
    QTest::newRow("threshold") << threshold << part << 2;
    QTest::newRow("threshold + 1") << threshold + 1 << part << 2;
    QTest::newRow("two parts - 1") << 2 * part - 1 << part << 2;
    QTest::newRow("two parts") << 2 * part << part << 2;
    QTest::newRow("two parts + 1") << 2 * part + 1 << part << 3;
    QTest::newRow("four parts, more than in flight") << 4 * part << part << 4;
    // Parts of 8 MiB would leave a stream idle: the file is cut into one part per stream.
    QTest::newRow("16 MiB spread over the three streams") << 16 * kMiB << 8 * kMiB << 3;
    QTest::newRow("25 MiB in parts of 8 MiB") << 25 * kMiB << 8 * kMiB << 4;
}

void TestMcParts::boundariesByteIdentical() {
    QFETCH(qint64, size);
    QFETCH(qint64, partSize);
    QFETCH(int, parts);
    QTemporaryDir dir;
    const QString local = dir.filePath("payload.bin");
    const QByteArray hash = makeFile(local, size, quint64(size) * 3 + quint64(partSize));
    QVERIFY(!hash.isEmpty());
    const Settings settings = inParts(7 * kMiB, partSize, 3);
    const QString remote = "link/demo/boundaries/" + QString(QTest::currentDataTag()) + ".bin";

    const McRun up = mc({"cp", local, remote}, settings);
    QVERIFY2(up.exitCode == 0, qPrintable(up.output));
    QCOMPARE(up.lines().size(), 2);
    const RequestLog log = m_server.requests();
    QCOMPARE(log.error, QString());
    const auto partLog = partRequests(log);
    QCOMPARE(partLog.size(), parts);
    QList<int> numbers;
    for (const auto& [number, status] : partLog) {
        QCOMPARE(status, 200);
        numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers[i], i + 1);
    int wholePuts = 0;
    for (const auto& r : log.requests)
        wholePuts += r.method == "PUT" && !r.query.contains("partNumber=");
    QCOMPARE(wholePuts, parts == 0 ? 1 : 0);
    QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());

    const QString back = dir.filePath("back.bin");
    const McRun down = mc({"cp", remote, back});
    QVERIFY2(down.exitCode == 0, qPrintable(down.output));
    QCOMPARE(QFileInfo(back).size(), size);
    QCOMPARE(fileHash(back), hash);
}

void TestMcParts::partFailingOnceIsSentAgain_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("a part answered 503") << "503";
    QTest::newRow("a part answered 500 InternalError") << "500";
    QTest::newRow("a part's connection reset") << "reset";
    QTest::newRow("a part stored, its answer lost") << "reset after";
}

void TestMcParts::partFailingOnceIsSentAgain() {
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString local = dir.filePath("parts.bin");
    const QByteArray hash = makeFile(local, 23 * kMiB, 61);
    QVERIFY(!hash.isEmpty());
    const Settings settings = inParts(5 * kMiB, 5 * kMiB, 4);
    if (fault.startsWith("reset"))
        QCOMPARE(m_server.injectConnectionResets(1, "PUT", "partNumber", fault == "reset after"),
                 QString());
    else
        QCOMPARE(m_server.injectFaults(fault.toInt(), 1, "PUT", {}, "partNumber"), QString());

    const QString remote = "link/demo/retried/" + QString(QTest::currentDataTag()) + ".bin";
    const McRun up = mc({"cp", local, remote}, settings);
    QVERIFY2(up.exitCode == 0, qPrintable(up.output));
    QVERIFY2(up.lines().value(1).contains("Transferred: 23.0 MiB"), qPrintable(up.output));

    // Five parts; the one that failed was sent once more, and only it.
    const auto partLog = partRequests(m_server.requests());
    QCOMPARE(partLog.size(), 6);
    QMap<int, QList<int>> statusesOf;
    for (const auto& [number, status] : partLog)
        statusesOf[number].append(status);
    QCOMPARE(statusesOf.keys(), (QList<int>{1, 2, 3, 4, 5}));
    int sentTwice = 0;
    for (const QList<int>& statuses : statusesOf) {
        QCOMPARE(statuses.last(), 200);
        sentTwice += statuses.size() == 2;
    }
    QCOMPARE(sentTwice, 1);
    QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());

    const QString back = dir.filePath("back.bin");
    QCOMPARE(mc({"cp", remote, back}).exitCode, 0);
    QCOMPARE(fileHash(back), hash);
}

void TestMcParts::serverStoppedMidUpload() {
    LocalS3Server dying;
    LocalS3ServerOptions options;
    options.certificates = m_server.options().certificates;
    QCOMPARE(dying.start(options), QString());
    QCOMPARE(defineAlias("dying", dying.endpoint(), dying), QString());
    QTemporaryDir dir;
    const QString local = dir.filePath("stopped.bin");
    const QByteArray hash = makeFile(local, 30 * kMiB, 71);
    QVERIFY(!hash.isEmpty());
    Settings settings = inParts(5 * kMiB, 5 * kMiB, 2);
    const QString progress = dir.filePath("progress");
    settings.insert("OMBRIX_MC_PROGRESS", progress);
    settings.insert("OMBRIX_MC_RATE_WINDOW", "2");

    // Slow enough that the server dies with parts in flight and parts still to send.
    QCOMPARE(dying.setThrottle(2 * kMiB), QString());
    QProcess* up = startMc({"cp", local, "dying/demo/stopped/"}, settings);
    // Once the server holds a part whole.
    const auto storedParts = [&] {
        const MultipartUploads now = dying.multipartUploadsInProgress();
        return now.uploads.isEmpty() ? 0 : now.uploads.first().parts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(progressDone(progress) > 7 * kMiB && storedParts() >= 1, 30000);
    dying.kill();
    // While the server is away, its port takes connections and drops them. The parts in flight
    // are tried again until the server has been silent for longer than the pace's window (two
    // seconds here), and the run fails without aborting the upload.
    QTcpServer dropper;
    QVERIFY(dropper.listen(QHostAddress::LocalHost, dying.port()));
    int connections = 0;
    connect(&dropper, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* s = dropper.nextPendingConnection()) {
            ++connections;
            s->abort();
            s->deleteLater();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(up->state() == QProcess::NotRunning, 60000);
    QVERIFY(connections > 0);
    dropper.close();
    LocalS3ServerOptions again = dying.options();
    again.port = dying.port();
    QCOMPARE(dying.start(again), QString());

    const McRun r = finishClient(up);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `" + local + "`. "),
             qPrintable(r.output));
    // The upload stays for the next run of the same file, which goes on with it: the parts the
    // server holds are kept, the others sent, and the object is the file byte for byte.
    const MultipartUploads left = dying.multipartUploadsInProgress();
    QCOMPARE(left.error, QString());
    QCOMPARE(left.uploads.size(), 1);
    const int stored = left.uploads.first().parts;
    QVERIFY(stored >= 1);
    QCOMPARE(mc({"ls", "dying/demo/stopped/"}).output, QString());
    QCOMPARE(fileHash(local), hash);
    QCOMPARE(dying.clearRequests(), QString());
    settings.remove("OMBRIX_MC_PROGRESS");
    const McRun resumed = mc({"cp", local, "dying/demo/stopped/"}, settings);
    QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.output));
    const RequestLog log = dying.requests();
    bool listed = false;
    for (const auto& req : log.requests)
        listed |= req.method == "GET" && req.query.contains("uploadId=") &&
                  req.query.contains(left.uploads.first().uploadId);
    QSet<int> partsSent;
    for (const auto& [number, status] : partRequests(log))
        partsSent.insert(number);
    QVERIFY(listed);
    QCOMPARE(int(partsSent.size()), 6 - stored);
    const QString back = dir.filePath("back.bin");
    QCOMPARE(mc({"cp", "dying/demo/stopped/stopped.bin", back}).exitCode, 0);
    QCOMPARE(fileHash(back), hash);
    QVERIFY(dying.multipartUploadsInProgress().uploads.isEmpty());
    dying.stop();
}

void TestMcParts::interruptedUploadGoesOn_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("goesOn");   // the next run keeps the parts the server holds
    QTest::addColumn<int>("sentAgain"); // stored parts that do not match the file
    // Where the first run is killed: "middle" once some of the six parts are stored, "first part"
    // while the server holds every part unanswered, "completion" while it holds the completion.
    QTest::addColumn<QString>("killedAt");
    QTest::newRow("the same file") << "nothing" << true << 0 << "middle";
    QTest::newRow("the same file, killed before its first part")
        << "nothing" << true << 0 << "first part";
    QTest::newRow("the same file, killed before its completion")
        << "nothing" << true << 0 << "completion";
    QTest::newRow("a stored part not the file's bytes") << "part differs" << true << 1 << "middle";
    QTest::newRow("rewritten in place, its times put back")
        << "rewritten" << false << 0 << "middle";
    QTest::newRow("begun eight days ago") << "eight days" << false << 0 << "middle";
    QTest::newRow("going on turned off") << "off" << false << 0 << "middle";
}

// A run killed in the middle of an upload in parts: the next run of the same file goes on with it
// (the parts the server holds, checked, are kept; the others are sent), and for a file that
// changed since, an upload older than the limit or with going on turned off, the old upload is
// aborted and the file sent anew. Either way the object is the file as it is now, byte for byte,
// and no upload is left.
void TestMcParts::interruptedUploadGoesOn() {
    QFETCH(QString, meanwhile);
    QFETCH(bool, goesOn);
    QFETCH(int, sentAgain);
    QFETCH(QString, killedAt);
    QTemporaryDir dir;
    const QString local = dir.filePath("interrupted.bin");
    QVERIFY(!makeFile(local, 30 * kMiB, 72).isEmpty());
    const QString remote = "direct/demo/interrupted/" + meanwhile.replace(' ', '-') + "-" +
                           QString(killedAt).replace(' ', '-') + ".bin";
    const Settings settings = inParts(5 * kMiB, 5 * kMiB, 2);
    const auto upload = [&] {
        const MultipartUploads now = m_server.multipartUploadsInProgress();
        return now.uploads.isEmpty() ? MultipartUploadInfo{} : now.uploads.first();
    };
    // A request the server holds is logged and never answered.
    const auto held = [&](const QString& method, const QString& param) {
        for (const auto& req : m_server.requests().requests)
            if (req.method == method && QUrlQuery(req.query).hasQueryItem(param))
                return true;
        return false;
    };
    QCOMPARE(m_server.clearRequests(), QString());
    QProcess* first = nullptr;
    if (killedAt == "middle") {
        // Once a part is stored, the parts not yet begun are held; the kill comes when every
        // part the server began has been stored or held, so what it holds is known.
        QCOMPARE(m_server.setThrottle(2 * kMiB), QString());
        first = startMc({"cp", local, remote}, settings);
        QTRY_VERIFY_WITH_TIMEOUT(upload().parts >= 1, 30000);
        const HttpReply hold = m_server.httpRequest(
            "POST", "/_ombrix/faults?hold=1&count=1000&method=PUT&param=partNumber");
        QVERIFY2(hold.ok() && hold.status == 200, qPrintable(hold.error + hold.body));
        const auto settled = [&] {
            bool anyHeld = false;
            for (const auto& req : m_server.requests().requests) {
                if (req.method != "PUT" || !QUrlQuery(req.query).hasQueryItem("partNumber"))
                    continue;
                if (req.fault == "hold")
                    anyHeld = true;
                else if (req.status != 200)
                    return false;
            }
            return anyHeld;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    } else {
        const bool parts = killedAt == "first part";
        const HttpReply hold = m_server.httpRequest(
            "POST", parts ? "/_ombrix/faults?hold=1&count=1000&method=PUT&param=partNumber"
                          : "/_ombrix/faults?hold=1&count=1&method=POST&param=uploadId");
        QVERIFY2(hold.ok() && hold.status == 200, qPrintable(hold.error + hold.body));
        first = startMc({"cp", local, remote}, settings);
        QTRY_VERIFY_WITH_TIMEOUT(parts ? held("PUT", "partNumber") : held("POST", "uploadId"),
                                 30000);
    }
    ::kill(pid_t(first->processId()), SIGKILL);
    finishClient(first);
    QCOMPARE(m_server.setThrottle(0), QString());
    QCOMPARE(m_server.clearFaults(), QString());
    const MultipartUploadInfo left = upload();
    QVERIFY(!left.uploadId.isEmpty());
    if (killedAt == "middle")
        QVERIFY(left.parts >= 1 && left.parts < 6);
    else
        QCOMPARE(left.parts, killedAt == "first part" ? 0 : 6);

    QStringList wrapper;
    Settings again = settings;
    if (meanwhile == "rewritten") {
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(local).constData(), &before) == 0);
        QFile f(local);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(100));
        QCOMPARE(f.write("changed"), qint64(7));
        f.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0) == 0);
    } else if (meanwhile == "eight-days") {
        const QString faketime = QStandardPaths::findExecutable("faketime");
        if (faketime.isEmpty())
            QSKIP("faketime is not installed");
        wrapper = {faketime, "-f", "+8d"};
    } else if (meanwhile == "off") {
        again.insert("OMBRIX_MC_RESUME_DAYS", "0");
    } else if (meanwhile == "part-differs") {
        // The server lists one stored part with another MD5 than the file's bytes have.
        const QDir parts(m_server.dataDir() + "/demo/._S3rver_uploads/" + left.uploadId);
        const QStringList digests = parts.entryList({"*.md5"}, QDir::Files);
        QVERIFY(!digests.isEmpty());
        QVERIFY(writeFile(parts.filePath(digests.first()), QByteArray(32, '0')));
    }
    QCOMPARE(m_server.clearRequests(), QString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = again.begin(); it != again.end(); ++it)
        env.insert(it.key(), it.value());
    const McRun r = finishClient(
        startClient(this, mcProgram, QStringList{"--config-dir", m_configDir, "cp", local, remote},
                    {}, wrapper, env));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));

    const RequestLog log = m_server.requests();
    bool aborted = false;
    for (const auto& req : log.requests)
        aborted |= req.method == "DELETE" && req.query.contains(left.uploadId);
    QSet<int> partsSent; // a part tried twice within the run counts once
    for (const auto& [number, status] : partRequests(log))
        partsSent.insert(number);
    QCOMPARE(aborted, !goesOn);
    QCOMPARE(int(partsSent.size()), goesOn ? 6 - left.parts + sentAgain : 6);
    const QString back = dir.filePath("back.bin");
    QCOMPARE(mc({"cp", remote, back}).exitCode, 0);
    QCOMPARE(fileHash(back), fileHash(local));
    QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());
}

void TestMcParts::linkDownForAWhile_data() {
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload in parts") << true;
    QTest::newRow("download in ranges") << false;
}

// The link goes down in the middle of a transfer, for many tries of its connections, and comes
// back: the transfer goes on and ends whole within the same run.
void TestMcParts::linkDownForAWhile() {
    QFETCH(bool, upload);
    CuttableLink link(m_server.port());
    QVERIFY(link.listen());
    // The link lives on this thread: the client's runs through it are waited for with events.
    const McRun alias = finishClientServing(
        startClient(this, mcProgram,
                    {"--config-dir", m_configDir, "alias", "set", "cuttable",
                     QStringLiteral("https://localhost:%1").arg(link.port())},
                    (m_server.accessKey() + '\n' + m_server.secretKey() + '\n').toUtf8()));
    QVERIFY2(alias.exitCode == 0, qPrintable(alias.output));
    QTemporaryDir dir;
    const QString local = dir.filePath("cut.bin");
    const QByteArray hash = makeFile(local, 30 * kMiB, 73);
    QVERIFY(!hash.isEmpty());
    const QString remote = "cuttable/demo/cut/" + QString(upload ? "up" : "down") + ".bin";
    const QString target = dir.filePath("fetched.bin");
    if (!upload)
        QCOMPARE(mc({"cp", local, "direct/demo/cut/down.bin"}).exitCode, 0);
    Settings settings = inParts(5 * kMiB, 5 * kMiB, 2);
    settings.insert("OMBRIX_MC_DOWNLOAD_STREAMS", "2");
    const QString progress = dir.filePath("progress");
    settings.insert("OMBRIX_MC_PROGRESS", progress);
    QCOMPARE(m_server.setThrottle(2 * kMiB), QString());
    QProcess* p = upload ? startMc({"cp", local, remote}, settings)
                         : startMc({"cp", remote, target}, settings);
    QTRY_VERIFY_WITH_TIMEOUT(progressDone(progress) > 6 * kMiB, 30000);
    link.cut();
    // More refused connections than the four tries a request had before.
    QTRY_VERIFY_WITH_TIMEOUT(link.refused() >= 10 || p->state() == QProcess::NotRunning, 60000);
    link.restore();
    QCOMPARE(m_server.setThrottle(0), QString());
    const McRun r = finishClientServing(p, 120000);
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    if (upload) {
        QCOMPARE(mc({"cp", "direct/demo/cut/up.bin", target}).exitCode, 0);
    }
    QCOMPARE(fileHash(target), hash);
}

void TestMcParts::badSettingRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("takes");

    const QString partSizes = "from 5242880 to 5368709120.";
    const QString anyRate = "of at least 0.";
    QTest::newRow("part size below 5 MiB") << "OMBRIX_MC_PART_SIZE"
                                           << "5242879" << true << partSizes;
    QTest::newRow("part size above 5 GiB") << "OMBRIX_MC_PART_SIZE"
                                           << "5368709121" << true << partSizes;
    QTest::newRow("part size with a unit") << "OMBRIX_MC_PART_SIZE"
                                           << "8MiB" << true << partSizes;
    QTest::newRow("no parts in flight") << "OMBRIX_MC_PARTS_IN_FLIGHT"
                                        << "0" << true << "from 1 to 64.";
    QTest::newRow("too many parts in flight") << "OMBRIX_MC_PARTS_IN_FLIGHT"
                                              << "65" << true << "from 1 to 64.";
    QTest::newRow("parts in flight negative") << "OMBRIX_MC_PARTS_IN_FLIGHT"
                                              << "-4" << true << "from 1 to 64.";
    QTest::newRow("parts in flight with a sign") << "OMBRIX_MC_PARTS_IN_FLIGHT"
                                                 << "+4" << true << "from 1 to 64.";
    QTest::newRow("threshold below 5 MiB") << "OMBRIX_MC_MULTIPART_THRESHOLD"
                                           << "1000" << true << "of at least 5242880.";
    QTest::newRow("upload limit negative") << "OMBRIX_MC_LIMIT_UPLOAD"
                                           << "-1" << true << anyRate;
    QTest::newRow("upload limit not a number") << "OMBRIX_MC_LIMIT_UPLOAD"
                                               << "fast" << true << anyRate;
    QTest::newRow("download limit with a unit") << "OMBRIX_MC_LIMIT_DOWNLOAD"
                                                << "2M" << false << anyRate;
    QTest::newRow("download limit too large for a number")
        << "OMBRIX_MC_LIMIT_DOWNLOAD"
        << "99999999999999999999999" << false << anyRate;
}

void TestMcParts::badSettingRefused() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, upload);
    QFETCH(QString, takes);
    QTemporaryDir dir;
    const QString local = dir.filePath("setting.txt");
    QFile f(local);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("some bytes") == 10);
    f.close();
    const QString remote = "direct/demo/setting.txt";
    QCOMPARE(mc({"cp", local, remote}).exitCode, 0);
    QCOMPARE(m_server.clearRequests(), QString());

    const QString source = upload ? local : remote;
    const McRun r = mc({"cp", source, upload ? remote : dir.filePath("back.txt")}, {{name, value}});
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines(), QStringList{"mc: <ERROR> Failed to copy `" + source + "`. " + name +
                                    " must be a whole number " + takes});
    // The setting is checked before anything is sent.
    const RequestLog log = m_server.requests();
    QCOMPARE(log.error, QString());
    QCOMPARE(log.requests.size(), 0);
    QVERIFY(!QFile::exists(dir.filePath("back.txt")));
}

void TestMcParts::rateLimitSharedByConnections_data() {
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload in two parts at once") << true;
    QTest::newRow("download in two ranges at once") << false;
}

void TestMcParts::rateLimitSharedByConnections() {
    // A lower bound only: a limit of 2 MiB/s for 10 MiB cannot finish in much under 5 s, whatever
    // the load; a limit applied to each connection alone would let the two parts or ranges
    // finish in about 2.5 s. No upper bound is checked (a busy machine is slower, never faster).
    QFETCH(bool, upload);
    constexpr qint64 size = 10 * kMiB;
    constexpr qint64 limit = 2 * kMiB;
    QTemporaryDir dir;
    const QString local = dir.filePath("limited.bin");
    const QByteArray hash = makeFile(local, size, 81);
    QVERIFY(!hash.isEmpty());
    const QString remote = "link/demo/limited.bin";
    const Settings parts = inParts(5 * kMiB, 5 * kMiB, 4);
    Settings settings = parts;
    if (upload)
        settings.insert("OMBRIX_MC_LIMIT_UPLOAD", QString::number(limit));
    else
        QCOMPARE(mc({"cp", local, remote}, parts).exitCode, 0);

    const QString back = dir.filePath("back.bin");
    QElapsedTimer clock;
    clock.start();
    const McRun r =
        upload ? mc({"cp", local, remote}, settings)
               : mc({"cp", remote, back}, {{"OMBRIX_MC_LIMIT_DOWNLOAD", QString::number(limit)},
                                           {"OMBRIX_MC_PART_SIZE", QString::number(5 * kMiB)}});
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    // The first tenth of a second may go at once (the limiter saves up no more than that).
    const qint64 leastMs = (size - limit / 10) * 1000 / limit * 9 / 10;
    QVERIFY2(elapsed >= leastMs,
             qPrintable(QStringLiteral("%1 ms, at least %2 expected").arg(elapsed).arg(leastMs)));
    if (upload)
        QCOMPARE(mc({"cp", remote, back}).exitCode, 0);
    QCOMPARE(fileHash(back), hash);
}

QTEST_GUILESS_MAIN(TestMcParts)
#include "tst_mcparts.moc"
