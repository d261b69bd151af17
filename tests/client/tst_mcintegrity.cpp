// The real `mc` never reports a wrong result as success: a file that changes while it is sent, an
// object that changes or lies about its length while it is fetched, a corrupted object sent in
// parts, a stop or a slow server in any command, and what killed runs leave behind. Against the
// local S3 server, and against a ScriptedServer where only a server that misbehaves shows it.
#include "clientrun.hpp"
#include "locals3server.hpp"
#include "scriptedserver.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <csignal>
#include <sys/stat.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
using Settings = QMap<QString, QString>;
constexpr qint64 R = 5 * kMiB; // the part and range size of these tests

const Settings inParts{{"OMBRIX_MC_MULTIPART_THRESHOLD", QString::number(R)},
                       {"OMBRIX_MC_PART_SIZE", QString::number(R)},
                       {"OMBRIX_MC_PARTS_IN_FLIGHT", "3"}};

QByteArray md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray quoted(const QByteArray& tag) {
    return '"' + tag + '"';
}

// An answer with an object's bytes [first, first + body.size()) of total (206 when ranged, else
// 200), of which only `send` body bytes go out before the connection closes (all when -1).
QByteArray objectAnswer(const QByteArray& body, qint64 total, bool ranged, const QByteArray& etag,
                        qint64 first = 0, qint64 send = -1) {
    QList<QPair<QByteArray, QByteArray>> headers{
        {"ETag", etag}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
    if (ranged)
        headers.append({"Content-Range", "bytes " + QByteArray::number(first) + "-" +
                                             QByteArray::number(first + body.size() - 1) + "/" +
                                             QByteArray::number(total)});
    QByteArray answer = httpAnswer(ranged ? 206 : 200, headers, body);
    if (send >= 0)
        answer.chop(body.size() - send);
    return answer;
}

// The [first, last] of a "bytes=first-last" Range header.
QPair<qint64, qint64> rangeOf(const QByteArray& header) {
    const QList<QByteArray> ends = header.mid(6).split('-');
    return {ends.value(0).toLongLong(), ends.value(1).toLongLong()};
}

// Empty when a download failed as it should: one error line that says why, neither the target nor
// a temporary file written; else what is wrong.
QString downloadRefused(const McRun& r, const QString& why, const QString& target) {
    if (r.exitCode == 0 || r.lines().size() != 1 || !r.output.contains(why))
        return r.output;
    if (QFile::exists(target))
        return QStringLiteral("the target was written");
    if (!partialFiles(QFileInfo(target).path()).isEmpty())
        return QStringLiteral("a temporary file was left");
    return {};
}

// A download in one GET, and one in ranges.
void addStreamsRows() {
    QTest::addColumn<int>("streams");
    QTest::newRow("one GET") << 1;
    QTest::newRow("ranges") << 8;
}

void changeFile(const QString& path, const QString& how, quint64 seed) {
    if (how == "append") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QVERIFY(f.write(seededBytes(4096, seed)) == 4096);
    } else if (how == "rewrite") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(kMiB));
        QVERIFY(f.write(seededBytes(4096, seed)) == 4096);
    } else if (how == "replace") {
        // As an editor saves: a new file renamed over the old one.
        QVERIFY(!makeFile(path + ".new", QFileInfo(path).size(), seed).isEmpty());
        QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                         QFile::encodeName(path).constData()) == 0);
    }
}

} // namespace

class TestMcIntegrity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void fileChangedWhileSent_data();
    void fileChangedWhileSent();
    void retriedDownloadKeepsItsObject_data();
    void retriedDownloadKeepsItsObject();
    void bodyWithoutLengthRefused_data();
    void bodyWithoutLengthRefused();
    void partsObjectCheckedOnDownload_data();
    void partsObjectCheckedOnDownload();
    void stopEndsEveryCommand_data();
    void stopEndsEveryCommand();
    void completionWithoutResult_data();
    void completionWithoutResult();
    void slowDownWaitsAsAsked_data();
    void slowDownWaitsAsAsked();
    void slowServerEndsRequest_data();
    void slowServerEndsRequest();
    void endlessListingEnds_data();
    void endlessListingEnds();
    void killedRunsLeftoversRemoved();
    void partialWrittenThroughItsDescriptor();
    void emptyObjectFromServerAsPublished();
    void threadsUnavailableForParts();
    void longNameDownloaded();
    void expiryDaysOverflowRefused_data();
    void expiryDaysOverflowRefused();
    void progressFifoWithoutReader();
    void replacedTargetKeepsItsMode();
    void controlCharactersEscaped();
    void outOfDescriptorsSaid();

