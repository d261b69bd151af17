// One run of the real `mc` for a small file against the local S3 server over HTTPS, as cheap as it
// can be: the requests and connections each command makes, and the TLS session that a run keeps
// in the configuration folder so that the next run to the same server resumes it.
#include "clientrun.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");

// The mode bits of a path itself (not of what a link points to).
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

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
    void sessionKeptAndResumed();
    void unusableSessionFileIgnored_data();
    void unusableSessionFileIgnored();
    void refusedSessionReplaced();
    void expiredSessionNotOffered();
    void runsAtOnceShareTheFile();

private:
    McRun mc(const QStringList& args, const QStringList& wrapper = {}) {
        return finishClient(startClient(this, mcProgram,
                                        QStringList{"--config-dir", m_configDir} + args, {},
                                        wrapper));
    }
    // One upload of a small file, the server's request log cleared first; returns whether its
    // connection resumed a TLS session (false with a failure when it did not end well).
    bool uploadResumed(const QStringList& wrapper = {});
    QString sessionDir() const { return m_configDir + "/sessions"; }
    // Every entry of the session folder, hidden ones too.
    QStringList sessionEntries() const {
        return QDir(sessionDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The one session file, empty when there is not exactly one entry.
    QString sessionFile() const {
        const QStringList entries = sessionEntries();
        return entries.size() == 1 ? sessionDir() + "/" + entries.first() : QString();
    }
    QByteArray header() const {
        return "ombrix-mc tls session 1\nlocalhost:" + QByteArray::number(m_server.port()) + "\n";
    }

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
    // Every test begins without a kept session.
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

void TestMcSmallRun::sessionKeptAndResumed() {
    QVERIFY(!uploadResumed());
    const QString file = sessionFile();
    QVERIFY2(!file.isEmpty(), qPrintable(sessionEntries().join(' ')));
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(modeOf(sessionDir()), 0700);
    QVERIFY(readAll(file).startsWith(header()));

    QVERIFY(uploadResumed());
    // The server's newer session replaced the one resumed, in place.
    QCOMPARE(sessionFile(), file);
    QVERIFY(uploadResumed());
}

void TestMcSmallRun::unusableSessionFileIgnored_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("empty") << "empty";
    QTest::newRow("garbage after the header") << "garbage";
    QTest::newRow("cut short") << "short";
    QTest::newRow("made for another port") << "foreign";
    QTest::newRow("readable by others") << "readable";
    QTest::newRow("a link to a good file") << "link";
}

// A session file that cannot be trusted or read is not offered: the run makes a full handshake,
// succeeds, and leaves a good private file in its place, which the next run resumes.
void TestMcSmallRun::unusableSessionFileIgnored() {
    QFETCH(QString, damage);
    QVERIFY(!uploadResumed());
    const QString file = sessionFile();
    QVERIFY(!file.isEmpty());
    const QByteArray good = readAll(file);
    const QByteArray session = good.mid(header().size());

    if (damage == "link") {
        const QString elsewhere = m_work.filePath("elsewhere");
        QFile::remove(elsewhere);
        QVERIFY(QFile::rename(file, elsewhere));
        QVERIFY(QFile::link(elsewhere, file));
    } else if (damage == "readable") {
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadOther |
                                                QFile::ReadGroup));
    } else {
        const QByteArray other =
            "ombrix-mc tls session 1\nlocalhost:" + QByteArray::number(m_server.port() + 1) + "\n";
        const QByteArray text = damage == "empty"     ? QByteArray()
                                : damage == "garbage" ? header() + QByteArray(600, '\x30')
                                : damage == "short"   ? good.left(good.size() / 2)
                                                      : other + session;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(text), text.size());
    }

    QVERIFY(!uploadResumed());
    QCOMPARE(sessionFile(), file);
    QVERIFY(!isLink(file));
    QCOMPARE(modeOf(file), 0600);
    QVERIFY(readAll(file).startsWith(header()));
    QVERIFY(uploadResumed());
}

// A server that no longer knows the session (restarted with new ticket keys) makes a full
// handshake; the run succeeds and keeps the new session in place of the refused one.
void TestMcSmallRun::refusedSessionReplaced() {
    QVERIFY(!uploadResumed());
    const QByteArray before = readAll(sessionFile());

    LocalS3ServerOptions options = m_server.options();
    options.port = m_server.port();
    m_server.stop();
    const QString error = m_server.start(options);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QVERIFY(!uploadResumed());
    const QByteArray after = readAll(sessionFile());
    QVERIFY(after.startsWith(header()));
    QVERIFY(after != before);
    QVERIFY(uploadResumed());
}

// A session past its lifetime (the server gives minutes) is not offered, though this server would
// still take it: a run two hours on makes a full handshake.
void TestMcSmallRun::expiredSessionNotOffered() {
    const QString faketime = QStandardPaths::findExecutable("faketime");
    if (faketime.isEmpty())
        QSKIP("faketime is not installed");
    QVERIFY(!uploadResumed());
    QVERIFY(uploadResumed());
    QVERIFY(!uploadResumed({faketime, "-f", "+2h"}));
    QVERIFY(readAll(sessionFile()).startsWith(header()));
}

// Runs at the same time each read a whole file or none and each replace it whole: all succeed,
// and one good file is left, without temporary files beside it.
void TestMcSmallRun::runsAtOnceShareTheFile() {
    QVERIFY(!uploadResumed());
    QList<QProcess*> runs;
    for (int i = 0; i < 6; ++i)
        runs << startClient(this, mcProgram,
                            {"--config-dir", m_configDir, "cp", m_small,
                             "ombrix/demo/at-once/" + QString::number(i)});
    for (QProcess* p : runs) {
        const McRun r = finishClient(p);
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    }
    const QString file = sessionFile();
    QVERIFY2(!file.isEmpty(), qPrintable(sessionEntries().join(' ')));
    QVERIFY(readAll(file).startsWith(header()));
    QVERIFY(uploadResumed());
}

QTEST_GUILESS_MAIN(TestMcSmallRun)
#include "tst_mcsmallrun.moc"
