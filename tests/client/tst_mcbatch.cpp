// Several files in one run of the real `mc` against the local S3 server: several sources to a
// folder and a list of sources with their targets, every file with a verdict of its own, stored
// byte for byte; a failure among successes; a stop in the middle of the run.
#include "clientrun.hpp"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");

// A list entry: the local path and its target, each ended by a NUL byte.
QByteArray listEntry(const QString& source, const QString& target) {
    return source.toUtf8() + '\0' + target.toUtf8() + '\0';
}

// The verdict the program reads for a file: the line naming it, and the line after it.
enum class Verdict { Missing, Sent, Failed, Twice };

Verdict verdictFor(const QStringList& lines, const QString& source) {
    Verdict found = Verdict::Missing;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains("`" + source + "`"))
            continue;
        if (found != Verdict::Missing)
            return Verdict::Twice;
        if (lines[i].startsWith("mc: <ERROR> "))
            found = Verdict::Failed;
        else
            found = i + 1 < lines.size() && lines[i + 1].startsWith("Total: ") &&
                            lines[i + 1].contains("Transferred")
                        ? Verdict::Sent
                        : Verdict::Failed;
    }
    return found;
}

} // namespace

class TestMcBatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void severalSourcesToAFolder_data();
    void severalSourcesToAFolder();
    void listWithAnyNames();
    void failureAmongSuccesses();
    void stopInTheMiddle();

private:
    QProcess* start(const QStringList& args, const QByteArray& input = {},
                    const QMap<QString, QString>& settings = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            env.insert(it.key(), it.value());
        return startClient(this, mcProgram, QStringList{"--config-dir", m_configDir} + args, input,
                           {}, env);
    }
    // The object at remote as the client fetches it; empty when there is none.
    QByteArray stored(const QString& remote) {
        const QString local = m_work.filePath("fetched.bin");
        QFile::remove(local);
        const McRun r = finishClient(start({"cp", remote, local}));
        return r.exitCode == 0 ? readAll(local) : QByteArray();
    }
    QString makeLocal(const QString& name, const QByteArray& content) {
        const QString path = m_work.filePath(name);
        return writeFile(path, content) ? path : QString();
    }

    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    QTemporaryDir m_work;
    QString m_configDir;
};

void TestMcBatch::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    const QString error = m_server.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString aliasError = defineProgramAlias(mcProgram, m_configDir, m_server);
    QVERIFY2(aliasError.isEmpty(), qPrintable(aliasError));
}

void TestMcBatch::cleanupTestCase() {
    m_server.stop();
    m_home.reset();
}

void TestMcBatch::severalSourcesToAFolder_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("target");
    QTest::newRow("cp to a folder") << "cp"
                                    << "ombrix/demo/several/";
    QTest::newRow("mv to a folder") << "mv"
                                    << "ombrix/demo/moved/";
    QTest::newRow("cp to the bucket") << "cp"
                                      << "ombrix/demo";
}

