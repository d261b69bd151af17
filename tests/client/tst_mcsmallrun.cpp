// One run of the real `mc` for a small file against the local S3 server over HTTPS, as cheap as it
// can be: the requests and connections each command makes. TLS sessions are resumed between the
// connections of one run and never kept on disk.
#include "clientrun.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

class TestMcSmallRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void requestsOfOneRun_data();
    void requestsOfOneRun();
    void sessionsResumedWithinRunOnly();
    void sessionsLeftByEarlierVersionsRemoved_data();
    void sessionsLeftByEarlierVersionsRemoved();

private:
    McRun mc(const QStringList& args, const QStringList& wrapper = {}) {
        return finishClient(startClient(
            this, mcProgram, QStringList{"--config-dir", m_configDir} + args, {}, wrapper));
    }
    // One upload of a small file, the server's request log cleared first; returns whether its
    // connection resumed a TLS session (false with a failure when it did not end well).
    bool uploadResumed(const QStringList& wrapper = {});
    QString sessionDir() const { return m_configDir + "/sessions"; }

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    QTemporaryDir m_work;
    QString m_configDir;
    QString m_small;
};

void TestMcSmallRun::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    const QString error = m_server.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString aliasError = defineProgramAlias(mcProgram, m_configDir, m_server);
    QVERIFY2(aliasError.isEmpty(), qPrintable(aliasError));
    m_small = m_work.filePath("small.bin");
    QVERIFY(writeFile(m_small, QByteArray(4096, 'x')));
}

void TestMcSmallRun::init() {
    QVERIFY(QDir(sessionDir()).removeRecursively());
}

void TestMcSmallRun::cleanupTestCase() {
    m_server.stop();
    m_home.reset();
}

bool TestMcSmallRun::uploadResumed(const QStringList& wrapper) {
    if (!m_server.clearRequests().isEmpty())
        return false;
    const McRun r = mc({"cp", m_small, "ombrix/demo/small.bin"}, wrapper);
    const QList<LoggedRequest> requests = m_server.requests().requests;
    if (r.exitCode != 0 || requests.isEmpty()) {
        qWarning("the upload failed: %s", qPrintable(r.output));
        return false;
    }
    return requests.first().tlsResumed;
}

void TestMcSmallRun::requestsOfOneRun_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("cp up") << "cp" << true << QStringList{"PUT"};
    QTest::newRow("mv up") << "mv" << true << QStringList{"PUT"};
    QTest::newRow("cp down") << "cp" << false << QStringList{"GET"};
    QTest::newRow("mv down") << "mv" << false << QStringList{"GET", "DELETE"};
}

// A small file takes one request each way (and a move down its removal), all over one connection:
// one TCP and one TLS handshake per run.
void TestMcSmallRun::requestsOfOneRun() {
    QFETCH(QString, command);
    QFETCH(bool, upload);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const QString local = dir.filePath("one.bin");
    const QString remote = "ombrix/demo/one/" + QString(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray content(4096, 'y');
    if (upload) {
        QVERIFY(writeFile(local, content));
    } else {
        QVERIFY(writeFile(dir.filePath("seed"), content));
        QCOMPARE(mc({"cp", dir.filePath("seed"), remote}).exitCode, 0);
    }
    QCOMPARE(m_server.clearRequests(), QString());
    const McRun r = upload ? mc({command, local, remote}) : mc({command, remote, local});
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));

    QStringList methods;
    QSet<int> connections;
    for (const auto& req : m_server.requests().requests) {
        methods << req.method;
        connections << req.connection;
    }
    QCOMPARE(methods, expected);
    QCOMPARE(connections.size(), 1);
    if (!upload)
        QCOMPARE(readAll(local), content);
    QCOMPARE(QFile::exists(local), !(upload && command == "mv"));
}

// The connections of one run after the first resume its TLS session; the next run makes a full
// handshake (nothing of the session outlived the run) and leaves no session in the configuration.
void TestMcSmallRun::sessionsResumedWithinRunOnly() {
    const QString big = m_work.filePath("parts.bin");
    QVERIFY(!makeFile(big, 12 * 1024 * 1024, 7).isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_MC_MULTIPART_THRESHOLD", QString::number(5 * 1024 * 1024));
    env.insert("OMBRIX_MC_PART_SIZE", QString::number(5 * 1024 * 1024));
    QCOMPARE(m_server.clearRequests(), QString());
    const McRun r = finishClient(startClient(
        this, mcProgram, {"--config-dir", m_configDir, "cp", big, "ombrix/demo/parts.bin"}, {}, {},
        env));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QMap<int, bool> resumedByConnection;
    const QList<LoggedRequest> requests = m_server.requests().requests;
    for (const auto& req : requests)
        resumedByConnection.insert(req.connection, req.tlsResumed);
    QVERIFY2(resumedByConnection.size() > 1, "the parts went over one connection");
    QVERIFY(!requests.first().tlsResumed);
    int resumed = 0;
    for (bool b : resumedByConnection)
        resumed += b ? 1 : 0;
    QVERIFY2(resumed >= 1, "no later connection of the run resumed the first one's session");

    QVERIFY(!uploadResumed());
    QVERIFY(!uploadResumed());
    QVERIFY(!QFileInfo::exists(sessionDir()));
}

void TestMcSmallRun::sessionsLeftByEarlierVersionsRemoved_data() {
    QTest::addColumn<QString>("left");
    QTest::newRow("a folder of session files") << "folder";
    QTest::newRow("a link to a folder elsewhere") << "link";
}

// Session files that earlier versions kept (key material) are removed by the next run, and never
// offered; a link in their place is removed without touching what it points to.
void TestMcSmallRun::sessionsLeftByEarlierVersionsRemoved() {
    QFETCH(QString, left);
    const QString elsewhere = m_work.filePath("elsewhere");
    QVERIFY(QDir(elsewhere).removeRecursively());
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(writeFile(elsewhere + "/keep.txt", "the user's own"));
    if (left == "folder") {
        QVERIFY(QDir().mkpath(sessionDir()));
        QVERIFY(
            writeFile(sessionDir() + "/localhost_" + QString::number(m_server.port()),
                      "ombrix-mc tls session 1\nlocalhost:" + QByteArray::number(m_server.port()) +
                          "\n" + QByteArray(600, '\x30')));
    } else {
        QVERIFY(QFile::link(elsewhere, sessionDir()));
    }
    QVERIFY(!uploadResumed());
    QVERIFY(!QFileInfo::exists(sessionDir()) && !isLink(sessionDir()));
    QCOMPARE(readAll(elsewhere + "/keep.txt"), QByteArray("the user's own"));
}

QTEST_GUILESS_MAIN(TestMcSmallRun)
#include "tst_mcsmallrun.moc"
