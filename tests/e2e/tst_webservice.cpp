// The exchange with the provider's web service over real HTTPS, against the
// local demo provider.
#include "core/base/catalog.h"
#include "core/base/error.h"
#include "core/base/inifile.h"
#include "core/base/programfolder.h"
#include "core/webservice/linkexchange.h"
#include "core/webservice/webclient.h"
#include "localprovider.hpp"
#include "nodeserver.hpp"
#include "ports.hpp"
#include "scriptedserver.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <future>
#include <optional>

using namespace ombrix;
using ombrix::testsupport::closedPort;
using ombrix::testsupport::httpAnswer;
using ombrix::testsupport::LocalProvider;
using ombrix::testsupport::ScriptedAnswer;
using ombrix::testsupport::ScriptedRequest;
using ombrix::testsupport::ScriptedServer;
using ombrix::testsupport::startNodeServer;

namespace {

// Both spellings are listed because programs differ in which one they read. initTestCase() clears
// them all, and the proxy test clears them again when it ends, so a proxy set on the machine can't
// come between the client and the local provider.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

} // namespace

// One provider process serves the whole run, while init() gives each test and each data row an
// empty program folder and fresh settings. A test scripts the provider's answer, runs exchange(),
// then reads the settings and the picture files back to see what was stored.
class TestWebService : public QObject {
    Q_OBJECT

    LocalProvider m_provider;
    // Made once for the whole run; init() empties it and makes it again at the same path.
    QTemporaryDir m_dir;
    std::unique_ptr<ProgramFolder> m_folder;
    // Opened on the settings file inside m_folder, so init() has to replace the folder first and
    // this second.
    std::unique_ptr<Settings> m_ini;

    // Builds a new client on each call, so a test may shorten its limits without touching another
    // test. It trusts the provider's own authority, which a default WebClient does not.
    WebClient trustingClient() const {
        return WebClient(QSslCertificate::fromPath(m_provider.caCertPath()));
    }
    // Kept because exchange() returns only the English text, while the language test needs the
    // error itself to ask for textIn() in other languages and for its reason.
    std::optional<Error> m_lastError; // of the last exchange

    // One exchange as the program runs it; the error text, empty when none.
    QString exchange(const WebClient& client) {
        // Cleared first, so that a failure of an earlier call can't be taken for one of this call.
        m_lastError.reset();
        try {
            const QString reply =
                client.getText(QUrl(webServicePage(m_provider.site(), *m_ini) + kWebServiceQuery));
            // Storing goes member by member and may throw halfway, leaving what was stored before
            // the failure. A download that returns false is no error: that picture is passed over
            // and the exchange goes on.
            storeWebServiceReply(reply, m_provider.site(), *m_ini, *m_folder,
                                 [&](const QUrl& url, const QString& target) {
                                     return client.downloadToFile(url, target);
                                 });
        } catch (const Error& e) {
            m_lastError = e;
            return e.text();
        }
        return {};
    }
    // The parts of a message put in as names or values (isolated runs), and
    // what is left of it around them.
    static std::pair<QStringList, QString> isolatedRuns(const QString& text) {
        // Outside a run `open` is -1, inside it is the index of the run's first character. For
        // "x", U+2068, "2", U+2069, "y" the opener at index 1 sets it to 2, the closer at index 3
        // takes mid(2, 1) = "2", and the rest is "xy". A second opener within a run counts as part
        // of that run, and a run that is never closed appears in neither result.
        QStringList runs;
        QString rest;
        qsizetype open = -1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (open < 0 && (c == 0x2066 || c == 0x2067 || c == 0x2068)) {
                open = i + 1;
            } else if (open >= 0 && c == 0x2069) {
                runs << text.mid(open, i - open);
                open = -1;
            } else if (open < 0) {
                rest += text[i];
            }
        }
        return {runs, rest};
    }
    // A key that was never stored reads as "null", which is how the tests below see that nothing
    // was written.
    QString read(const char* section, const char* key) {
        return m_ini->file().readString(section, key);
    }
    // Puts the provider's address in every %1 of the JSON and makes it the service's answer.
    // Returns the provider's error text, empty when the answer was accepted, so callers compare it
    // with QString().
    QString reply(const QString& json) {
        return m_provider.setReply(200, json.arg(m_provider.site()).toUtf8());
    }
    // The marker for a file that can't be opened keeps it apart from an empty file.
    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