private:
    QProcess* startMc(const QStringList& args, const Settings& settings = {},
                      const QString& configDir = {}, const QStringList& wrapper = {});
    McRun mc(const QStringList& args, const Settings& settings = {}) {
        return finishClient(startMc(args, settings));
    }
    // The client with the alias "s" for `server`, in a configuration folder of its own.
    QProcess* startScripted(const ScriptedServer& server, const QStringList& args,
                            const Settings& settings = {});
    QByteArray remoteHash(const QString& remote);
    QStringList uploadIds();

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    QTemporaryDir m_work;
    QString m_configDir;
    QString m_scriptedConfigDir;
};

QProcess* TestMcIntegrity::startMc(const QStringList& args, const Settings& settings,
                                   const QString& configDir, const QStringList& wrapper) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        env.insert(it.key(), it.value());
    return startClient(this, mcProgram,
                       QStringList{"--config-dir", configDir.isEmpty() ? m_configDir : configDir} +
                           args,
                       {}, wrapper, env);
}

QProcess* TestMcIntegrity::startScripted(const ScriptedServer& server, const QStringList& args,
                                         const Settings& settings) {
    if (!writeAliasFile(m_scriptedConfigDir, "s", server.endpoint()))
        return nullptr;
    return startMc(args, settings, m_scriptedConfigDir);
}

// The SHA-256 of the object at remote, fetched by the client; empty when it cannot be.
QByteArray TestMcIntegrity::remoteHash(const QString& remote) {
    const QString local = m_work.filePath("fetched.bin");
    QFile::remove(local);
    return mc({"cp", remote, local}).exitCode == 0 ? fileHash(local) : QByteArray();
}

QStringList TestMcIntegrity::uploadIds() {
    QStringList ids;
    for (const auto& u : m_server.multipartUploadsInProgress().uploads)
        ids << u.uploadId;
    return ids;
}

void TestMcIntegrity::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    m_scriptedConfigDir = m_home->path() + "/scripted";
    QCOMPARE(m_server.start(), QString());
    QCOMPARE(defineProgramAlias(mcProgram, m_configDir, m_server), QString());
}

void TestMcIntegrity::cleanupTestCase() {
    m_server.stop();
    m_home.reset();
}

void TestMcIntegrity::init() {
    QCOMPARE(m_server.clearFaults(), QString());
    QCOMPARE(m_server.setThrottle(0), QString());
}

void TestMcIntegrity::fileChangedWhileSent_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("change"); // once, when a MiB is sent; or "throughout"
    QTest::addColumn<bool>("sent");
    QTest::newRow("one PUT, appended to once") << "cp" << 3 * kMiB << "append" << true;
    QTest::newRow("in parts, rewritten in place once") << "cp" << 12 * kMiB << "rewrite" << true;
    QTest::newRow("mv, replaced by a save once") << "mv" << 3 * kMiB << "replace" << true;
    QTest::newRow("mv in parts, appended to once") << "mv" << 12 * kMiB << "append" << true;
    QTest::newRow("one PUT, written to throughout") << "cp" << 3 * kMiB << "throughout" << false;
    QTest::newRow("in parts, written to throughout") << "cp" << 12 * kMiB << "throughout" << false;
    QTest::newRow("mv, written to throughout") << "mv" << 3 * kMiB << "throughout" << false;
    QTest::newRow("mv in parts, written to throughout")
        << "mv" << 12 * kMiB << "throughout" << false;
}

// A file written to while it is sent is sent again whole; one that keeps changing is not reported
// sent, is stored neither torn nor in part, and mv keeps it.
void TestMcIntegrity::fileChangedWhileSent() {
    QFETCH(QString, command);
    QFETCH(qint64, size);
    QFETCH(QString, change);
    QFETCH(bool, sent);
    const QString name = QString(QTest::currentDataTag()).replace(' ', '-').remove(',') + ".bin";
    const QString local = m_work.filePath(name);
    QVERIFY(!makeFile(local, size, 7).isEmpty());
    QCOMPARE(m_server.setThrottle(500'000), QString());
    Settings settings = inParts;
    QProcess* p = startMc({command, local, "ombrix/demo/changed/" + name}, settings);
    // Once its body goes: the server has a PUT of it (the client counts an upload's bytes only
    // once they are stored).
    QTRY_VERIFY_WITH_TIMEOUT(
        m_server.hasRequest("PUT", "/" + name) || p->state() == QProcess::NotRunning, 30000);
    QByteArray changedHash; // the file's bytes after its one change
    if (change == "throughout") {
        for (quint64 seed = 100; p->state() != QProcess::NotRunning; ++seed) {
            changeFile(local, "append", seed);
            p->waitForFinished(50);
        }
    } else {
        changeFile(local, change, 99);
        changedHash = fileHash(local);
        // The change came while the file was sent: the rest of the run needs no pace.
        QCOMPARE(m_server.setThrottle(0), QString());
    }
    const McRun r = finishClient(p);
    QCOMPARE(m_server.setThrottle(0), QString());

    if (sent) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QVERIFY(r.lines().last().startsWith("Total: "));
        // What is stored is the file as it was changed, and mv removed that very file.
        QCOMPARE(remoteHash("ombrix/demo/changed/" + name), changedHash);
        QCOMPARE(QFile::exists(local), command == "cp");
    } else {
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.output.contains("mc: <ERROR> Failed to copy `" + local +
                                   "`. The file changed while it was sent, and again"),
                 qPrintable(r.output));
        QVERIFY(!r.output.contains("Transferred"));
        // Nothing torn is stored: nothing at all, or the file as it was at one moment (all of it
        // read before it changed again), which is what it begins with now, as it grew at its end.
        const QString copy = m_work.filePath("sent-copy.bin");
        QFile::remove(copy);
        if (mc({"cp", "ombrix/demo/changed/" + name, copy}).exitCode == 0) {
            const QByteArray stored = readAll(copy);
            QVERIFY(stored.size() >= size);
            QVERIFY(readAll(local).startsWith(stored));
        }
        // No upload is left, and the file keeps every byte written.
        QCOMPARE(uploadIds(), QStringList());
        QVERIFY(QFileInfo(local).size() > size);
    }
    QFile::remove(local);
}

