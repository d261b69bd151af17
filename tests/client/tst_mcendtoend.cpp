// The real `mc` against the local S3 server over HTTPS: every command, its output lines as the
// program reads them, transfers of all sizes, and the faults a real provider shows.
#include "clientrun.hpp"
#include "core/base/commatext.h"
#include "locals3server.hpp"
#include "ports.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator64>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

using namespace ombrix::testsupport;

namespace {

// The directory macro must expand to a string literal, since it is joined to "/mc" at compile
// time.
const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
// Typed qint64 so that products such as 5 * MiB match the qint64 columns of the data tables; Qt
// Test refuses a row value whose type differs from its column's.
constexpr qint64 MiB = 1024 * 1024;

} // namespace

// Each test runs the client as a separate process and judges it by exit code, output lines, and
// what the server or the disk holds afterwards. Qt Test runs the slots in the order declared here,
// and they share one server, one work folder and one aliases file. That order matters: some tests
// use objects left by earlier ones, and brokenAliasFileReplaced overwrites the whole aliases file.
// A new test should restore the environment variables, faults and server modes it sets.
class TestMcEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test calls a slot ending in _data once to fill a table, then runs the slot of the same
    // name without the ending once per row.
    void aliasSet_data();
    void aliasSet();
    void aliasRemove();
    void namesRoundTrip_data();
    void namesRoundTrip();
    void listingNestedAndPaged();
    void copyRoundTrip_data();
    void copyRoundTrip();
    void copyTargets();
    void copyErrors_data();
    void copyErrors();
    void moveBothWays();
    void lifecycleRules();
    void lifecycleErrors();
    void crossCheckWithAwsCli();
    void transientFailureRetried();
    void failedMultipartUploadIsAborted();
    void multipartAnswersLostOrFalse_data();
    void multipartAnswersLostOrFalse();
    void etagsThatAreNotMd5_data();
    void etagsThatAreNotMd5();
    void badThresholdRefused();
    void thresholdCappedAtSinglePutLimit();
    void concurrentAliasWrites();
    void brokenAliasFileReplaced();
    void listingFolderMarkersAndLineBreaks();
    void everyFailureHasOneErrorLine_data();
    void everyFailureHasOneErrorLine();
    void serverStoppedMidTransfer();
    void clockSkewCorrected();
    void garbageAnswers_data();
    void garbageAnswers();
    void fullDiskOnDownload_data();
    void fullDiskOnDownload();

private:
    // Starts the client and returns without waiting for its end, for tests that must act while it
    // runs; finish() then collects the result.
    QProcess* startMc(const QStringList& args, const QByteArray& input = {},
                      const QStringList& wrapper = {});
    McRun finish(QProcess* p) { return finishClient(p); }
    // The usual way to run a command: start it, wait for its end and return its exit code and
    // output.
    McRun mc(const QStringList& args, const QByteArray& input = {},
             const QStringList& wrapper = {}) {
        return finish(startMc(args, input, wrapper));
    }
    // Returns an empty string on success and the client's output on failure, so that a caller can
    // compare with QString() and see the reason in the test log.
    QString defineAlias(const QString& name, const LocalS3Server& server);

    // Held by pointer because it is created in initTestCase and released in cleanupTestCase, not
    // with the test object.
    std::unique_ptr<TempHome> m_home;
    LocalS3Server m_server;
    // Shared by the tests, so files written here by one row or test are still there for the next
    // unless it rewrites or removes them.
    QTemporaryDir m_work;
    // Passed to each client run, which keeps the aliases and trusted certificates of the tests in
    // one place.
    QString m_configDir;
};

QProcess* TestMcEndToEnd::startMc(const QStringList& args, const QByteArray& input,
                                  const QStringList& wrapper) {
    // The config option goes before the command, so even a row with an empty argument list still
    // runs against the test's own folder.
    return startClient(this, mcProgram, QStringList{"--config-dir", m_configDir} + args, input,
                       wrapper);
}

QString TestMcEndToEnd::defineAlias(const QString& name, const LocalS3Server& server) {
    // The keys travel on standard input, the access key first and each ended by a line break, so
    // they do not show among the process arguments.
    const McRun r = mc({"alias", "set", name, server.endpoint()},
                       server.accessKey().toUtf8() + "\n" + server.secretKey().toUtf8() + "\n");
    return r.exitCode == 0 ? QString() : r.output;
}

void TestMcEndToEnd::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->mcConfigDir();
    LocalS3ServerOptions options;
    // "rules" is kept apart for the lifecycle tests: lifecycleRules expects to find it without any
    // rule, and its expiry rules stay off the objects in "demo".
    options.buckets = {"demo", "rules"};
    const QString error = m_server.start(options);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The CA has to be in place before the alias is defined, since setting an alias already talks
    // to the server over HTTPS and would fail on an unknown certificate.
    QVERIFY(QDir().mkpath(m_configDir + "/certs/CAs"));
    QVERIFY(QFile::copy(m_server.caCertPath(), m_configDir + "/certs/CAs/test-ca.pem"));
    const QString aliasError = defineAlias("ombrix", m_server);
    QVERIFY2(aliasError.isEmpty(), qPrintable(aliasError));
}

void TestMcEndToEnd::cleanupTestCase() {
    m_server.stop();
    m_home.reset();
}

void TestMcEndToEnd::aliasSet_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("onCommandLine");
    QTest::addColumn<QString>("expected");

    // Data functions run after initTestCase, so the server is up and its endpoint and keys are
    // known here.
    const QString ok = m_server.endpoint();
    const QString key = m_server.accessKey();
    const QString secret = m_server.secretKey();
    QTest::newRow("keys from standard input")
        << ok << key << secret << false << "Added `probe` successfully.";
    QTest::newRow("keys on the command line")
        << ok << key << secret << true << "Added `probe` successfully.";
    // The server's own reason is expected after the client's general sentence, which shows that
    // the answer's message is passed on and not replaced.
    QTest::newRow("unknown access key")
        << ok << "0nobody" << secret << false
        << "mc: <ERROR> Unable to initialize new alias from the provided credentials. The AWS "
           "Access Key Id you provided does not exist in our records.";
    QTest::newRow("wrong secret") << ok << key << "not-the-secret" << false
                                  << "signature we calculated";
    QTest::newRow("unreachable server")
        << QStringLiteral("https://127.0.0.1:%1").arg(closedPort()) << key << secret << false
        << "mc: <ERROR> Unable to initialize new alias from the provided credentials. ";
    QTest::newRow("malformed url")
        << "https//localhost" << key << secret << false << "mc: <ERROR> Invalid URL. ";
    // An alias names a server, so an address that already carries a bucket path is refused as an
    // invalid URL.
    QTest::newRow("url with a path")
        << ok + "/bucket" << key << secret << false << "mc: <ERROR> Invalid URL. ";
    QTest::newRow("short secret") << ok << key << "1234567" << false
                                  << "mc: <ERROR> Invalid secret key. ";
}