private slots:
    void initTestCase() {
        // The requests go straight to the local provider unless a test names a proxy.
        for (const char* name : kProxyVariables)
            qunsetenv(name);
        // A failure here ends the run before the first test, since everything below needs the
        // provider and its port.
        QCOMPARE(m_provider.start(), QString());
    }

    void init() {
        // Takes back the answer, stall or endless reply the previous test set and starts the
        // request count anew, which the tests that expect exactly one request rely on.
        QCOMPARE(m_provider.reset(), QString());
        // Settings and pictures of the previous test go with the folder. It must exist again
        // before the settings are written into it.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_folder = std::make_unique<ProgramFolder>(m_dir.path());
        m_ini = std::make_unique<Settings>(m_folder->settingsFile());
        // The service's page is stored relative to the site; webServicePage() joins the two in
        // exchange().
        m_ini->file().writeString("4", "link", "api/v1/dashboard.json");
    }

    void fourPagesAndThreePictures() {
        QCOMPARE(exchange(trustingClient()), QString());
        QCOMPARE(m_provider.serviceRequests(), 1);
        QCOMPARE(read("12", "help"), QString("pages/help.html"));
        QCOMPARE(read("12", "buy"), QString("pages/buy.html"));
        QCOMPARE(read("12", "rules"), QString("pages/rules.html"));
        QCOMPARE(read("12", "del"), QString("pages/del.html"));
        for (int n = 1; n <= 3; ++n) {
            // The stored entry begins with a slash, while the path given to the program folder
            // below does not.
            QCOMPARE(read("13", qPrintable(QString::number(n))), QString("/pic/%1.png").arg(n));
            // Decoding the file as PNG proves more than its existence: a broken or cut picture
            // would give a null image of size 0 x 0.
            const QImage picture(m_folder->file(QString("pic/%1.png").arg(n)), "PNG");
            QCOMPARE(picture.size(), QSize(736, 568));
        }
        QCOMPARE(QDir(m_folder->file("pic")).entryList(QDir::Files),
                 (QStringList{"1.png", "2.png", "3.png"}));
    }

    // Only the provider's own site is cut from an address, so "%1pages/help.html" is kept as
    // "pages/help.html" while the address at another host stays complete.
    void otherSitesAreStoredUnchanged() {
        QCOMPARE(reply("{\"help\":\"%1pages/help.html\",\"buy\":\"https://shop.example/buy\","
                       "\"rules\":\"%1pages/rules.html\",\"del\":\"%1pages/del.html\"}"),
                 QString());
        QCOMPARE(exchange(trustingClient()), QString());
        QCOMPARE(read("12", "help"), QString("pages/help.html"));
        QCOMPARE(read("12", "buy"), QString("https://shop.example/buy"));
        // A reply with no picture members at all is accepted without an error, unlike the gap in
        // the next test.
        QVERIFY(!QFile::exists(m_folder->file("pic/1.png")));
        QCOMPARE(read("13", "1"), QString("null"));
    }

    // Pictures are taken in the order of their numbers. Number 1 is stored before the missing 2
    // raises the error, it is not taken back, and number 3 is never reached.
    void gapFailsAtTheMissingPicture() {
        QCOMPARE(reply("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\","
                       "\"1\":\"%1pic/1.png\",\"3\":\"%1pic/3.png\"}"),
                 QString());
        QCOMPARE(exchange(trustingClient()), QString("Value '2' not found"));
        QCOMPARE(read("13", "1"), QString("/pic/1.png"));
        QVERIFY(QFile::exists(m_folder->file("pic/1.png")));
        QCOMPARE(read("13", "3"), QString("null"));
        QVERIFY(!QFile::exists(m_folder->file("pic/3.png")));
    }

    // Picture addresses that redirect are followed (never from https to http);
    // an answer that is not a picture never replaces one.
    void picturesRedirectedAndRefused() {
        // Opening a QFile for writing does not make missing folders, so the picture folder has to
        // be there first.
        QDir().mkpath(m_folder->file("pic"));
        QFile old(m_folder->file("pic/2.png"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old picture");
        old.close();
        const QString plain = QString("http://127.0.0.1:%1/pic/3.png").arg(closedPort());
        // The encoded address holds sequences such as %3A and %2F, which QString::arg() also reads
        // as place markers. They survive because arg() replaces only the lowest-numbered marker,
        // here %1, and reply() calls it once.
        QCOMPARE(reply("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\","
                       "\"1\":\"%1_ombrix/redirect?to=/pic/1.png\","
                       "\"2\":\"%1_ombrix/notimage\","
                       "\"3\":\"%1_ombrix/redirect?to=" +
                       QUrl::toPercentEncoding(plain) + "\"}"),
                 QString());
        // Two of the three pictures are refused, yet the exchange as a whole reports no error.
        QCOMPARE(exchange(trustingClient()), QString());
        QCOMPARE(read("13", "1"), QString("/pic/1.png"));
        QCOMPARE(QImage(m_folder->file("pic/1.png"), "PNG").size(), QSize(736, 568));
        // A refused picture leaves both sides alone: no entry is written and the file on disk
        // keeps its bytes.
        QCOMPARE(read("13", "2"), QString("null"));
        QCOMPARE(contents(m_folder->file("pic/2.png")), QByteArray("old picture"));
        QCOMPARE(read("13", "3"), QString("null"));
        QVERIFY(!QFile::exists(m_folder->file("pic/3.png")));
    }

    // A provider that takes the connection and never answers ends the request
    // after the time limit, and the message names the service and the reason;
    // so does one that refuses the connection.
    void unreachableServiceIsNamed() {
        QCOMPARE(m_provider.stallService(), QString());
        WebClient client = trustingClient();
        // Shortened to keep the test quick; the 500 ms come back in the message as "0.5 s".
        client.timeout = std::chrono::milliseconds(500);
        const QString stalled = exchange(client);
        QCOMPARE(stalled, QString("The provider's web service at %1 could not be reached: "
                                  "no answer within 0.5 s")
                              .arg(m_provider.site()));
        // getText() is called directly because exchange() can only go to the provider's own site.
        // The message must name the site of the address asked for, without its path.
        const QString site = QString("https://localhost:%1/").arg(closedPort());
        try {
            client.getText(QUrl(site + "api/v1/dashboard.json"));
            QFAIL("a closed port answered");
        } catch (const Error& e) {
            // Only the beginning is compared, since what follows is the network layer's own
            // reason.
            QVERIFY2(e.text().startsWith(QString("The provider's web service at %1 could not be "
                                                 "reached: ")
                                             .arg(site)),
                     qPrintable(e.text()));
        }
    }

    // Answers that never end (a byte now and then, or bytes without end) are
    // cut at the deadline or at the size limit, with a message that says which;
    // nothing is stored and memory stays bounded.
    void answersWithoutEnd_data() {
        QTest::addColumn<int>("everyMs");
        QTest::addColumn<QString>("reason");
        // The 1.5 s is the deadline set in the test. Bytes keep arriving, so it is the total time
        // that ends the request and not a silence.
        QTest::newRow("a byte every 200 ms") << 200 << "no complete answer within 1.5 s";
        // 1048576 bytes are 1024 x 1024, the client's own limit, as the test sets none. Without a
        // pause between the bytes it is reached before the deadline.
        QTest::newRow("bytes without end") << 0 << "the answer is larger than 1048576 bytes";
    }
    void answersWithoutEnd() {
        QFETCH(int, everyMs);
        QFETCH(QString, reason);
        QCOMPARE(m_provider.neverEndingService(everyMs), QString());
        WebClient client = trustingClient();
        client.deadline = std::chrono::milliseconds(1500);
        QCOMPARE(exchange(client),
                 QString("The provider's web service at %1 could not be reached: %2")
                     .arg(m_provider.site(), reason));
        QCOMPARE(read("12", "help"), QString("null"));
    }

    // Every way the exchange can fail is told in the user's language: in a
    // Persian or Arabic box the only Latin letters are the names and values
    // it quotes (the service's address, a status, a member's name), each kept
    // in its own direction; the network layer's reason comes in Qt's words in
    // that language. The English text stays the one tested above.
    void failuresInTheUsersLanguage_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("quoted");
        // Data functions run before init() but after initTestCase(), so the provider is already
        // started and its address known.
        const QString site = m_provider.site();
        for (const int ln : {int(Persian), int(Arabic)}) {
            const char* name = ln == Persian ? "persian" : "arabic";
            const auto row = [&](const char* failure, const QStringList& quoted) {
                QTest::addRow("%s, %s", name, failure) << ln << QString(failure) << quoted;
            };
            row("no answer", {site, "0.5"});
            row("a byte now and then", {site, "1.5"});
            row("bytes without end", {site, "1048576"});
            // The port is picked only when the row runs, so this stands in for the address until
            // the test replaces it.
            row("connection refused", {"<closed>"});
            row("untrusted certificate", {site});
            row("error status", {"500 Internal Server Error"});
            row("missing member", {"2"});
            row("member not text", {"help"});
        }
    }
    void failuresInTheUsersLanguage() {
        QFETCH(int, ln);
        QFETCH(QString, failure);
        QFETCH(QStringList, quoted);
        QTranslator qt;
        // Qt's own texts come from its installed translation files; without them the test fails
        // here instead of judging English words.
        QVERIFY(qt.load(ln == Persian ? "qtbase_fa" : "qtbase_ar",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&qt);
        // Declared after the translator, so it runs before the translator is destroyed, also when
        // a check returns early. Left installed, it would change the reasons in later tests that
        // expect English.
        const auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&qt); });

        WebClient client = trustingClient();
        client.timeout = std::chrono::milliseconds(500);
        client.deadline = std::chrono::milliseconds(1500);
        if (failure == "no answer") {
            QCOMPARE(m_provider.stallService(), QString());
        } else if (failure == "a byte now and then") {
            // Raised well above the 1.5 s deadline, so that the deadline and not the time limit is
            // sure to end this request.
            client.timeout = std::chrono::milliseconds(30000);
            QCOMPARE(m_provider.neverEndingService(200), QString());
        } else if (failure == "bytes without end") {
            QCOMPARE(m_provider.neverEndingService(0), QString());
        } else if (failure == "untrusted certificate") {
            // A client without the provider's authority. The assignment also puts the limits set
            // above back to their defaults, which doesn't matter here because the handshake fails.
            client = WebClient();
        } else if (failure == "error status") {
            QCOMPARE(m_provider.setReply(500, "{}"), QString());
        } else if (failure == "missing member") {
            // Members 1 and 3 are present but empty, so the only thing to complain about is the
            // absent 2.
            QCOMPARE(m_provider.setReply(200, "{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\","
                                              "\"del\":\"d\",\"1\":\"\",\"3\":\"\"}"),
                     QString());
        } else if (failure == "member not text") {
            QCOMPARE(m_provider.setReply(200, "{\"help\":[1]}"), QString());
        }
        if (failure == "connection refused") {
            // This row goes round exchange(), so it has to fill in both the expected address and
            // m_lastError itself.
            const QString site = QString("https://localhost:%1/").arg(closedPort());
            quoted = QStringList{site};
            try {
                client.getText(QUrl(site + "api/v1/dashboard.json"));
                QFAIL("a closed port answered");
            } catch (const Error& e) {
                m_lastError = e;
            }
        } else {
            QVERIFY(!exchange(client).isEmpty());
        }
        QVERIFY(m_lastError);
        const QString text = m_lastError->textIn(ln);
        auto [runs, rest] = isolatedRuns(text);
        // The order counts too: the address comes before the limit in both languages.
        QCOMPARE(runs, quoted);
        // The network layer's reason is Qt's own wording, which may keep an
        // acronym such as SSL: it must be in the language's script.
        const Error* reason = m_lastError->reason();
        // A reason without a catalogue message carries the network layer's words. A reason that
        // has one is the program's own text and stays under the strict letter check below.
        if (reason && !reason->message()) {
            const QString qtWords = reason->textIn(ln);
            // Persian and Arabic share this block, so one character from it shows that the words
            // were translated at all.
            QVERIFY2(
                std::any_of(qtWords.begin(), qtWords.end(),
                            [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; }),
                qPrintable(qtWords));
            // The position is checked before cutting, because chop() removes that many characters
            // from the end whatever they are.
            QVERIFY(rest.endsWith(qtWords));
            rest.chop(qtWords.size());
        }
        for (const QChar c : rest)
            QVERIFY2(!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z'), qPrintable(text));
        // Not the other language's text either.
        const int other = ln == Persian ? Arabic : Persian;
        // Both languages use the same script, so the letter checks above couldn't tell a Persian
        // text shown to an Arabic user.
        QVERIFY2(text != m_lastError->textIn(other), qPrintable(text));
        QVERIFY2(text != m_lastError->textIn(English), qPrintable(text));
    }

    // The error status's reason phrase is the server's own text: characters
    // that would turn the message around it or hide part of it are shown as
    // signs, in the box's text in every language.
    void aReasonPhraseCannotTurnTheMessage_data() {
        // An empty `quoted` means that the exact wording is not compared; the row is then judged
        // only by the rules for the status code and for control and direction characters.
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << QByteArray("HTTP/1.1 503 Busy") << "503 Busy";
        QTest::newRow("right-to-left override as UTF-8")
            << QByteArray("HTTP/1.1 500 Bad \xe2\x80\xaeyaw") << "";
        // The closing mark would end the isolate that the message opens around the value, and the
        // override after it would then act on the message's own words.
        QTest::newRow("a closing isolate")
            << QByteArray("HTTP/1.1 500 x\xe2\x81\xa9\xe2\x80\xae y") << "";
        QTest::newRow("escape and bell") << QByteArray("HTTP/1.1 500 A\x1b[2J\x07") << "";
    }
    void aReasonPhraseCannotTurnTheMessage() {
        QFETCH(QByteArray, statusLine);
        QFETCH(QString, quoted);
        ScriptedServer plain;
        // The status line is captured by value because the server calls this later. The length of
        // 0 completes the answer, so the client fails on the status and not on a missing body.
        QCOMPARE(plain.start([statusLine](const ScriptedRequest&, int) {
            return ScriptedAnswer{statusLine + "\r\nContent-Length: 0\r\n\r\n"};
        }),
                 QString());
        // The client waits on its own thread; this one serves the answer.
        const WebClient client = trustingClient();
        const QUrl url(plain.endpoint() + "/api/v1/dashboard.json");
        // The client is captured by reference. That holds because the future is declared after it:
        // a future from std::async waits for its thread when destroyed, so the thread ends before
        // the client does, even if a check returns early.
        auto asked = std::async(std::launch::async, [&client, url] { return client.getText(url); });
        // qWaitFor() keeps this thread's events running between the polls, which the scripted
        // server needs to answer. Calling get() straight away would block the very thread that has
        // to serve the request.
        QVERIFY(QTest::qWaitFor(
            [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            30000));
        try {
            // Rethrows here, on the test's thread, the error that getText() threw on the other
            // one.
            asked.get();
            QFAIL("an error status was taken for an answer");
        } catch (const Error& e) {
            QVERIFY2(e.message() == std::optional<Msg>(Msg::WebServiceStatus),
                     qPrintable(e.text()));
            if (!quoted.isEmpty())
                QCOMPARE(e.subject(), quoted);
            // "HTTP/1.1 " is nine characters long, so mid(9, 3) is the status code, such as "503".
            // It has to survive however the phrase after it is cleaned.
            QVERIFY(e.subject().startsWith(statusLine.mid(9, 3)));
            for (const int ln : {int(Persian), int(English), int(Arabic)}) {
                // No control character, embedding or override is left, and
                // every isolate is closed where it was opened: nothing the
                // server wrote reaches past its own run.
                const QString text = e.textIn(ln);
                // Counts open isolates: "500 x" in its isolate goes 0, 1, 0. A closing mark let
                // through from the server would bring it to 0 too early, and the message's own
                // closer would then take it to -1.
                int depth = 0;
                for (const QChar c : text) {
                    const char16_t u = c.unicode();
                    QVERIFY2(u >= 0x20 && (u < 0x7f || u > 0x9f), qPrintable(text));
                    QVERIFY2(u < 0x202a || u > 0x202e, qPrintable(text));
                    if (u >= 0x2066 && u <= 0x2068)
                        ++depth;
                    if (u == 0x2069)
                        QVERIFY2(--depth >= 0, qPrintable(text));
                }
                QCOMPARE(depth, 0);
            }
        }
    }

    // Pictures: an endless or trickling one is refused like a broken one, and
    // one over plain http is never asked for.
    void picturesWithoutEndOrOverHttp() {
        WebClient client = trustingClient();
        client.deadline = std::chrono::milliseconds(1500);
        // 256 << 10 is 262144 bytes; the endless picture runs into this or into the deadline, the
        // trickling one into the deadline.
        client.maxPictureBytes = 256 << 10;
        const QString target = m_folder->file("pic.png");
        QVERIFY(!client.downloadToFile(QUrl(m_provider.site() + "_ombrix/endless"), target));
        QVERIFY(
            !client.downloadToFile(QUrl(m_provider.site() + "_ombrix/trickle?every=100"), target));
        // Neither attempt may leave a partly written file under the target name.
        QVERIFY(!QFile::exists(target));

        ScriptedServer plain;
        QCOMPARE(plain.start([](const ScriptedRequest&, int) {
            return ScriptedAnswer{
                httpAnswer(200, {{"Content-Type", "image/png"}}, "not asked for")};
        }),
                 QString());
        client.timeout = std::chrono::milliseconds(500);
        // The false alone would prove little, since the scripted body is no picture anyway; the
        // request count below is what shows that the server was never asked.
        QVERIFY(!client.downloadToFile(QUrl(plain.endpoint() + "/pic/1.png"), target));
        QTest::qWait(300); // a request that reached the server would be read by now
        QCOMPARE(plain.requests().size(), 0);
    }

    // At most ten pictures are taken from a reply, and an overlong page address
    // is not stored.
    void repliesAreBounded() {
        // The %1 stays in the text for reply() to fill, and the 3000 characters after it make the
        // address too long to store.
        QString members =
            "\"help\":\"%1" + QString(3000, 'x') + "\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\"";
        // The second arg() puts a literal "%1" where the site belongs, so number 10 becomes
        // "10":"%1pic/1.png" and reply() later fills in the address.
        for (int n = 1; n <= 12; ++n)
            members += QString(",\"%1\":\"%2pic/1.png\"").arg(n).arg("%1");
        QCOMPARE(reply("{" + members + "}"), QString());
        QCOMPARE(exchange(trustingClient()), QString());
        // The overlong address is passed over without an error, and the members after it are still
        // stored.
        QCOMPARE(read("12", "help"), QString("null"));
        QCOMPARE(read("12", "buy"), QString("b"));
        // All twelve members point to the same picture, so the number in the stored name comes
        // from the member and not from the address.
        QCOMPARE(read("13", "10"), QString("/pic/10.png"));
        QCOMPARE(read("13", "11"), QString("null"));
        QVERIFY(!QFile::exists(m_folder->file("pic/11.png")));
    }

    void missingPictureKeepsTheOldOne() {
        QDir().mkpath(m_folder->file("pic"));
        QFile old(m_folder->file("pic/2.png"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old picture");
        old.close();
        // Differs from the "/pic/2.png" a successful download would store, so an entry that was
        // rewritten would show.
        m_ini->file().writeString("13", "2", "/pic/2.png-old-entry");
        QCOMPARE(
            reply("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\","
                  "\"1\":\"%1pic/1.png\",\"2\":\"%1pic/404.png\",\"3\":\"file:///etc/passwd\"}"),
            QString());
        QCOMPARE(exchange(trustingClient()), QString());
        QCOMPARE(read("13", "1"), QString("/pic/1.png"));
        QCOMPARE(read("13", "2"), QString("/pic/2.png-old-entry"));
        QCOMPARE(contents(m_folder->file("pic/2.png")), QByteArray("old picture"));
        QCOMPARE(read("13", "3"), QString("null"));
        QVERIFY(!QFile::exists(m_folder->file("pic/3.png")));
        // Hidden files are listed as well, so a leftover of the failed downloads under a dotted
        // name would be seen too.
        QCOMPARE(QDir(m_folder->file("pic")).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"1.png", "2.png"}));
    }

    // An empty `error` marks answers the exchange takes as nothing to store, without complaint;
    // the others must be reported with exactly that text.
    void repliesThatStoreNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << 200 << QByteArray() << "";
        QTest::newRow("single blank") << 200 << QByteArray(" ") << "";
        QTest::newRow("not json") << 200 << QByteArray("<html>maintenance</html>") << "";
        QTest::newRow("json array") << 200 << QByteArray("[\"help\"]") << "";
        QTest::newRow("number member")
            << 200 << QByteArray("{\"help\":5,\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\"}")
            << "Value 'help' is not text";
        QTest::newRow("server error")
            << 500 << QByteArray("{\"help\":\"h\"}") << "HTTP/1.1 500 Internal Server Error";
        // Unlike a picture's address, the service's page may not redirect: the 302 itself is the
        // error.
        QTest::newRow("redirect not followed") << 302 << QByteArray() << "HTTP/1.1 302 Found";
    }
    void repliesThatStoreNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QCOMPARE(m_provider.setReply(status, body), QString());
        QCOMPARE(exchange(trustingClient()), error);
        QCOMPARE(read("12", "help"), QString("null"));
        QCOMPARE(read("13", "1"), QString("null"));
        // Exactly one request also means that a failed answer is not asked for again.
        QCOMPARE(m_provider.serviceRequests(), 1);
    }

    void untrustedServerIsAnError() {
        const QString error = exchange(WebClient());
        QVERIFY2(!error.isEmpty(), "an unverified certificate was accepted");
        QCOMPARE(read("12", "help"), QString("null"));
        // The certificate is refused during the handshake, before any request is sent, so the
        // service counts none.
        QCOMPARE(m_provider.serviceRequests(), 0);
    }

    void authoritiesFromTheProgramFolder() {
        // QFile::copy() does not make the folder, so it has to exist before the certificate is put
        // there.
        QDir().mkpath(m_folder->file("certs"));
        QVERIFY(QFile::copy(m_provider.caCertPath(), m_folder->file("certs/provider-ca.crt")));
        // The folder is this client's only source of trust in the provider; the previous test
        // shows that a default client is refused.
        const WebClient client(WebClient::authoritiesIn(m_folder->file("certs")));
        QCOMPARE(exchange(client), QString());
        QCOMPARE(read("12", "help"), QString("pages/help.html"));
    }
    void proxyFromTheEnvironment_data() {
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("https_proxy") << QByteArray() << true;
        // The local service is reached as "localhost", so this name takes it out of the proxy's
        // reach.
        QTest::newRow("the service in no_proxy") << QByteArray("localhost") << false;
        QTest::newRow("another host in no_proxy") << QByteArray("example.invalid") << true;
    }

    // The exchange honours the system's proxy settings as the storage client
    // does: through the proxy's tunnel, the provider's certificate still checked,
    // or straight to a host that no_proxy names.
    void proxyFromTheEnvironment() {
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, throughProxy);
        QProcess proxy;
        quint16 proxyPort = 0;
        QCOMPARE(
            startNodeServer(proxy,
                            {QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/tests/server/tlsprobe.js"),
                             QStringLiteral("proxy")},
                            QStringLiteral("proxy"), 30000, proxyPort),
            QString());
        // Runs on every way out, before the QProcess is destroyed. Variables left behind would
        // send the requests of later tests to a proxy that is gone.
        const auto cleanUp = qScopeGuard([&proxy] {
            for (const char* name : kProxyVariables)
                qunsetenv(name);
            proxy.kill();
            proxy.waitForFinished(10000);
        });
        // The client speaks plain HTTP to the proxy; the HTTPS exchange with the provider passes
        // inside the tunnel. The variables are set before the client is made.
        qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(proxyPort));
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);

        QCOMPARE(exchange(trustingClient()), QString());
        QCOMPARE(read("12", "help"), QString("pages/help.html"));
        // Each line is out before the proxy answers the tunnel it names.
        while (proxy.waitForReadyRead(100)) {
        }
        // Cuts the eight characters of "CONNECT " and keeps the host and port, so "CONNECT
        // localhost:4433" gives "localhost:4433".
        QStringList tunnels;
        for (const QString& line : QString::fromUtf8(proxy.readAllStandardOutput()).split(u'\n'))
            if (line.startsWith(QStringLiteral("CONNECT ")))
                tunnels << line.mid(8);
        const QString service = QStringLiteral("localhost:") + QString::number(m_provider.port());
        if (throughProxy) {
            // Checked first, because with no tunnels at all the comparison below would hold as 0 =
            // 0.
            QVERIFY(!tunnels.isEmpty());
            QCOMPARE(tunnels.count(service), tunnels.size());
        } else {
            QCOMPARE(tunnels, QStringList());
        }
    }
};

// The network classes need an application object and its events but no screen, and QImage can
// decode the pictures without a GUI application.
QTEST_GUILESS_MAIN(TestWebService)
#include "tst_webservice.moc"