void TestMcIntegrity::retriedDownloadKeepsItsObject_data() {
    QTest::addColumn<int>("streams");
    QTest::addColumn<QString>("second"); // what the request tried again is answered
    for (int streams : {1, 8}) {
        const QByteArray s = streams == 1 ? "one GET" : "ranges";
        QTest::newRow(s + ", the same object") << streams << "same";
        QTest::newRow(s + ", If-Match refused") << streams << "refused";
        QTest::newRow(s + ", If-Match ignored for a larger object") << streams << "other";
    }
}

// A download cut off is tried again for the object it began with, never for one that replaced it.
void TestMcIntegrity::retriedDownloadKeepsItsObject() {
    QFETCH(int, streams);
    QFETCH(QString, second);
    const QByteArray first = seededBytes(3000, 1);
    const QByteArray firstTag = quoted(md5Hex(first));
    const bool ranged = streams > 1;
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest&, int index) -> ScriptedAnswer {
        if (index == 0)
            return {objectAnswer(first, first.size(), ranged, firstTag, 0, 1000)};
        if (second == "same")
            return {objectAnswer(first, first.size(), ranged, firstTag)};
        if (second == "refused")
            return {s3Error(412, "PreconditionFailed",
                            "At least one of the pre-conditions you specified did not hold")};
        // Another object, larger than one range, whole from its first byte as asked.
        const QByteArray other = seededBytes(ranged ? R : 6000, 2);
        return {objectAnswer(other, ranged ? 2 * R : other.size(), ranged, quoted(md5Hex(other)))};
    }),
             QString());
    const QString target = m_work.filePath("retried.bin");
    QFile::remove(target);
    QProcess* p = startScripted(server, {"cp", "s/demo/obj", target},
                                {{"OMBRIX_MC_DOWNLOAD_STREAMS", QString::number(streams)},
                                 {"OMBRIX_MC_PART_SIZE", QString::number(R)}});
    QVERIFY(p);
    const McRun r = finishClientServing(p);
    QVERIFY(server.requests().size() >= 2);
    QCOMPARE(server.requests()[1].header("if-match"), firstTag);
    if (second == "same") {
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QCOMPARE(readAll(target), first);
    } else {
        QCOMPARE(
            downloadRefused(r, "The object changed on the server while it was downloaded.", target),
            QString());
    }
    QCOMPARE(partialFiles(m_work.path()), QStringList());
}

void TestMcIntegrity::bodyWithoutLengthRefused_data() {
    addStreamsRows();
}

// An object body in chunks, without a length, could go on for ever: it is refused.
void TestMcIntegrity::bodyWithoutLengthRefused() {
    QFETCH(int, streams);
    ScriptedServer server;
    QCOMPARE(server.start([](const ScriptedRequest&, int) -> ScriptedAnswer {
        return {httpAnswer(200, {{"ETag", "\"0123456789abcdef0123456789abcdef-2\""}},
                           seededBytes(600 * 1024, 3), true)};
    }),
             QString());
    const QString target = m_work.filePath("chunked.bin");
    QFile::remove(target);
    QProcess* p = startScripted(server, {"cp", "s/demo/obj", target},
                                {{"OMBRIX_MC_DOWNLOAD_STREAMS", QString::number(streams)}});
    QVERIFY(p);
    const McRun r = finishClientServing(p);
    QCOMPARE(downloadRefused(r, "The server sent the object without its length.", target),
             QString());
}

void TestMcIntegrity::partsObjectCheckedOnDownload_data() {
    addStreamsRows();
}