void TestMcEndToEnd::aliasSet() {
    QFETCH(QString, url);
    QFETCH(QString, access);
    QFETCH(QString, secret);
    QFETCH(bool, onCommandLine);
    QFETCH(QString, expected);

    // Clears what the previous row may have left; otherwise a failing row would still find "probe"
    // in the config. The result is ignored because in the first row there is nothing to remove.
    mc({"alias", "rm", "probe"});
    const McRun r = onCommandLine ? mc({"alias", "set", "probe", url, access, secret})
                                  : mc({"alias", "set", "probe", url},
                                       (access + "\n" + secret + "\n").toUtf8());
    // The expected text also decides the outcome: a row whose text starts with "Added" must
    // succeed, and the others must fail.
    const bool success = expected.startsWith("Added");
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.lines().first().contains(expected), qPrintable(r.output));
    QCOMPARE(r.exitCode == 0, success);
    QVERIFY2(!r.output.contains(secret), "the secret appeared in the output");
    const QByteArray config = readAll(m_configDir + "/config.json");
    // A refused alias must leave no entry behind, so the name's presence has to match success
    // exactly.
    QCOMPARE(config.contains("\"probe\""), success);
    if (success) {
        // In Qt's permission flags the two low hex digits are group and others, so the mask is 0
        // when just the owner has access: owner read and write gives 0x6600, and 0x6600 & 0x0077
        // is 0.
        QCOMPARE(QFile::permissions(m_configDir + "/config.json") & 0x0077, 0);
        // Being written to the file is not enough; the stored keys must also work for a real
        // request.
        QCOMPARE(mc({"ls", "probe/demo/"}).exitCode, 0);
    }
}

void TestMcEndToEnd::aliasRemove() {
    QCOMPARE(defineAlias("gone", m_server), QString());
    const McRun removed = mc({"alias", "rm", "gone"});
    QCOMPARE(removed.exitCode, 0);
    QCOMPARE(removed.lines(), QStringList{"Removed `gone` successfully."});

    const McRun listed = mc({"ls", "gone/demo/"});
    QVERIFY(listed.exitCode != 0);
    // The error has to name the alias, since that is what tells the user which connection is gone.
    QVERIFY(listed.output.startsWith("mc: <ERROR> ") && listed.output.contains("`gone`"));
    // Removing twice is an error, not a silent success.
    const McRun again = mc({"alias", "rm", "gone"});
    QVERIFY(again.exitCode != 0);
    QVERIFY(again.output.contains("ERROR"));
    QCOMPARE(mc({"ls", "ombrix/demo/"}).exitCode, 0); // the other alias is untouched
}

void TestMcEndToEnd::namesRoundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("blank") << "annual report.txt";
    QTest::newRow("comma") << "a,b.txt";
    QTest::newRow("run of blanks") << "two   blanks  here.txt";
    QTest::newRow("double quotes") << "say \"hi\".txt";
    QTest::newRow("persian letters") << "گزارش سالانه.txt";
    QTest::newRow("persian name with comma") << "فایل،۱,۲.txt";
    QTest::newRow("plus percent tilde") << "a+b%20c~d.txt";
}

void TestMcEndToEnd::namesRoundTrip() {
    QFETCH(QString, name);
    // Each row works in a folder named after its tag, so files of one row cannot satisfy the
    // checks of another.
    const QString dir = m_work.filePath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(dir + "/back"));
    const QString local = dir + "/" + name;
    const QByteArray content = "content of " + name.toUtf8();
    QVERIFY(writeFile(local, content));
    // The blank in " dir/" puts a blank into the folder part of the key too, even for rows whose
    // file name has none.
    const QString folder = "names/" + QString(QTest::currentDataTag()) + " dir/";

    const McRun up = mc({"cp", local, "ombrix/demo/" + folder});
    QCOMPARE(up.exitCode, 0);
    // A finished transfer prints two lines: the source and target, then the totals.
    QCOMPARE(up.lines().size(), 2);
    QCOMPARE(up.lines()[0], "`" + local + "` -> `ombrix/demo/" + folder + name + "`");
    QVERIFY(up.lines()[1].contains(QStringLiteral("Transferred: %1 B").arg(content.size())));

    // "names/" gathers one folder per row already run, hence the filter on this row's tag.
    const QStringList folderLines =
        mc({"ls", "ombrix/demo/names/"}).lines().filter(QString(QTest::currentDataTag()) + " dir/");
    QCOMPARE(folderLines.size(), 1);
    // A listing line splits at blanks into "[date", time, "UTC]" and size; an object then has its
    // storage class at index 4 and its name from 5, while a folder has no class and its name
    // starts at 4.
    const QStringList folderFields = ombrix::splitCommaText(folderLines.first());
    QCOMPARE(folderFields.value(3), QStringLiteral("0B"));
    QCOMPARE(folderFields.mid(4).join(' '), QString(QTest::currentDataTag()) + " dir/");

    const McRun ls = mc({"ls", "ombrix/demo/" + folder});
    QCOMPARE(ls.exitCode, 0);
    QCOMPARE(ls.lines().size(), 1);
    const QString line = ls.lines().first();
    // The name is compared on the whole line because splitting would lose runs of blanks, commas
    // and quotes.
    QVERIFY2(line.endsWith(" STANDARD " + name), qPrintable(line)); // raw UTF-8, not escaped
    const QStringList f = ombrix::splitCommaText(line);
    // Field 0 is "[" and the date; its last ten characters are the date alone, which the client
    // prints in UTC.
    QCOMPARE(f.value(0).right(10), QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
    QCOMPARE(f.value(3), QStringLiteral("%1B").arg(content.size()));
    QCOMPARE(f.value(4), QStringLiteral("STANDARD"));

    // The target ends in "/", so the local name must come from the object's key and match the
    // original.
    const McRun down = mc({"cp", "ombrix/demo/" + folder + name, dir + "/back/"});
    QCOMPARE(down.exitCode, 0);
    QCOMPARE(readAll(dir + "/back/" + name), content);
}