// Files of every size, one among them large enough to go in parts, each under its own name, all
// in one run: each has its two lines together, each is stored byte for byte, and a move removes
// each source that was stored.
void TestMcBatch::severalSourcesToAFolder() {
    QFETCH(QString, command);
    QFETCH(QString, target);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '-');
    QStringList sources;
    QList<QByteArray> contents;
    for (int i = 0; i < 12; ++i) {
        contents << seededBytes(i == 5 ? 6 * 1024 * 1024 + 3 : i * 997, i + 1);
        sources << makeLocal(tag + "-" + QString::number(i) + (i % 3 ? " space" : "") + ".bin",
                             contents.last());
        QVERIFY(!sources.last().isEmpty());
    }
    const McRun r = finishClient(start(QStringList{command} + sources + QStringList{target}, {},
                                       {{"OMBRIX_MC_MULTIPART_THRESHOLD", "5242880"},
                                        {"OMBRIX_MC_PART_SIZE", "5242880"},
                                        {"OMBRIX_MC_FILES_IN_FLIGHT", "4"}}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    const QStringList lines = r.lines();
    QCOMPARE(lines.size(), 2 * sources.size());
    const QString folder = target.endsWith('/') ? target : target + "/";
    for (int i = 0; i < sources.size(); ++i) {
        QVERIFY2(verdictFor(lines, sources[i]) == Verdict::Sent, qPrintable(sources[i]));
        QCOMPARE(stored(folder + QFileInfo(sources[i]).fileName()), contents[i]);
        QCOMPARE(QFile::exists(sources[i]), command == "cp");
    }
}

// A list read from standard input carries any name unchanged, each file to its own key: quotes,
// commas, a line break, a leading dash, shell characters, Persian letters.
void TestMcBatch::listWithAnyNames() {
    const QStringList names{"quote\"d, and comma.txt", "line\nbreak.txt", "-dash.txt",
                            "$(touch X) `y`.txt",      "back\\slash.txt", "فارسی.txt"};
    QByteArray list;
    QStringList sources;
    QList<QByteArray> contents;
    for (int i = 0; i < names.size(); ++i) {
        contents << seededBytes(100 + i, 20 + i);
        sources << makeLocal(names[i], contents.last());
        QVERIFY(!sources.last().isEmpty());
        list +=
            listEntry(sources.last(), "ombrix/demo/listed/" + QString::number(i) + "/" + names[i]);
    }
    const McRun r = finishClient(start({"cp", "--list", "-"}, list));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    // The line break in the name, in the source and in the target, makes two more lines.
    QCOMPARE(r.lines().size(), 2 * names.size() + 2);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(stored("ombrix/demo/listed/" + QString::number(i) + "/" + names[i]), contents[i]);
    // A name without a control character is found on its line, as the program reads it.
    for (int i : {0, 2, 3, 4, 5})
        QVERIFY2(verdictFor(r.lines(), sources[i]) == Verdict::Sent, qPrintable(sources[i]));
}

// Files that cannot be sent among files that can, from a list file: each failure has its own
// error line naming it and the others are stored; the run ends with a failure.
void TestMcBatch::failureAmongSuccesses() {
    const QString good1 = makeLocal("good1.bin", "first");
    const QString good2 = makeLocal("good2.bin", "second");
    const QString missing = m_work.filePath("missing.bin");
    const QString folder = m_work.filePath("a folder");
    QVERIFY(QDir().mkpath(folder));
    const QString listFile = m_work.filePath("files.list");
    QVERIFY(writeFile(
        listFile,
        listEntry(good1, "ombrix/demo/mixed/") + listEntry(missing, "ombrix/demo/mixed/") +
            listEntry(folder, "ombrix/demo/mixed/") + listEntry(good2, "ombrix/nosuchbucket/") +
            listEntry(good2, "elsewhere/demo/") + listEntry(good2, "ombrix/demo/mixed/")));
    const McRun r = finishClient(start({"mv", "--list", listFile}));
    QCOMPARE(r.exitCode, 1);
    const QStringList lines = r.lines();
    QVERIFY2(verdictFor(lines, good1) == Verdict::Sent, qPrintable(r.output));
    QVERIFY2(verdictFor(lines, missing) == Verdict::Failed, qPrintable(r.output));
    QVERIFY2(verdictFor(lines, folder) == Verdict::Failed, qPrintable(r.output));
    QCOMPARE(stored("ombrix/demo/mixed/good1.bin"), QByteArray("first"));
    QCOMPARE(stored("ombrix/demo/mixed/good2.bin"), QByteArray("second"));
    // good2 is named three times: twice it fails, once it is sent and moved.
    QCOMPARE(lines.filter("`" + good2 + "`").size(), 3);
    QCOMPARE(lines.filter("mc: <ERROR> ").size(), 4);
    QVERIFY(!QFile::exists(good1) && !QFile::exists(good2));
}

// A stop in the middle of a run: every file told as sent is stored byte for byte, every other is
// told as not sent, and none is told twice or not at all.
void TestMcBatch::stopInTheMiddle() {
    QStringList sources;
    QList<QByteArray> contents;
    QByteArray list;
    for (int i = 0; i < 16; ++i) {
        contents << seededBytes(64 * 1024, 40 + i); // a second each at the limit below
        sources << makeLocal("stopped-" + QString::number(i) + ".bin", contents.last());
        list += listEntry(sources.last(), "ombrix/demo/stopped/");
    }
    QProcess* p = start({"cp", "--list", "-"}, list,
                        {{"OMBRIX_MC_FILES_IN_FLIGHT", "2"},
                         {"OMBRIX_MC_LIMIT_UPLOAD", "65536"},
                         {"OMBRIX_MC_MIN_RATE", "0"}});
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += p->readAll()).contains("Transferred"), 60000);
    ::kill(pid_t(p->processId()), SIGTERM);
    McRun r = finishClient(p);
    r.output.prepend(QString::fromUtf8(seen));
    QCOMPARE(r.exitCode, 1);
    int sent = 0;
    int storedUntold = 0;
    for (int i = 0; i < sources.size(); ++i) {
        const Verdict v = verdictFor(r.lines(), sources[i]);
        QVERIFY2(v == Verdict::Sent || v == Verdict::Failed, qPrintable(r.output));
        const QByteArray there = stored("ombrix/demo/stopped/" + QFileInfo(sources[i]).fileName());
        if (v == Verdict::Sent) {
            QCOMPARE(there, contents[i]);
            ++sent;
        } else if (!there.isEmpty()) {
            // One that was in flight may have been stored whole as the stop came, never in part.
            QCOMPARE(there, contents[i]);
            ++storedUntold;
        }
    }
    QVERIFY2(sent >= 1 && sent < sources.size(), qPrintable(r.output));
    QVERIFY(storedUntold <= 2);
}

QTEST_GUILESS_MAIN(TestMcBatch)
#include "tst_mcbatch.moc"