// An object sent in parts over plain HTTP carries its MD5, so a byte changed on the way back is
// caught although its entity tag is not an MD5.
void TestMcIntegrity::partsObjectCheckedOnDownload() {
    QFETCH(int, streams);
    LocalS3Server plain;
    LocalS3ServerOptions options;
    options.https = false;
    options.accessKey = "k";
    options.secretKey = "secret-key";
    QCOMPARE(plain.start(options), QString());
    const QString config = m_home->path() + "/plain-mc";
    QVERIFY(writeAliasFile(config, "ombrix", plain.endpoint()));
    const auto mc = [&](const QStringList& args, const Settings& settings) {
        return finishClient(startMc(args, settings, config));
    };
    const QString name = QStringLiteral("parts-%1.bin").arg(streams);
    const QString local = m_work.filePath(name);
    const QByteArray hash = makeFile(local, 12 * kMiB, 11);
    QCOMPARE(mc({"cp", local, "ombrix/demo/corrupt/" + name}, inParts).exitCode, 0);
    const Settings settings{{"OMBRIX_MC_DOWNLOAD_STREAMS", QString::number(streams)},
                            {"OMBRIX_MC_PART_SIZE", QString::number(R)}};
    const QString target = m_work.filePath("corrupt-target.bin");
    QFile::remove(target);
    // Whole, it passes the check.
    const McRun whole = mc({"cp", "ombrix/demo/corrupt/" + name, target}, settings);
    QVERIFY2(whole.exitCode == 0, qPrintable(whole.output));
    QCOMPARE(fileHash(target), hash);

    // One byte changed where the server keeps it; its entity tag and length stay.
    QString stored;
    for (QDirIterator it(plain.dataDir(), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (path.contains("/corrupt/" + name) && QFileInfo(path).size() == 12 * kMiB)
            stored = path;
    }
    QVERIFY(!stored.isEmpty());
    {
        QFile f(stored);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(7 * kMiB + 3));
        const char c = f.read(1).at(0);
        QVERIFY(f.seek(7 * kMiB + 3));
        QVERIFY(f.write(QByteArray(1, char(c ^ 0x20))) == 1);
    }
    QFile::remove(target);
    const McRun r = mc({"cp", "ombrix/demo/corrupt/" + name, target}, settings);
    QCOMPARE(downloadRefused(r, "The download was corrupted in transit (MD5 mismatch).", target),
             QString());
    QFile::remove(local);
}

void TestMcIntegrity::stopEndsEveryCommand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("silentOn"); // the request that is never answered
    QTest::newRow("listing") << QStringList{"ls", "s/demo/"} << "GET";
    QTest::newRow("alias set") << QStringList{"alias", "set", "t", "@", "k", "secret-key"} << "GET";
    QTest::newRow("ilm rule list")
        << QStringList{"ilm", "rule", "list", "--expiry", "s/demo"} << "GET";
    QTest::newRow("start of an upload in parts")
        << QStringList{"cp", "@file", "s/demo/x"} << "POST uploads";
    QTest::newRow("end of an upload in parts")
        << QStringList{"cp", "@file", "s/demo/x"} << "POST uploadId";
}

// A stop ends any command at once, whichever request it waits for; an upload in parts is aborted.
void TestMcIntegrity::stopEndsEveryCommand() {
    QFETCH(QStringList, args);
    QFETCH(QString, silentOn);
    bool silentSeen = false;
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest& req, int) -> ScriptedAnswer {
        const QByteArray target = req.target;
        const QString kind = req.method + (target.contains("?uploads")    ? " uploads"
                                           : target.contains("uploadId=") ? " uploadId"
                                                                          : "");
        if (kind == silentOn) {
            silentSeen = true;
            return {{}, 0, false, true};
        }
        if (kind == "POST uploads")
            return {httpAnswer(200, {},
                               "<InitiateMultipartUploadResult><UploadId>u1</UploadId>"
                               "</InitiateMultipartUploadResult>")};
        if (req.method == "PUT")
            return {httpAnswer(200, {{"ETag", quoted(md5Hex(req.body))}}, {})};
        return {httpAnswer(204, {}, {})};
    }),
             QString());
    const QString file = m_work.filePath("stopped.bin");
    QVERIFY(!makeFile(file, 6 * kMiB, 5).isEmpty());
    args.replaceInStrings(QRegularExpression("^@file$"), file);
    args.replaceInStrings(QRegularExpression("^@$"), server.endpoint());
    QProcess* p = startScripted(server, args, inParts);
    QVERIFY(p);
    QTRY_VERIFY_WITH_TIMEOUT(silentSeen, 20000);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p->processId()), SIGTERM);
    const McRun r = finishClientServing(p, 30000);
    // Well before the server's silence would end it (a minute at the least).
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.contains(" was stopped."), qPrintable(r.output));
    if (silentOn == "POST uploadId") {
        bool aborted = false;
        for (const auto& req : server.requests())
            aborted |= req.method == "DELETE" && req.target.contains("uploadId=u1");
        QVERIFY(aborted);
    }
    QFile::remove(file);
}