// S3 returns at most 1000 keys in one listing answer, so 1010 objects force the client to ask for
// a second page and join the two.
void TestMcEndToEnd::listingNestedAndPaged() {
    // Many objects are put straight into a second server, which then takes unsigned requests.
    LocalS3Server bulk;
    LocalS3ServerOptions options;
    options.checkSignatures = false;
    // The same certificates mean that the CA installed in initTestCase vouches for this second
    // server as well.
    options.certificates = m_server.options().certificates;
    QCOMPARE(bulk.start(options), QString());
    constexpr int count = 1010;
    for (int i = 0; i < count; ++i) {
        // arg() replaces the lowest-numbered marker, %1, and leaves %20 alone as the encoded
        // blank: i = 7 requests "obj%200007", the object "obj 0007".
        const HttpReply put =
            bulk.rawRequest("PUT", QStringLiteral("/demo/many/obj%20%1").arg(i, 4, 10, QChar('0')),
                            QByteArray::number(i));
        QVERIFY2(put.status == 200, qPrintable(put.error + put.body));
    }
    // These add two folders below many/ and, at the bucket's root, one plain object beside many/.
    for (const char* nested : {"many/sub%201/deep/x", "many/sub2/y", "many/sub2/z", "top.txt"})
        QCOMPARE(bulk.rawRequest("PUT", QStringLiteral("/demo/") + nested, "n").status, 200);
    QCOMPARE(defineAlias("bulk", bulk), QString());
    // Forgets the requests made so far, so the count of listings below covers just the `ls` under
    // test.
    QCOMPARE(bulk.clearRequests(), QString());

    const McRun many = mc({"ls", "bulk/demo/many/"});
    QCOMPARE(many.exitCode, 0);
    const QStringList lines = many.lines();
    // 1010 objects plus the folders "sub 1/" and "sub2/" make 1012 lines.
    QCOMPARE(lines.size(), count + 2);
    QSet<QString> names;
    for (const QString& l : lines) {
        const QStringList f = ombrix::splitCommaText(l);
        // An object's name follows its storage class; a folder line has none and its name starts
        // one field earlier.
        names.insert(f.value(4) == "STANDARD" ? f.mid(5).join(' ') : f.mid(4).join(' '));
    }
    QCOMPARE(names.size(), count + 2); // each entry exactly once across the pages
    QVERIFY(names.contains("obj 0000") && names.contains("obj 1009"));
    QVERIFY(names.contains("sub 1/") && names.contains("sub2/"));
    int listings = 0;
    // Adding a bool counts the matching requests. Entries alone could not prove paging, as a
    // server might send them all in one answer.
    for (const auto& r : bulk.requests().requests)
        listings += r.method == "GET" && r.path == "/demo";
    QVERIFY2(listings >= 2, "the listing was not paged");

    // A listing goes one level deep: the object "x" is represented by its folder "deep/" until
    // that folder is listed itself.
    const McRun nested = mc({"ls", "bulk/demo/many/sub 1/"});
    QCOMPARE(nested.lines().size(), 1);
    QVERIFY(nested.lines().first().endsWith(" 0B deep/"));
    const McRun deep = mc({"ls", "bulk/demo/many/sub 1/deep/"});
    QCOMPARE(deep.lines().size(), 1);
    QVERIFY(deep.lines().first().endsWith("1B STANDARD x"));
    const McRun top = mc({"ls", "bulk/demo"});
    QCOMPARE(top.lines().size(), 2);
    // The bucket given without a final slash lists its content, many/ and top.txt. The pattern is
    // anchored at the end so that nothing below many/ can match.
    QVERIFY(top.lines().filter(QRegularExpression(" 0B many/$")).size() == 1);
    // A folder with nothing in it cannot be told from one that does not exist, so the answer is
    // success without output, unlike the missing bucket below.
    const McRun empty = mc({"ls", "bulk/demo/nothing-here/"});
    QCOMPARE(empty.exitCode, 0);
    QCOMPARE(empty.output, QString());
    const McRun noBucket = mc({"ls", "bulk/nobucket/"});
    QVERIFY(noBucket.exitCode != 0);
    QCOMPARE(noBucket.lines().size(), 1);
    QVERIFY(noBucket.output.startsWith("mc: <ERROR> ") && noBucket.output.contains("nobucket"));
    bulk.stop();
}

void TestMcEndToEnd::copyRoundTrip_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QByteArray>("threshold"); // from the environment; empty: the default
    QTest::newRow("empty file") << qint64(0) << false << "Total: 0 B, Transferred: 0 B"
                                << QByteArray();
    QTest::newRow("one byte") << qint64(1) << false << "Total: 1 B, Transferred: 1 B"
                              << QByteArray();
    QTest::newRow("5 MiB") << 5 * MiB << false << "Total: 5.0 MiB, Transferred: 5.0 MiB"
                           << QByteArray();
    // The threshold is raised to 5 GiB (5 << 30), which keeps a 200 MiB file in a single request;
    // the next row sends the same size with the default and expects parts.
    QTest::newRow("200 MiB in one PUT")
        << 200 * MiB << false << "Total: 200.0 MiB, Transferred: 200.0 MiB"
        << QByteArray::number(5ll << 30);
    QTest::newRow("200 MiB in parts by default")
        << 200 * MiB << true << "Total: 200.0 MiB, Transferred: 200.0 MiB" << QByteArray();
}

void TestMcEndToEnd::copyRoundTrip() {
    QFETCH(qint64, size);
    QFETCH(bool, multipart);
    QFETCH(QString, total);
    QFETCH(QByteArray, threshold);
    // The client inherits the test's environment. A failed check returns from the function at
    // once, so the guard is what keeps the setting from reaching later rows.
    const auto unset = qScopeGuard([] { qunsetenv("OMBRIX_MC_MULTIPART_THRESHOLD"); });
    if (!threshold.isEmpty())
        qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", threshold);
    QTemporaryDir dir;
    const QString local = dir.filePath("payload.bin");
    // The hash is taken while the file is made, and an empty one means that it could not be
    // written. The seed depends on the size, so rows differ in content as well as in length.
    const QByteArray hash = makeFile(local, size, static_cast<quint64>(size) + 7);
    QVERIFY(!hash.isEmpty());
    // Without this, parts sent by an earlier row would be counted below.
    QCOMPARE(m_server.clearRequests(), QString());

    const McRun up = mc({"cp", local, "ombrix/demo/sizes/"});
    QCOMPARE(up.exitCode, 0);
    QCOMPARE(up.lines().size(), 2);
    QCOMPARE(up.lines()[0], "`" + local + "` -> `ombrix/demo/sizes/payload.bin`");
    QVERIFY2(up.lines()[1].startsWith(total + ", Speed: "), qPrintable(up.lines()[1]));
    int parts = 0;
    // Uploaded parts are recognised by their query; the count must be zero exactly when the row
    // expects a single PUT.
    for (const auto& r : m_server.requests().requests)
        parts += r.query.contains("partNumber=");
    QCOMPARE(parts > 0, multipart);
    if (multipart)
        QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());
    // The source is no longer needed: the download is judged against the hash taken at its
    // creation.
    QVERIFY(QFile::remove(local));

    const QString back = dir.filePath("back.bin");
    const McRun down = mc({"cp", "ombrix/demo/sizes/payload.bin", back});
    QCOMPARE(down.exitCode, 0);
    QCOMPARE(down.lines().size(), 2);
    QVERIFY(down.lines()[1].startsWith(total));
    QCOMPARE(fileHash(back), hash);
    QVERIFY(partialFiles(dir.path()).isEmpty());
}

void TestMcEndToEnd::copyTargets() {
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("bare.txt"), "bare"));
    // A bucket without a final slash is a folder as a target, so the file keeps its own name under
    // it.
    QVERIFY(mc({"cp", dir.filePath("bare.txt"), "ombrix/demo"})
                .output.contains("-> `ombrix/demo/bare.txt`"));
    // A target that ends in a name and not in a slash is the object's new name.
    QVERIFY(mc({"cp", dir.filePath("bare.txt"), "ombrix/demo/t/renamed.txt"}).exitCode == 0);
    QVERIFY(mc({"ls", "ombrix/demo/t/"}).output.endsWith(" STANDARD renamed.txt\n"));

    // A download into an existing folder keeps the object's name and replaces a file there.
    QVERIFY(QDir().mkpath(dir.filePath("into")));
    // The older file is longer than the four bytes that replace it, so writing over it without
    // cutting it off would leave a tail and fail the comparison.
    QVERIFY(writeFile(dir.filePath("into/renamed.txt"), "older and longer content"));
    const McRun down = mc({"cp", "ombrix/demo/t/renamed.txt", dir.filePath("into")});
    QCOMPARE(down.exitCode, 0);
    QCOMPARE(readAll(dir.filePath("into/renamed.txt")), QByteArray("bare"));
}

