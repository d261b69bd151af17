// The client's own HTTP against answers that the local S3 server never gives: the framings HTTP
// allows, answers cut or without end, a kept connection that the server has closed, and an answer
// that comes while the request's body is still being sent.
#include "clientrun.hpp"
#include "scriptedserver.hpp"
#include "temphome.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");

const QByteArray kBody = "the object's bytes, in several pieces";
const QByteArray kListing =
    "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>piece.txt</Key>"
    "<LastModified>2026-12-15T10:00:00.000Z</LastModified><Size>5</Size>"
    "<StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>";

QByteArray objectHead(const QByteArray& statusLine, const QByteArray& framing) {
    return statusLine + "\r\nETag: \"x-1\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n" +
           framing + "\r\n";
}

} // namespace

class TestMcHttp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void answersRead_data();
    void answersRead();
    void brokenAnswersFail_data();
    void brokenAnswersFail();
    void closedKeptConnectionNotUsed();
    void answerBeforeTheWholeBody_data();
    void answerBeforeTheWholeBody();

private:
    QProcess* start(const ScriptedServer& server, const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        if (!writeAliasFile(m_configDir, "s", server.endpoint()))
            return nullptr;
        return startClient(this, mcProgram, QStringList{"--config-dir", m_configDir} + args, {}, {},
                           env);
    }

    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_work;
    QString m_configDir;
};

void TestMcHttp::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->path() + "/scripted";
}

void TestMcHttp::answersRead_data() {
    QTest::addColumn<QByteArray>("answer");
    const QByteArray length = "Content-Length: " + QByteArray::number(kListing.size()) + "\r\n";
    QTest::newRow("chunked in pieces, with an extension and a trailer")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10;piece=1\r\n" +
               kListing.left(16) + "\r\n" + QByteArray::number(kListing.size() - 16, 16) + "\r\n" +
               kListing.mid(16) + "\r\n0\r\nX-Trailer: yes\r\n\r\n";
    QTest::newRow("after interim answers")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: b\r\n\r\n"
           "HTTP/1.1 200 OK\r\n" +
               length + "\r\n" + kListing;
    QTest::newRow("HTTP/1.0 to the connection's end") << "HTTP/1.0 200 OK\r\n\r\n" + kListing;
    QTest::newRow("bare line ends, no reason, names in any case")
        << QByteArray("HTTP/1.1 200\ncontent-LENGTH:   ") + QByteArray::number(kListing.size()) +
               "  \n\n" + kListing;
}

// Every framing that HTTP/1.1 allows for an answer brings it whole.
void TestMcHttp::answersRead() {
    QFETCH(QByteArray, answer);
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest&, int) -> ScriptedAnswer { return {answer}; }),
             QString());
    const McRun r = finishClientServing(start(server, {"ls", "s/demo/"}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.endsWith(" STANDARD piece.txt\n"), qPrintable(r.output));
    QCOMPARE(server.requests().size(), 1);
}

void TestMcHttp::brokenAnswersFail_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("cut short") << objectHead("HTTP/1.1 200 OK", "Content-Length: 100\r\n") + kBody
                               << "The server closed the connection with";
    QTest::newRow("a broken chunk")
        << objectHead("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") +
               "zz\r\nthe \r\n0\r\n\r\n"
        << "The server's answer has a broken chunk.";
    QTest::newRow("a head without end")
        << "HTTP/1.1 200 OK\r\n" + QByteArray("X-Filler: ").append(300 * 1024, 'a') + "\r\n\r\n"
        << "The server's answer has too long a head.";
    QTest::newRow("interim answers without end")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(20000)
        << "The server's answer has too long a head.";
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n")
                              << "The server's answer is not HTTP.";
    QTest::newRow("two different lengths")
        << objectHead("HTTP/1.1 200 OK", "Content-Length: 5\r\nContent-Length: " +
                                             QByteArray::number(kBody.size()) + "\r\n") +
               kBody
        << "The server's answer has two different lengths.";
    QTest::newRow("a status of four digits")
        << objectHead("HTTP/1.1 2000 OK",
                      "Content-Length: " + QByteArray::number(kBody.size()) + "\r\n") +
               kBody
        << "The server's answer is not HTTP.";
    QTest::newRow("a status line without a status")
        << objectHead("HTTP/1.1 OK",
                      "Content-Length: " + QByteArray::number(kBody.size()) + "\r\n") +
               kBody
        << "The server's answer is not HTTP.";
}

// An answer cut short, framed wrong or without end fails the download with the reason, after its
// tries, and leaves no file behind.
void TestMcHttp::brokenAnswersFail() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest&, int) -> ScriptedAnswer { return {answer}; }),
             QString());
    const QString target = m_work.filePath("broken.bin");
    QFile::remove(target);
    const McRun r = finishClientServing(start(server, {"cp", "s/demo/obj", target}));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.lines().size(), 1);
    QVERIFY2(r.output.startsWith("mc: <ERROR> ") && r.output.contains(error), qPrintable(r.output));
    QVERIFY(!QFile::exists(target));
}

// The server closes the connection after its answer without saying so: the next request of the
// run (the removal after a move down) goes over a new connection and succeeds.
void TestMcHttp::closedKeptConnectionNotUsed() {
    ScriptedServer server;
    QCOMPARE(server.start([&](const ScriptedRequest& req, int) -> ScriptedAnswer {
        if (req.method == "DELETE")
            return {QByteArray("HTTP/1.1 204 No Content\r\n\r\n")};
        return {objectHead("HTTP/1.1 200 OK",
                           "Content-Length: " + QByteArray::number(kBody.size()) + "\r\n") +
                kBody};
    }),
             QString());
    const QString target = m_work.filePath("moved.bin");
    QFile::remove(target);
    const McRun r = finishClientServing(start(server, {"mv", "s/demo/obj", target}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(readAll(target), kBody);
    QList<QByteArray> methods;
    for (const auto& req : server.requests())
        methods << req.method;
    QCOMPARE(methods, (QList<QByteArray>{"GET", "DELETE"}));
}

void TestMcHttp::answerBeforeTheWholeBody_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("a refusal") << s3Error(403, "AccessDenied", "Uploads are closed here.")
                               << "Uploads are closed here.";
    QTest::newRow("a success") << httpAnswer(200,
                                             {{"ETag", "\"0123456789abcdef0123456789abcdef\""}}, {})
                               << "The server answered success before it had the whole request.";
}

// A server that answers an upload as soon as it has the request's head, and reads no more of it:
// the client stops sending and reports the refusal, instead of waiting on a stalled connection
// until the pace ends it; a success claimed before the whole body was sent is not taken for one.
void TestMcHttp::answerBeforeTheWholeBody() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    ScriptedServer server;
    server.setAnswerOnHead(true);
    QCOMPARE(server.start([&](const ScriptedRequest&, int) -> ScriptedAnswer {
        ScriptedAnswer a{answer};
        a.closeAfter = false;
        return a;
    }),
             QString());
    const QString local = m_work.filePath("refused.bin");
    QVERIFY(!makeFile(local, 24 * 1024 * 1024, 5).isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_MC_MULTIPART_THRESHOLD", QString::number(64 * 1024 * 1024));
    const McRun r = finishClientServing(start(server, {"mv", local, "s/demo/refused.bin"}, env));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.output.contains(error), qPrintable(r.output));
    QVERIFY(!r.output.contains("Total: "));
    QVERIFY(QFile::exists(local));
}

QTEST_GUILESS_MAIN(TestMcHttp)
#include "tst_mchttp.moc"