void TestMcIntegrity::completionWithoutResult_data() {
    QTest::addColumn<QByteArray>("completion"); // the answer to CompleteMultipartUpload
    QTest::addColumn<bool>("stored");           // the object is there afterwards, as sent
    QTest::addColumn<int>("exitCode");
    const QByteArray whitespace = "HTTP/1.1 200 OK\r\n\r\n   \n  ";
    QTest::newRow("whitespace, then the end; nothing stored") << whitespace << false << 1;
    QTest::newRow("whitespace, then the end; stored as sent") << whitespace << true << 0;
    QTest::newRow("the result after whitespace")
        << httpAnswer(200, {},
                      "  \n <CompleteMultipartUploadResult><ETag>\"x\"</ETag>"
                      "</CompleteMultipartUploadResult>")
        << false << 0;
}

// A completion answered with 200 and no result, then a closed connection, says nothing of the
// outcome: the stored object decides, as for an answer that was lost.
void TestMcIntegrity::completionWithoutResult() {
    QFETCH(QByteArray, completion);
    QFETCH(bool, stored);
    QFETCH(int, exitCode);
    QList<QByteArray> partMd5s;
    qint64 size = 0;
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest& req, int) -> ScriptedAnswer {
        if (req.method == "POST" && req.target.contains("?uploads"))
            return {httpAnswer(200, {},
                               "<InitiateMultipartUploadResult><UploadId>u1</UploadId>"
                               "</InitiateMultipartUploadResult>")};
        if (req.method == "PUT") {
            const int number = QUrlQuery(QUrl("http://x" + req.target).query())
                                   .queryItemValue("partNumber")
                                   .toInt();
            while (partMd5s.size() < number)
                partMd5s.append(QByteArray());
            partMd5s[number - 1] = QCryptographicHash::hash(req.body, QCryptographicHash::Md5);
            size += req.body.size();
            return {httpAnswer(200, {{"ETag", quoted(md5Hex(req.body))}}, {})};
        }
        if (req.method == "POST")
            return {completion};
        if (req.method == "HEAD" && stored)
            return {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) +
                    "\r\nETag: \"" + md5Hex(partMd5s.join()) + "-" +
                    QByteArray::number(partMd5s.size()) + "\"\r\n\r\n"};
        if (req.method == "HEAD")
            return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        return {httpAnswer(204, {}, {})};
    }),
             QString());
    const QString file = m_work.filePath("completed.bin");
    QVERIFY(!makeFile(file, 2 * R + 1000, 9).isEmpty());
    const McRun r = finishClientServing(startScripted(server, {"cp", file, "s/demo/x"}, inParts));
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.output));
    if (exitCode != 0)
        QVERIFY2(r.output.contains("The server's answer to the upload's completion has no result."),
                 qPrintable(r.output));
    // Not stored: the upload stays on the server for the next run of the file to go on with.
    bool aborted = false;
    for (const auto& req : server.requests())
        aborted |= req.method == "DELETE" && req.target.contains("uploadId=u1");
    QVERIFY(!aborted);
    QVERIFY(QFile::exists(file));
    QFile::remove(file);
}

void TestMcIntegrity::slowDownWaitsAsAsked_data() {
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::newRow("in seconds") << QByteArray("2");
    QTest::newRow("as a date") << QByteArray("@date+2");
}

// A server that answers SlowDown with Retry-After gets the next try no sooner than it asked for,
// where the client's own first wait is a fraction of a second.
void TestMcIntegrity::slowDownWaitsAsAsked() {
    QFETCH(QByteArray, retryAfter);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest& req, int index) -> ScriptedAnswer {
        arrivals << clock.elapsed();
        if (index > 0)
            return {httpAnswer(200, {{"ETag", quoted(md5Hex(req.body))}}, {})};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto httpDate = [](const QDateTime& t) {
            return QLocale::c().toString(t, "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1();
        };
        QByteArray value = retryAfter;
        if (value == "@date+2")
            value = httpDate(now.addSecs(2));
        const QByteArray answer = httpAnswer(
            503,
            {{"Content-Type", "application/xml"}, {"Retry-After", value}, {"Date", httpDate(now)}},
            "<?xml version=\"1.0\"?><Error><Code>SlowDown</Code><Message>Please reduce your "
            "request rate.</Message></Error>");
        return {answer};
    }),
             QString());
    const QString file = m_work.filePath("slowdown.bin");
    QVERIFY(writeFile(file, "a small file"));
    const McRun r = finishClientServing(startScripted(server, {"cp", file, "s/demo/x"}, {}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(arrivals.size(), 2);
    QVERIFY2(arrivals[1] - arrivals[0] >= 2000,
             qPrintable(QString::number(arrivals[1] - arrivals[0])));
}

void TestMcIntegrity::slowServerEndsRequest_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("listing") << QStringList{"ls", "s/demo/"}
                             << httpAnswer(200, {},
                                           "<ListBucketResult><IsTruncated>false</IsTruncated>" +
                                               QByteArray(2000, ' ') + "</ListBucketResult>");
    QTest::newRow("object") << QStringList{"cp", "s/demo/obj", "@target"}
                            << objectAnswer(seededBytes(2000, 4), 2000, false, "\"x-2\"");
}