void TestMcEndToEnd::copyErrors_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    const QString existing = m_work.filePath("existing.txt");
    const QString kept = m_work.filePath("kept/target.txt");
    QTest::newRow("missing source file") << m_work.filePath("no such file.txt") << "ombrix/demo"
                                         << "No such file or directory";
    QTest::newRow("source is a folder") << m_work.path() << "ombrix/demo"
                                        << "folder";
    QTest::newRow("bucket does not exist") << existing << "ombrix/nobucket/"
                                           << "bucket";
    QTest::newRow("unknown alias") << existing << "nosuch/demo"
                                   << "nosuch";
    // The download rows aim at a file that already exists, so that a failure which truncates or
    // removes it is noticed.
    QTest::newRow("object does not exist") << "ombrix/demo/no such object" << kept << "key";
    QTest::newRow("bucket of download missing") << "ombrix/nobucket/x" << kept << "bucket";
    // The source is the object that copyRoundTrip leaves in sizes/, so this row counts on running
    // after it and fails on the target alone.
    QTest::newRow("target folder does not exist")
        << "ombrix/demo/sizes/payload.bin" << m_work.filePath("missing/dir/x.bin")
        << "does not exist";
}

void TestMcEndToEnd::copyErrors() {
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    // Written anew for each row, so that damage done in one row does not carry over and each
    // starts from the same content.
    QVERIFY(writeFile(m_work.filePath("existing.txt"), "local"));
    QVERIFY(QDir().mkpath(m_work.filePath("kept")));
    QVERIFY(writeFile(m_work.filePath("kept/target.txt"), "must survive"));

    const McRun r = mc({"cp", source, target});
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `" + source + "`. "),
             qPrintable(r.output));
    // Just a word or phrase of the reason is compared, without regard to case, because rows get
    // their text from the client, the system or the server.
    QVERIFY2(r.output.contains(reason, Qt::CaseInsensitive), qPrintable(r.output));
    QVERIFY(!r.output.contains("Transferred"));
    // Holds for the upload rows too, which do not name this file.
    QCOMPARE(readAll(m_work.filePath("kept/target.txt")), QByteArray("must survive"));
    QVERIFY(partialFiles(m_work.filePath("kept")).isEmpty());
}

void TestMcEndToEnd::moveBothWays() {
    QTemporaryDir dir;
    const QString local = dir.filePath("moving.txt");
    QVERIFY(writeFile(local, "on the move"));
    const McRun up = mc({"mv", local, "ombrix/demo/moved/"});
    QCOMPARE(up.exitCode, 0);
    // "on the move" has 11 bytes.
    QVERIFY(up.lines().value(1).contains("Transferred: 11 B"));
    QVERIFY(!QFile::exists(local));

    const McRun down = mc({"mv", "ombrix/demo/moved/moving.txt", dir.filePath("back.txt")});
    QCOMPARE(down.exitCode, 0);
    QCOMPARE(readAll(dir.filePath("back.txt")), QByteArray("on the move"));
    // After the move down the object is gone, and with it the folder, which existed just as the
    // start of its key.
    QCOMPARE(mc({"ls", "ombrix/demo/moved/"}).output, QString());
}

void TestMcEndToEnd::lifecycleRules() {
    const McRun none = mc({"ilm", "rule", "list", "--expiry", "ombrix/rules"});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.lines(), QStringList{"No lifecycle expiry rules are set on `ombrix/rules`."});

    // The second pass sets a different number of days on a bucket that already has a rule, which
    // shows whether a rule is replaced or added.
    for (const char* days : {"30", "45"}) {
        const McRun add = mc({"ilm", "rule", "add", "--expiry-days", days, "ombrix/rules"});
        QCOMPARE(add.exitCode, 0);
        QCOMPARE(add.lines().size(), 1);
        QVERIFY(!add.output.contains("ERROR"));

        const McRun list = mc({"ilm", "rule", "list", "--expiry", "ombrix/rules"});
        QCOMPARE(list.exitCode, 0);
        const QStringList lines = list.output.split('\n');
        QVERIFY2(lines.size() >= 7, qPrintable(list.output));
        // The days are read by position: the sixth line, the tenth field. A change to the table's
        // layout breaks a reader that works this way, and this check with it.
        QCOMPARE(ombrix::splitCommaText(lines[5]).value(9), QString(days));
        QCOMPARE(list.lines().size(), 7); // the rule replaced the earlier one of the same id
    }
}

void TestMcEndToEnd::lifecycleErrors() {
    const McRun missing = mc({"ilm", "rule", "list", "--expiry", "ombrix/nobucket"});
    QVERIFY(missing.exitCode != 0);
    QCOMPARE(missing.lines().size(), 1);
    QVERIFY(missing.output.startsWith("mc: <ERROR> ") &&
            missing.output.contains("ombrix/nobucket"));

    // The fault is used up by one request. If the client tried again after a 403, the second try
    // would succeed and the check for failure would catch it.
    QCOMPARE(m_server.injectFaults(403, 1, "GET", "AccessDenied"), QString());
    const McRun denied = mc({"ilm", "rule", "list", "--expiry", "ombrix/rules"});
    QVERIFY(denied.exitCode != 0);
    QVERIFY(denied.output.startsWith("mc: <ERROR> ") && denied.output.contains("ombrix/rules"));

    const McRun bad = mc({"ilm", "rule", "add", "--expiry-days", "0", "ombrix/rules"});
    QVERIFY(bad.exitCode != 0);
    QVERIFY(bad.output.startsWith("mc: <ERROR> "));
}

// The aws program serves as an independent judge: an object written by either client must be
// readable by the other, which a round trip through `mc` alone cannot show.
void TestMcEndToEnd::crossCheckWithAwsCli() {
    const QString aws = QStandardPaths::findExecutable("aws");
    if (aws.isEmpty())
        QSKIP("awscli is not installed");
    QTemporaryDir dir;
    // Path style keeps the bucket out of the host name, which a local address could not resolve.
    // The checksum settings limit extra checksums to operations that require them.
    QVERIFY(writeFile(dir.filePath("config"),
                      "[default]\nregion = us-east-1\nrequest_checksum_calculation = "
                      "when_required\nresponse_checksum_validation = when_required\n"
                      "s3 =\n    addressing_style = path\n"));
    QVERIFY(writeFile(dir.filePath("credentials"),
                      "[default]\naws_access_key_id = " + m_server.accessKey().toUtf8() +
                          "\naws_secret_access_key = " + m_server.secretKey().toUtf8() + "\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AWS_CONFIG_FILE", dir.filePath("config"));
    env.insert("AWS_SHARED_CREDENTIALS_FILE", dir.filePath("credentials"));
    // The aws program has its own trust store, so it is pointed at the test CA separately.
    env.insert("AWS_CA_BUNDLE", m_server.caCertPath());
    auto awsRun = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(aws, QStringList{"--endpoint-url", m_server.endpoint()} + args);
        p.waitForFinished(120000);
        // Empty means success. The added blank keeps a failure distinguishable even when the
        // program printed nothing.
        return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAll()) + " ";
    };

    const QString ours = dir.filePath("ours file.bin");
    const QByteArray oursHash = makeFile(ours, 3 * MiB + 5, 11);
    QCOMPARE(mc({"cp", ours, "ombrix/demo/cross/"}).exitCode, 0);
    QCOMPARE(awsRun({"s3", "cp", "s3://demo/cross/ours file.bin", dir.filePath("by aws.bin")}),
             QString());
    QCOMPARE(fileHash(dir.filePath("by aws.bin")), oursHash);

    const QString theirs = dir.filePath("theirs.bin");
    const QByteArray theirsHash = makeFile(theirs, 2 * MiB + 3, 12);
    QCOMPARE(awsRun({"s3", "cp", theirs, "s3://demo/cross/از aws.bin"}), QString());
    const McRun ls = mc({"ls", "ombrix/demo/cross/"});
    // 2 MiB + 3 bytes rounds to 2.0MiB, and the name must appear as written and not
    // percent-encoded.
    QVERIFY2(ls.output.contains("2.0MiB STANDARD از aws.bin"), qPrintable(ls.output));
    QCOMPARE(mc({"cp", "ombrix/demo/cross/از aws.bin", dir.filePath("by mc.bin")}).exitCode, 0);
    QCOMPARE(fileHash(dir.filePath("by mc.bin")), theirsHash);
}