// A server that answers two bytes a second ends the request once it falls below the floor rate
// over the window, where it held it for as long as it dripped.
void TestMcIntegrity::slowServerEndsRequest() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, answer);
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest&, int) -> ScriptedAnswer {
        return {answer, 2};
    }),
             QString());
    const QString target = m_work.filePath("slow.bin");
    QFile::remove(target);
    args.replaceInStrings(QRegularExpression("^@target$"), target);
    QProcess* p = startScripted(server, args,
                                {{"OMBRIX_MC_MIN_RATE", "100"}, {"OMBRIX_MC_RATE_WINDOW", "2"}});
    QVERIFY(p);
    const McRun r = finishClientServing(p, 60000);
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.lines().last().contains(
                 "The server was too slow: less than 100 bytes a second moved for 2 seconds."),
             qPrintable(r.output));
    QVERIFY(!QFile::exists(target));
}

void TestMcIntegrity::endlessListingEnds_data() {
    QTest::addColumn<bool>("newEntries");
    QTest::addColumn<int>("pages"); // the pages asked for
    QTest::addColumn<QString>("error");
    QTest::newRow("the same entries with new tokens")
        << false << 2 << "The server's listing does not advance.";
    QTest::newRow("new entries without end")
        << true << 5 << "The listing goes on past 5 pages; it was cut off there";
}

// A server that answers "truncated" for ever ends the listing: at once when its pages bring
// nothing new, at the page limit when they do.
void TestMcIntegrity::endlessListingEnds() {
    QFETCH(bool, newEntries);
    QFETCH(int, pages);
    QFETCH(QString, error);
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest&, int index) -> ScriptedAnswer {
        const QByteArray key = newEntries ? "k" + QByteArray::number(1000 + index) : "same";
        return {httpAnswer(200, {},
                           "<ListBucketResult><IsTruncated>true</IsTruncated>"
                           "<NextContinuationToken>t" +
                               QByteArray::number(index) +
                               "</NextContinuationToken><Contents><Key>" + key +
                               "</Key><LastModified>2026-12-15T10:00:00.000Z</LastModified>"
                               "<Size>1</Size></Contents></ListBucketResult>")};
    }),
             QString());
    QProcess* p = startScripted(server, {"ls", "s/demo/"}, {{"OMBRIX_MC_LIST_PAGES", "5"}});
    QVERIFY(p);
    const McRun r = finishClientServing(p);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(server.requests().size(), pages);
    QVERIFY2(r.lines().last().startsWith("mc: <ERROR> Unable to list `s/demo`. " + error),
             qPrintable(r.output));
}

// A download or an upload in parts killed midway leaves a full-size hidden file and an upload on
// the server; the next run of the same target or key removes its own, never another client's.
void TestMcIntegrity::killedRunsLeftoversRemoved() {
    const QString local = m_work.filePath("leftover.bin");
    const QByteArray hash = makeFile(local, 12 * kMiB, 21);
    QCOMPARE(mc({"cp", local, "ombrix/demo/leftover/in.bin"}).exitCode, 0);

    // Download: killed once its file has claimed the object's size.
    QTemporaryDir dir;
    const QString target = dir.filePath("target.bin");
    const Settings ranges{{"OMBRIX_MC_PART_SIZE", QString::number(R)}};
    QCOMPARE(m_server.setThrottle(500'000), QString());
    QProcess* down = startMc({"cp", "ombrix/demo/leftover/in.bin", target}, ranges);
    QTRY_VERIFY_WITH_TIMEOUT(partialFiles(dir.path()).size() == 1 &&
                                 QFileInfo(dir.filePath(partialFiles(dir.path())[0])).size() > 0,
                             20000);
    ::kill(pid_t(down->processId()), SIGKILL);
    finishClient(down);
    QCOMPARE(partialFiles(dir.path()).size(), 1);

    // Upload: killed midway, beside another client's upload of the same key.
    const QString otherConfig = m_home->path() + "/other-mc";
    QCOMPARE(defineProgramAlias(mcProgram, otherConfig, m_server), QString());
    QStringList others;
    for (const QString& config : {otherConfig, m_configDir}) {
        QProcess* up = startMc({"cp", local, "ombrix/demo/leftover/out.bin"}, inParts, config);
        QTRY_VERIFY_WITH_TIMEOUT(uploadIds().size() == others.size() + 1, 20000);
        // The client has its answer (and has recorded the upload) once a part is on its way.
        QTest::qWait(1000);
        ::kill(pid_t(up->processId()), SIGKILL);
        finishClient(up);
        if (others.isEmpty())
            others = uploadIds();
    }
    QCOMPARE(uploadIds().size(), 2);
    QCOMPARE(m_server.setThrottle(0), QString());

    const McRun again = mc({"cp", "ombrix/demo/leftover/in.bin", target}, ranges);
    QVERIFY2(again.exitCode == 0, qPrintable(again.output));
    QCOMPARE(partialFiles(dir.path()), QStringList());
    QCOMPARE(fileHash(target), hash);
    const McRun up = mc({"cp", local, "ombrix/demo/leftover/out.bin"}, inParts);
    QVERIFY2(up.exitCode == 0, qPrintable(up.output));
    QCOMPARE(uploadIds(), others);
    // The other client's is removed by that client's next run.
    QCOMPARE(
        finishClient(startMc({"cp", local, "ombrix/demo/leftover/out.bin"}, inParts, otherConfig))
            .exitCode,
        0);
    QCOMPARE(uploadIds(), QStringList());
    QFile::remove(local);
}

// Another user who can write in the target folder swaps the temporary file for a link to a file
// of theirs before the ranges are written: nothing is written through the link, and the download
// is not kept.
void TestMcIntegrity::partialWrittenThroughItsDescriptor() {
    // A size that is no whole number of blocks: the last range ends with a write that cannot be
    // direct, which went through the name.
    const QByteArray object = seededBytes(12 * kMiB + 1000, 31);
    const QByteArray tag = quoted(md5Hex(object));
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest& req, int index) -> ScriptedAnswer {
        const auto [first, last] = rangeOf(req.header("range"));
        ScriptedAnswer a{
            objectAnswer(object.mid(first, last - first + 1), object.size(), true, tag, first)};
        a.closeAfter = false;
        // The first answer comes late, so that the swap happens before any range is written.
        a.delayMs = index == 0 ? 1500 : 0;
        return a;
    }),
             QString());
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    QVERIFY(writeFile(victim, "the other user's file"));
    const QString target = dir.filePath("target.bin");
    QProcess* p = startScripted(server, {"cp", "s/demo/obj", target},
                                {{"OMBRIX_MC_PART_SIZE", QString::number(R)}});
    QVERIFY(p);
    QTRY_VERIFY_WITH_TIMEOUT(partialFiles(dir.path()).size() == 1, 10000);
    const QString partial = dir.filePath(partialFiles(dir.path())[0]);
    QVERIFY(QFile::rename(partial, dir.filePath("moved-away")));
    QVERIFY(QFile::link(victim, partial));
    const McRun r = finishClientServing(p);
    QCOMPARE(readAll(victim), QByteArray("the other user's file"));
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.output.contains("was replaced by something else"), qPrintable(r.output));
    QVERIFY(!QFile::exists(target));
}

// s3rver as published answers a range of an empty object 206 "bytes 0-0/0", claiming a byte that
// it never sends.
void TestMcIntegrity::emptyObjectFromServerAsPublished() {
    LocalS3Server published;
    LocalS3ServerOptions options;
    options.emptyRangesAsPublished = true;
    QCOMPARE(published.start(options), QString());
    const QString config = m_home->path() + "/published-mc";
    QCOMPARE(defineProgramAlias(mcProgram, config, published), QString());
    const QString empty = m_work.filePath("empty.txt");
    QVERIFY(writeFile(empty, {}));
    QCOMPARE(finishClient(startMc({"cp", empty, "ombrix/demo/empty.txt"}, {}, config)).exitCode, 0);
    const QString target = m_work.filePath("empty-back.txt");
    QVERIFY(writeFile(target, "old"));
    const McRun r = finishClient(startMc({"cp", "ombrix/demo/empty.txt", target}, {}, config));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QVERIFY(r.lines().last().startsWith("Total: 0 B, Transferred: 0 B"));
    QCOMPARE(QFileInfo(target).size(), 0);
    published.stop();
}

// Threads for the parts cannot be started (the process's address space is nearly full): the upload
// goes on with those there are, or fails with a line and leaves no upload, never a crash.
void TestMcIntegrity::threadsUnavailableForParts() {
#ifdef OMBRIX_SANITIZED
    QSKIP("the address sanitizer's shadow memory does not fit in a limited address space");
#endif
    const QString local = m_work.filePath("threads.bin");
    const QByteArray hash = makeFile(local, 12 * kMiB, 41);
    // Each thread's stack is the stack limit: 1 GiB stacks in 1.5 GiB of address space.
    const McRun r = finishClient(startMc({"cp", local, "ombrix/demo/threads.bin"}, inParts, {},
                                         {"prlimit", "--stack=1073741824", "--as=1610612736"}));
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.output));
    QVERIFY2(r.output.startsWith("mc: <ERROR> ") || r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(uploadIds(), QStringList());
    if (r.exitCode == 0)
        QCOMPARE(remoteHash("ombrix/demo/threads.bin"), hash);
    QFile::remove(local);
}