void TestMcEndToEnd::transientFailureRetried() {
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("retry.txt"), "second time lucky"));
    QCOMPARE(m_server.clearRequests(), QString());
    // Two answers of 503 and then none: the client has to repeat the PUT twice, giving the
    // statuses 503, 503, 200 checked below.
    QCOMPARE(m_server.injectFaults(503, 2, "PUT"), QString());
    const McRun r = mc({"cp", dir.filePath("retry.txt"), "ombrix/demo/retry/"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.lines().value(1).contains("Transferred: 17 B"));
    QList<int> statuses;
    for (const auto& req : m_server.requests().requests)
        if (req.method == "PUT")
            statuses << req.status;
    QCOMPARE(statuses, (QList<int>{503, 503, 200}));

    // Ten faults are meant to outlast the client's patience, so that the listing ends in an error.
    QCOMPARE(m_server.injectFaults(503, 10, "GET"), QString());
    const McRun gaveUp = mc({"ls", "ombrix/demo/retry/"});
    QVERIFY(gaveUp.exitCode != 0);
    QVERIFY(gaveUp.output.startsWith("mc: <ERROR> "));
    // The client may have given up before using all ten; any left would hit the GET requests of
    // the next test.
    QCOMPARE(m_server.clearFaults(), QString());
}

void TestMcEndToEnd::badThresholdRefused() {
    const QString local = m_work.filePath("existing.txt");
    QVERIFY(writeFile(local, "local"));
    const auto unset = qScopeGuard([] { qunsetenv("OMBRIX_MC_MULTIPART_THRESHOLD"); });
    // The file has five bytes and would go in one request under any sensible threshold, yet the
    // value must still be refused with the variable's name and not quietly replaced by a default.
    for (const QByteArray& bad : {QByteArray("1000"), QByteArray("64MiB"), QByteArray("-1")}) {
        qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", bad);
        const McRun r = mc({"cp", local, "ombrix/demo/threshold/"});
        QVERIFY(r.exitCode != 0);
        QCOMPARE(r.lines().size(), 1);
        QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `" + local + "`. "),
                 qPrintable(r.output));
        QVERIFY2(r.output.contains("OMBRIX_MC_MULTIPART_THRESHOLD"), qPrintable(r.output));
    }
}

void TestMcEndToEnd::failedMultipartUploadIsAborted() {
    QTemporaryDir dir;
    const QString local = dir.filePath("parts.bin");
    // 65 MiB is just over the 64 MiB threshold set below, so the file goes in parts.
    QVERIFY(!makeFile(local, 65 * MiB, 3).isEmpty());
    qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", QByteArray::number(64 * MiB));
    const auto unset = qScopeGuard([] { qunsetenv("OMBRIX_MC_MULTIPART_THRESHOLD"); });
    QCOMPARE(m_server.clearRequests(), QString());
    // Parts are sent with PUT while the upload starts with POST, so this one fault falls on a
    // part. A 400 must not be repeated: a second try would succeed and the run would not fail.
    QCOMPARE(m_server.injectFaults(400, 1, "PUT", "InvalidArgument"), QString());
    const McRun r = mc({"cp", local, "ombrix/demo/aborted/"});
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY(r.output.startsWith("mc: <ERROR> Failed to copy `" + local + "`. "));
    QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());
    bool aborted = false;
    // An empty list of uploads could also mean that none was started, so the abort itself is
    // looked for: a DELETE naming the upload, answered 204.
    for (const auto& req : m_server.requests().requests)
        aborted |= req.method == "DELETE" && req.query.contains("uploadId=") && req.status == 204;
    QVERIFY(aborted);
    QCOMPARE(mc({"ls", "ombrix/demo/aborted/"}).output, QString());
}

void TestMcEndToEnd::multipartAnswersLostOrFalse_data() {
    QTest::addColumn<QString>("fault"); // "reset after" or an error code answered with 200
    QTest::addColumn<QString>("param"); // the request it hits: uploads (start) or uploadId
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("stored");
    // With a count of 1 a retry can still recover, so the object must be stored; with 10 the fault
    // outlasts the retries and the run must fail.
    QTest::newRow("completion carried out, its answer lost") << "reset after"
                                                             << "uploadId" << 1 << true;
    QTest::newRow("completion answered 200 with InternalError") << "InternalError"
                                                                << "uploadId" << 1 << true;
    QTest::newRow("completion answered 200 with SlowDown") << "SlowDown"
                                                           << "uploadId" << 1 << true;
    QTest::newRow("completion answered 200 with an error every time") << "InternalError"
                                                                      << "uploadId" << 10 << false;
    QTest::newRow("start carried out, its answer lost") << "reset after"
                                                        << "uploads" << 1 << true;
    QTest::newRow("start carried out, every answer lost") << "reset after"
                                                          << "uploads" << 10 << false;
}

void TestMcEndToEnd::multipartAnswersLostOrFalse() {
    QFETCH(QString, fault);
    QFETCH(QString, param);
    QFETCH(int, count);
    QFETCH(bool, stored);
    QTemporaryDir dir;
    const QString local = dir.filePath("parts.bin");
    const QByteArray hash = makeFile(local, 21 * MiB, 41);
    QVERIFY(!hash.isEmpty());
    qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", QByteArray::number(5 * MiB));
    // A run may leave some of the faults unused, so they are cleared together with the setting,
    // even when a check ends the test early.
    const auto unset = qScopeGuard([this] {
        qunsetenv("OMBRIX_MC_MULTIPART_THRESHOLD");
        m_server.clearFaults();
    });
    // The cut tag is not unique: three rows begin with "completion answered 200 " and write the
    // same key, so nothing below may assume an empty folder.
    const QString folder = "ombrix/demo/lost/" + QString(QTest::currentDataTag()).left(24) + "/";
    // The first kind cuts the connection once the request has taken effect. The second answers
    // with status 200 and an error in the body, as S3 can do for a completion, so the status alone
    // must not count as success.
    QCOMPARE(fault == "reset after" ? m_server.injectConnectionResets(count, "POST", param, true)
                                    : m_server.injectFaults(200, count, "POST", fault, param),
             QString());

    const McRun r = mc({"cp", local, folder});
    QCOMPARE(r.exitCode == 0, stored);
    const MultipartUploads left = m_server.multipartUploadsInProgress();
    QCOMPARE(left.error, QString());
    // This must hold in failing rows as well. Where each answer to the start was lost, the client
    // was not told the id of the upload it has to clean up.
    QVERIFY2(left.uploads.isEmpty(), "a multipart upload was left on the server");
    if (!stored) {
        QCOMPARE(r.lines().size(), 1);
        QVERIFY2(r.output.startsWith("mc: <ERROR> Failed to copy `" + local + "`. "),
                 qPrintable(r.output));
        return;
    }
    QVERIFY2(r.lines().value(1).contains("Transferred: 21.0 MiB"), qPrintable(r.output));
    // A retried completion must yield the whole object, so the content is fetched and compared.
    QCOMPARE(mc({"cp", folder + "parts.bin", dir.filePath("back.bin")}).exitCode, 0);
    QCOMPARE(fileHash(dir.filePath("back.bin")), hash);
}

// In S3 an ETag is the content's MD5 only for some objects; with managed or customer keys, or
// after a multipart upload, it is not. The client must not report damage when such a value differs
// from its own hash.
void TestMcEndToEnd::etagsThatAreNotMd5_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("encrypted with a managed key") << "kms";
    QTest::newRow("encrypted with a customer key") << "customer";
    QTest::newRow("multipart form") << "multipart";
    QTest::newRow("not hex") << "opaque";
}

void TestMcEndToEnd::etagsThatAreNotMd5() {
    QFETCH(QString, mode);
    QTemporaryDir dir;
    const QString local = dir.filePath("sealed.bin");
    const QByteArray hash = makeFile(local, 300 * 1024 + 3, 51);
    const QString remote = "ombrix/demo/etag/" + mode + "/sealed.bin";
    QCOMPARE(mc({"cp", local, remote}).exitCode, 0); // the object being replaced below
    // The mode changes after the first copy, so the second one replaces an object stored with an
    // ordinary ETag.
    QCOMPARE(m_server.setEtagMode(mode), QString());
    const auto restore = qScopeGuard([this] { m_server.setEtagMode({}); });

    const McRun up = mc({"cp", local, remote});
    QVERIFY2(up.exitCode == 0, qPrintable(up.output));
    // 300 * 1024 + 3 bytes is shown as 300.0 KiB.
    QVERIFY(up.lines().value(1).contains("Transferred: 300.0 KiB"));
    QVERIFY(QDir().mkpath(dir.filePath("back")));
    const McRun down = mc({"cp", remote, dir.filePath("back/")});
    QVERIFY2(down.exitCode == 0, qPrintable(down.output));
    QCOMPARE(fileHash(dir.filePath("back/sealed.bin")), hash);
    QVERIFY(partialFiles(dir.filePath("back")).isEmpty());
}

void TestMcEndToEnd::thresholdCappedAtSinglePutLimit() {
    // One PUT takes at most 5 GiB: a larger file goes in parts whatever the setting says. The
    // file is sparse, and every start of an upload is cut off, so that nothing big is sent.
    QTemporaryDir dir;
    QFile big(dir.filePath("big.bin"));
    // One byte more than 5 GiB, the smallest size that a single PUT cannot carry.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize((5ll << 30) + 1));
    big.close();
    // At 64 GiB the setting asks for a single PUT, so parts can only come from the client's own
    // limit.
    qputenv("OMBRIX_MC_MULTIPART_THRESHOLD", QByteArray::number(64ll << 30));
    const auto unset = qScopeGuard([this] {
        qunsetenv("OMBRIX_MC_MULTIPART_THRESHOLD");
        m_server.clearFaults();
    });
    QCOMPARE(m_server.clearRequests(), QString());
    // Each attempt to start is cut off, so the run has to fail. What counts is which requests the
    // server saw.
    QCOMPARE(m_server.injectConnectionResets(10), QString());
    const McRun r = mc({"cp", big.fileName(), "ombrix/demo/big/"});
    QVERIFY(r.exitCode != 0);
    QVERIFY(r.output.startsWith("mc: <ERROR> Failed to copy `" + big.fileName() + "`. "));
    bool started = false;
    for (const auto& req : m_server.requests().requests) {
        // Neither a whole-file PUT nor a part may appear, as no upload was ever opened.
        QVERIFY2(req.method != "PUT", "a single PUT was tried");
        started |= req.method == "POST" && req.query == "uploads=";
    }
    QVERIFY(started);
}