// A target name near the longest a folder takes still has room for the temporary file's.
void TestMcIntegrity::longNameDownloaded() {
    const QString local = m_work.filePath("long-source.txt");
    QVERIFY(writeFile(local, "long name"));
    QCOMPARE(mc({"cp", local, "ombrix/demo/long.txt"}).exitCode, 0);
    QTemporaryDir dir;
    const QString target = dir.filePath(QString(250, 'n'));
    const McRun r = mc({"cp", "ombrix/demo/long.txt", target});
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(readAll(target), QByteArray("long name"));
}

void TestMcIntegrity::expiryDaysOverflowRefused_data() {
    QTest::addColumn<QString>("days");
    QTest::newRow("past 64 bits") << "9223372036854775808";
    QTest::newRow("past 32 bits") << "2147483648";
}

void TestMcIntegrity::expiryDaysOverflowRefused() {
    QFETCH(QString, days);
    const McRun r = mc({"ilm", "rule", "add", "--expiry-days", days, "ombrix/demo"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.output,
             "mc: <ERROR> Invalid expiry days `" + days + "`: give at most 2147483647.\n");
    QVERIFY(!mc({"ilm", "rule", "list", "--expiry", "ombrix/demo"}).output.contains(days));
}

// A progress file that is a FIFO nobody reads does not hold the client.
void TestMcIntegrity::progressFifoWithoutReader() {
    const QString fifo = m_work.filePath("progress.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString local = m_work.filePath("fifo-source.txt");
    QVERIFY(writeFile(local, "through a fifo"));
    QProcess* p = startMc({"cp", local, "ombrix/demo/fifo.txt"}, {{"OMBRIX_MC_PROGRESS", fifo}});
    const bool ended = p->waitForFinished(30000);
    const McRun r = finishClient(p);
    QFile::remove(fifo);
    QVERIFY(ended);
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
}

// A private file replaced by a download stays private.
void TestMcIntegrity::replacedTargetKeepsItsMode() {
    const QString local = m_work.filePath("mode-source.txt");
    QVERIFY(writeFile(local, "new content"));
    QCOMPARE(mc({"cp", local, "ombrix/demo/mode.txt"}).exitCode, 0);
    const QString target = m_work.filePath("private.txt");
    QVERIFY(writeFile(target, "old"));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(mc({"cp", "ombrix/demo/mode.txt", target}).exitCode, 0);
    QCOMPARE(readAll(target), QByteArray("new content"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

// Control characters in keys and in servers' messages reach the terminal as visible signs.
void TestMcIntegrity::controlCharactersEscaped() {
    const QString local = m_work.filePath("ctl-source.txt");
    QVERIFY(writeFile(local, "escape"));
    QCOMPARE(mc({"cp", local, "ombrix/demo/ctl/red\x1b[31mtitle\x07"}).exitCode, 0);
    const McRun listed = mc({"ls", "ombrix/demo/ctl/"});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.output.endsWith(QString::fromUtf8(" red\u241b[31mtitle\u2407\n")),
             qPrintable(listed.output));

    ScriptedServer server;
    QCOMPARE(server.start([](const ScriptedRequest&, int) -> ScriptedAnswer {
        return {s3Error(403, "AccessDenied", "denied \x1b]0;owned\x07 here")};
    }),
             QString());
    QProcess* p = startScripted(server, {"ls", "s/demo/"});
    QVERIFY(p);
    const McRun r = finishClientServing(p);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.output, QString::fromUtf8("mc: <ERROR> Unable to list `s/demo`. denied "
                                         "\u241b]0;owned\u2407 here\n"));
}

// Out of file descriptors, the client says so, not that the server cannot be reached.
void TestMcIntegrity::outOfDescriptorsSaid() {
#ifdef OMBRIX_SANITIZED
    QSKIP("the sanitizers' runtime needs descriptors of its own: without them it reports "
          "findings in any code that runs (its type checks cannot read the process's memory map)");
#endif
    // An upload in parts holds the file, the connection that began the upload and one connection
    // per part in flight. How many descriptors the client finds taken at its start depends on what
    // runs it: the limit goes up one at a time, past the one where a part's socket is the first
    // refused.
    const QString local = m_work.filePath("descriptors.bin");
    QVERIFY(!makeFile(local, 3 * R, 11).isEmpty());
    bool said = false;
    for (int limit = 4; limit <= 16 && !said; ++limit) {
        const McRun r =
            finishClient(startMc({"cp", local, "ombrix/demo/descriptors.bin"}, inParts, {},
                                 {"prlimit", QStringLiteral("--nofile=%1").arg(limit)}));
        QVERIFY2(!r.output.contains("Could not connect"), qPrintable(r.output));
        said |= r.exitCode == 1 && r.output.contains("The client has run out of file descriptors");
    }
    QVERIFY(said);
}

QTEST_GUILESS_MAIN(TestMcIntegrity)
#include "tst_mcintegrity.moc"