void TestMcEndToEnd::concurrentAliasWrites() {
    // Writers racing on the aliases file, as a disconnect's alias rm and a quick reconnect do.
    constexpr int writers = 12;
    // The old aliases are made one after another, so that the race starts from a known file.
    for (int i = 0; i < writers; ++i)
        QCOMPARE(defineAlias(QStringLiteral("old%1").arg(i), m_server), QString());
    QList<QProcess*> running;
    // Starts 24 processes without waiting, a removal and an addition in turn, so that they overlap
    // in reading and writing the same file.
    for (int i = 0; i < writers; ++i) {
        running << startMc({"alias", "rm", QStringLiteral("old%1").arg(i)});
        running << startMc({"alias", "set", QStringLiteral("new%1").arg(i), m_server.endpoint(),
                            m_server.accessKey(), m_server.secretKey()});
    }
    for (QProcess* p : running) {
        // The first two arguments are the config option and its folder, which say nothing about
        // which writer failed.
        const QString args = p->arguments().mid(2).join(' ');
        const McRun r = finish(p);
        QVERIFY2(r.exitCode == 0, qPrintable(args + ": " + r.output));
    }
    const McRun listed = mc({"ls", "ombrix/demo/"});
    QVERIFY2(listed.exitCode == 0, qPrintable(listed.output));
    // A writer that saved over another's change would either bring an old alias back or lose a new
    // one, so both are checked for each number. The new ones are then removed.
    for (int i = 0; i < writers; ++i) {
        QCOMPARE(mc({"ls", QStringLiteral("new%1/demo/").arg(i)}).exitCode, 0);
        QVERIFY(mc({"ls", QStringLiteral("old%1/demo/").arg(i)}).exitCode != 0);
        QCOMPARE(mc({"alias", "rm", QStringLiteral("new%1").arg(i)}).exitCode, 0);
    }
    // The final dot leaves out config.json itself and finds files named after it.
    // brokenAliasFileReplaced leaves config.json.broken in this folder, so it has to run after
    // this test.
    const QStringList leftovers =
        QDir(m_configDir).entryList(QDir::Files | QDir::Hidden).filter("config.json.");
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

void TestMcEndToEnd::brokenAliasFileReplaced() {
    // A file left unreadable (by an older client's racing writers) must not block connecting.
    const QByteArray broken = "{\n  \"version\": \"1\",\n  \"aliases\": {\n    \"ombr";
    QVERIFY(writeFile(m_configDir + "/config.json", broken));
    // Commands that read the aliases refuse the broken file; setting an alias is what replaces it,
    // as the next step shows.
    const McRun blocked = mc({"ls", "ombrix/demo/"});
    QVERIFY(blocked.exitCode != 0);
    QVERIFY2(blocked.output.startsWith("mc: <ERROR> Unable to parse"), qPrintable(blocked.output));

    // The new file starts from nothing, so aliases that earlier tests defined are gone and
    // "ombrix" is set again for the tests that follow.
    QCOMPARE(defineAlias("ombrix", m_server), QString());
    QCOMPARE(mc({"ls", "ombrix/demo/"}).exitCode, 0);
    QCOMPARE(readAll(m_configDir + "/config.json.broken"), broken); // kept for the user
}

void TestMcEndToEnd::listingFolderMarkersAndLineBreaks() {
    LocalS3Server odd;
    LocalS3ServerOptions options;
    options.checkSignatures = false;
    options.certificates = m_server.options().certificates;
    QCOMPARE(odd.start(options), QString());
    // The keys are given percent-encoded: %0A is a line feed and %0D%0A a carriage return with
    // one. Those ending in "/" are folder markers, objects with content of their own.
    for (const char* key : {"docs/", "docs/a.txt", "docs/line%0Abreak.txt", "docs/crlf%0D%0Aname",
                            "docs/sub/", "docs/sub/x", "empty/"})
        QCOMPARE(odd.rawRequest("PUT", QStringLiteral("/demo/") + key, "12345").status, 200);
    QCOMPARE(defineAlias("odd", odd), QString());

    const McRun docs = mc({"ls", "odd/demo/docs/"});
    QCOMPARE(docs.exitCode, 0);
    const QStringList lines = docs.lines();
    QCOMPARE(lines.size(), 4); // the folder's own marker is not an entry of it
    QStringList names;
    for (const QString& line : lines) {
        const QStringList f = ombrix::splitCommaText(line);
        // Each line must begin with its date fields. A name that broke its line would leave a
        // piece without them.
        QVERIFY2(f.value(0).startsWith('[') && f.value(2) == "UTC]", qPrintable(line));
        names << (f.value(4) == "STANDARD" ? f.mid(5) : f.mid(4)).join(' ');
    }
    names.sort();
    // The keys come URL-encoded, so the carriage return survives the XML.
    QCOMPARE(names, (QStringList{"a.txt", "crlf␍␊name", "line␊break.txt", "sub/"}));
    // For a program: the names read back to the keys, a "%" of a name included.
    QCOMPARE(odd.rawRequest("PUT", "/demo/docs/100%25%E2%80%AE%C2%85%7F", "1").status, 200);
    // With this option names are written so that they can be turned back into keys, where the
    // plain listing shows a symbol in place of a control character.
    const McRun encoded = mc({"ls", "--encoded-names", "odd/demo/docs/"});
    QCOMPARE(encoded.exitCode, 0);
    QStringList keys;
    // The key is cut from the raw line after the "STANDARD " of an object (9 characters) or the
    // "0B " of a folder (3 characters), so "... 0B sub/" gives "sub/".
    for (const QString& line : encoded.lines())
        keys << line.mid(line.indexOf(line.contains("STANDARD") ? "STANDARD " : "0B ") +
                         (line.contains("STANDARD") ? 9 : 3));
    keys.sort();
    // Control characters and "%" itself are encoded, while other characters, such as U+202E here,
    // stay as they are.
    QCOMPARE(keys, (QStringList{"100%25\u202E%C2%85%7F", "a.txt", "crlf%0D%0Aname",
                                "line%0Abreak.txt", "sub/"}));

    // The marker stands for the folder being listed, so the folder counts as existing and empty.
    const McRun empty = mc({"ls", "odd/demo/empty/"});
    QCOMPARE(empty.exitCode, 0);
    QCOMPARE(empty.output, QString());
    const McRun bare = mc({"ls", "odd/demo/empty"}); // a folder that holds only its marker
    QCOMPARE(bare.exitCode, 0);
    QCOMPARE(bare.output, QString());
    const McRun top = mc({"ls", "odd/demo/"});
    QCOMPARE(top.lines().size(), 2);
}

// The rows mix wrong arguments, found before any request, with refusals that depend on the aliases
// or the server. A reader of the output must be able to treat both alike.
void TestMcEndToEnd::everyFailureHasOneErrorLine_data() {
    QTest::addColumn<QStringList>("args");
    // The config option is still passed, so this is a run with options but no command.
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "ls", "ombrix/demo/"};
    QTest::newRow("ls without a path") << QStringList{"ls"};
    QTest::newRow("cp with one path") << QStringList{"cp", "ombrix/demo/x"};
    QTest::newRow("alias set without url") << QStringList{"alias", "set", "x"};
    QTest::newRow("alias with a bad name")
        << QStringList{"alias", "set", "a b", "https://localhost", "k", "secret-key"};
    QTest::newRow("ilm add without days") << QStringList{"ilm", "rule", "add", "ombrix/demo"};
    QTest::newRow("ilm list of an object")
        << QStringList{"ilm", "rule", "list", "--expiry", "ombrix/demo/x"};
    QTest::newRow("ls of an unknown alias") << QStringList{"ls", "nosuch/demo/"};
    QTest::newRow("ls of a missing object") << QStringList{"ls", "ombrix/demo/no such thing"};
}

void TestMcEndToEnd::everyFailureHasOneErrorLine() {
    QFETCH(QStringList, args);
    const McRun r = mc(args);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> "), qPrintable(r.output));
}

void TestMcEndToEnd::serverStoppedMidTransfer() {
    // The runs whose server is killed under them give up once it has been silent for a few
    // seconds, not for the minute a run waits by default for a link to come back.
    qputenv("OMBRIX_MC_RATE_WINDOW", "5");
    const auto window = qScopeGuard([] { qunsetenv("OMBRIX_MC_RATE_WINDOW"); });
    // A server of its own, since it is killed twice and the other tests need theirs alive.
    LocalS3Server dying;
    LocalS3ServerOptions options;
    options.certificates = m_server.options().certificates;
    QCOMPARE(dying.start(options), QString());
    QCOMPARE(defineAlias("dying", dying), QString());
    QTemporaryDir dir;
    const QString original = dir.filePath("original.bin");
    const QByteArray originalHash = makeFile(original, 5 * MiB, 21);
    QCOMPARE(mc({"cp", original, "dying/demo/victim.bin"}).exitCode, 0);

    // Upload: a move whose upload dies must leave the source, and the old object, as they were.
    const QString newer = dir.filePath("newer.bin");
    const QByteArray newerHash = makeFile(newer, 5 * MiB, 22);
    // At 1 MiB a second the 5 MiB body takes about five seconds, which leaves time to kill the
    // server in between.
    QCOMPARE(dying.setThrottle(MiB), QString());
    // The first upload was also a PUT to this key; without clearing it, the wait below would end
    // at once, before the move had sent anything.
    QCOMPARE(dying.clearRequests(), QString());
    QProcess* up = startMc({"mv", newer, "dying/demo/victim.bin"});
    // The server dies once the upload's body goes (it has the request; five seconds of body
    // are still to come): the client counts no byte of it before the server stored it.
    QTRY_VERIFY_WITH_TIMEOUT(dying.hasRequest("PUT", "/victim.bin"), 20000);
    // From here the move cannot complete, and a source removed before its upload was confirmed
    // would be lost.
    dying.kill();
    const McRun upRun = finish(up);
    QVERIFY(upRun.exitCode != 0);
    QCOMPARE(upRun.lines().size(), 1);
    QVERIFY2(upRun.output.startsWith("mc: <ERROR> Failed to copy `" + newer + "`. "),
             qPrintable(upRun.output));
    QCOMPARE(fileHash(newer), newerHash);

    // The same options and port bring the server back at the address that the "dying" alias holds.
    LocalS3ServerOptions again = dying.options();
    again.port = dying.port();
    QCOMPARE(dying.start(again), QString());
    // The server may have written part of the new body over the old object; the client must
    // then refuse it rather than hand over a mix of both.
    const QString check = dir.filePath("check.bin");
    const McRun checked = mc({"cp", "dying/demo/victim.bin", check});
    // Both outcomes are allowed: the old object whole, or a refusal for a mismatch that leaves no
    // file behind. A successful copy with any other content is not.
    if (checked.exitCode == 0) {
        QCOMPARE(fileHash(check), originalHash);
    } else {
        QVERIFY2(checked.output.contains("MD5 mismatch"), qPrintable(checked.output));
        QVERIFY(!QFile::exists(check));
    }
    // A fresh object for the download part, since the first one may be damaged by now.
    QCOMPARE(mc({"cp", original, "dying/demo/whole.bin"}).exitCode, 0);

    // Download: the existing target stays whole and no partial file is left behind.
    QVERIFY(QDir().mkpath(dir.filePath("target")));
    const QString target = dir.filePath("target/whole.bin");
    QVERIFY(writeFile(target, "the file the user already had"));
    QCOMPARE(dying.setThrottle(MiB), QString());
    QProcess* down = startMc({"cp", "dying/demo/whole.bin", target});
    // Waits until a single partial file holds more than 256 KiB, which proves that data is
    // arriving and that it goes beside the target and not into it.
    QTRY_VERIFY_WITH_TIMEOUT(
        partialFiles(dir.filePath("target")).size() == 1 &&
            QFileInfo(dir.filePath("target/") + partialFiles(dir.filePath("target")).value(0))
                    .size() > 256 * 1024,
        20000);
    dying.kill();
    const McRun downRun = finish(down);
    QVERIFY(downRun.exitCode != 0);
    QCOMPARE(downRun.lines().size(), 1);
    QVERIFY2(downRun.output.startsWith("mc: <ERROR> Failed to copy `dying/demo/whole.bin`. "),
             qPrintable(downRun.output));
    // The target is replaced only by a complete download, so a broken one leaves the user's file
    // as it was.
    QCOMPARE(readAll(target), QByteArray("the file the user already had"));
    QVERIFY(partialFiles(dir.filePath("target")).isEmpty());
}

void TestMcEndToEnd::clockSkewCorrected() {
    const QString faketime = QStandardPaths::findExecutable("faketime");
    if (faketime.isEmpty())
        QSKIP("faketime is not installed");
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("late.txt"), "twenty minutes late"));
    QCOMPARE(m_server.clearRequests(), QString());
    // The client's clock runs 20 minutes behind, more than the 15 minutes that S3 tolerates
    // between a request's signing time and its own.
    const McRun r =
        mc({"cp", dir.filePath("late.txt"), "ombrix/demo/skew/"}, {}, {faketime, "-f", "-20m"});
    QCOMPARE(r.exitCode, 0);
    QList<int> statuses;
    for (const auto& req : m_server.requests().requests)
        statuses << req.status;
    // Covers all requests of the run: a third entry would mean that the correction was not taken
    // from the first refusal.
    QCOMPARE(statuses, (QList<int>{403, 200})); // told of the skew once, then corrected
    QVERIFY(mc({"ls", "ombrix/demo/skew/"}).output.endsWith(" STANDARD late.txt\n"));
}

void TestMcEndToEnd::garbageAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    // A well-formed answer with status 200 whose body is no listing, so the client has to judge
    // the content and not just the status.
    QTest::newRow("http without a listing")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
                      "hello world!");
    QTest::newRow("server error page")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                      "<h1>no</h1");
}

void TestMcEndToEnd::garbageAnswers() {
    QFETCH(QByteArray, answer);
    QTcpServer junk;
    // Port 0 lets the system choose a free one, which serverPort() gives below.
    QVERIFY(junk.listen(QHostAddress::LocalHost, 0));
    connect(&junk, &QTcpServer::newConnection, &junk, [&] {
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        while (QTcpSocket* s = junk.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [s, answer] {
                // The request is thrown away and the same bytes answer whatever was asked.
                s->readAll();
                s->write(answer);
                s->disconnectFromHost();
            });
        }
    });
    // The alias below is written straight into the shared file, so the original is put back at the
    // end, also when a check fails.
    const QByteArray saved = readAll(m_configDir + "/config.json");
    const auto restore = qScopeGuard([&] { writeFile(m_configDir + "/config.json", saved); });
    // `alias set` contacts the server and must fail against this one, as the second command shows,
    // so the alias cannot be made that way.
    QVERIFY(writeAliasFile(m_configDir, "junk",
                           QStringLiteral("http://127.0.0.1:%1").arg(junk.serverPort())));
    // An earlier row's file would spoil the check at the end that a failed download leaves
    // nothing.
    QFile::remove(m_work.filePath("j"));

    QList<QStringList> commands{{"ls", "junk/demo/"},
                                {"alias", "set", "junk2",
                                 QStringLiteral("http://127.0.0.1:%1").arg(junk.serverPort()), "k",
                                 "secret-key"}};
    // A plain 200 answer to a GET is a valid object, so only the others make a download fail.
    if (!answer.startsWith("HTTP/1.1 200"))
        commands.append({"cp", "junk/demo/x", m_work.filePath("j")});
    for (const QStringList& args : commands) {
        QProcess* p = startMc(args);
        // The junk server lives on this thread, so the wait must keep events flowing.
        QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 30000);
        const McRun r = finish(p);
        QVERIFY(r.exitCode != 0);
        QCOMPARE(r.lines().size(), 1);
        QVERIFY2(r.output.startsWith("mc: <ERROR> "), qPrintable(r.output));
    }
    // For the 200 row no download was run, so there is nothing to check.
    QVERIFY(answer.startsWith("HTTP/1.1 200") || !QFile::exists(m_work.filePath("j")));
}

void TestMcEndToEnd::fullDiskOnDownload_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("fsSize");
    // 3 MiB is below the 5 MiB part size, so it comes in one request and overruns the 1 MiB disk
    // while being written.
    QTest::newRow("in one GET") << 3 * MiB << QByteArray("size=1m");
    // Ranges of 5 MiB: the size is claimed before the other ranges are asked for.
    QTest::newRow("in ranges") << 15 * MiB << QByteArray("size=8m");
}

void TestMcEndToEnd::fullDiskOnDownload() {
    QFETCH(qint64, size);
    QFETCH(QByteArray, fsSize);
    const QString source = m_work.filePath("full.bin");
    QVERIFY(!makeFile(source, size, 31).isEmpty());
    QCOMPARE(mc({"cp", source, "ombrix/demo/full/"}).exitCode, 0);
    QTemporaryDir small;
    // Mounting needs rights that an ordinary user lacks, so without them the test is skipped and
    // not failed.
    if (::mount("tmpfs", small.path().toLocal8Bit().constData(), "tmpfs", 0, fsSize.constData()) !=
        0)
        QSKIP("a small file system cannot be mounted here");
    const QString target = small.filePath("payload.bin");
    // The result is kept and checked later: a QVERIFY here would return from the function with the
    // file system still mounted. The steps up to the unmount hold no check for the same reason.
    const bool wrote = writeFile(target, "small old file");
    qputenv("OMBRIX_MC_PART_SIZE", QByteArray::number(5 * MiB));
    const McRun r = mc({"cp", "ombrix/demo/full/full.bin", target});
    qunsetenv("OMBRIX_MC_PART_SIZE");
    // Both are read before the unmount, after which the files are gone.
    const QByteArray after = readAll(target);
    const QStringList partial = partialFiles(small.path());
    ::umount(small.path().toLocal8Bit().constData());
    // The checks begin here, now that the file system is unmounted and the setting removed.
    QVERIFY(wrote);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.contains("Unable to write `" + target + "`: No space left on device."),
             qPrintable(r.output));
    // The old file survives a full disk, so the new content cannot have been written over it in
    // place.
    QCOMPARE(after, QByteArray("small old file"));
    QVERIFY(partial.isEmpty());
}

// Runs the slots under a QCoreApplication, which is enough for processes and sockets and needs no
// display. The class is declared in a .cpp, so its moc output is included at the end.
QTEST_GUILESS_MAIN(TestMcEndToEnd)
#include "tst_mcendtoend.moc"
