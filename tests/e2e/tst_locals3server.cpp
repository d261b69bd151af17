// The local S3 server wrapper: what it adds to s3rver and what it fixes there.
#include "locals3server.hpp"
#include "temphome.hpp"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

using namespace ombrix::testsupport;

namespace {

// One page of a bucket listing as parseListing reads it. A field whose element is absent keeps its
// default, so a page without IsTruncated counts as the last one.
struct Listing {
    QStringList keys;
    QStringList prefixes;
    bool truncated = false;
    QString nextToken;
    QString nextMarker;
};

// Walks the start elements in document order at any depth and picks them by name. Pass urlEncoded
// when the request asked for encoding-type=url. Malformed XML ends the walk early and returns what
// was read up to there.
Listing parseListing(const QByteArray& xml, bool urlEncoded = false) {
    const auto decode = [&](const QString& text) {
        if (!urlEncoded)
            return text;
        // Plus signs become blanks before the percent decoding. In the other order the "+" that
        // comes out of "%2B" would turn into a blank too: "1%2B1+x" must give "1+1 x".
        QByteArray bytes = text.toUtf8();
        bytes.replace('+', ' ');
        return QUrl::fromPercentEncoding(bytes);
    };
    Listing listing;
    QXmlStreamReader reader(xml);
    QString parent;
    while (!reader.atEnd()) {
        // False is returned at an end element as well as at the end of the document, so it means
        // "go on"; atEnd() stops the loop.
        if (!reader.readNextStartElement())
            continue;
        const auto name = reader.name();
        if (name == QLatin1String("Contents") || name == QLatin1String("CommonPrefixes")) {
            // Remembered because Prefix occurs in two places: at the top of the listing, repeating
            // the prefix asked for, and inside CommonPrefixes. Just the latter is a result.
            parent = name.toString();
        } else if (name == QLatin1String("Key")) {
            listing.keys << decode(reader.readElementText());
        } else if (name == QLatin1String("Prefix") && parent == "CommonPrefixes") {
            listing.prefixes << decode(reader.readElementText());
        } else if (name == QLatin1String("IsTruncated")) {
            listing.truncated = reader.readElementText() == "true";
        } else if (name == QLatin1String("NextContinuationToken")) {
            // Kept as received, without decoding: the token is opaque and goes back to the server
            // through queryValue.
            listing.nextToken = reader.readElementText();
        } else if (name == QLatin1String("NextMarker")) {
            listing.nextMarker = decode(reader.readElementText());
        }
    }
    return listing;
}

// Path of a bucket, or of an object in it when a key is given. Slashes in the key stay as they are
// and the rest is percent-encoded: "multi/part file.bin" in demo gives
// "/demo/multi/part%20file.bin". The bucket name goes in unencoded.
QString encodedPath(const QString& bucket, const QString& key = {}) {
    QString path = "/" + bucket;
    if (!key.isEmpty())
        path += "/" + QString::fromLatin1(QUrl::toPercentEncoding(key, "/"));
    return path;
}

// Unlike encodedPath this encodes slashes too, as well as "&" and "+", which would otherwise split
// the query or be read as a blank.
QString queryValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Text of the first element with this name, at any depth. The result is empty if there is none,
// which includes a body that is empty or not XML.
QString xmlElement(const QByteArray& xml, const QString& name) {
    QXmlStreamReader reader(xml);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == name)
            return reader.readElementText();
    }
    return {};
}

// S3 sorts keys by their UTF-8 bytes. QString's own comparison goes by UTF-16 units, which puts
// characters beyond U+FFFF before some that are lower.
bool byteOrder(const QString& a, const QString& b) {
    return a.toUtf8() < b.toUtf8();
}

} // namespace

// QtTest runs the slots in the order declared here. All but the last two work on the shared
// m_server, so they have to clean up what others would notice: open uploads, pending faults, a
// lifecycle configuration. The last two start servers of their own.
class TestLocalS3Server : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lifecycleRoundTrip();
    void abortDropsTheUploadAndItsParts();
    void completeChecksPartsAndGivesMultipartTag();
    void injectedStatusThenRecovery();
    void injectedConnectionReset();
    void oddKeysComeBackExactly_data();
    void oddKeysComeBackExactly();
    void pagesFollowKeyOrderBeyondAThousand();
    void skewedClockIsRefused();
    void signaturesAreVerified();
    void killMidDownloadThenRestartOnSameData();

private:
    // Stores an object through m_server. Returns an empty string on success and otherwise a
    // message with status and body, so comparing the result with QString() prints the reason for a
    // failure.
    QString put(const QString& bucket, const QString& key, const QByteArray& body);

    // Declared before m_server and therefore destroyed after it. The signature test writes its
    // awscli configuration here.
    TempHome m_home;
    LocalS3Server m_server;
};

// If this fails, QtTest runs none of the tests. Signature checks are off because the tests send
// requests through rawRequest, which a checking server refuses, as signaturesAreVerified shows.
// The paging bucket is separate so that its listings contain nothing but that test's keys.
void TestLocalS3Server::initTestCase() {
    QVERIFY(m_home.isValid());
    LocalS3ServerOptions options;
    options.buckets = {"demo", "paging"};
    options.checkSignatures = false;
    const QString error = m_server.start(options);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_server.endpoint().startsWith("https://localhost:"));
}

QString TestLocalS3Server::put(const QString& bucket, const QString& key, const QByteArray& body) {
    const auto reply = m_server.rawRequest("PUT", encodedPath(bucket, key), body);
    if (!reply.ok() || reply.status != 200)
        return QStringLiteral("PUT %1: %2 %3 %4")
            .arg(key, reply.error)
            .arg(reply.status)
            .arg(QString::fromUtf8(reply.body));
    return {};
}

void TestLocalS3Server::lifecycleRoundTrip() {
    const QString path = "/demo?lifecycle";
    auto reply = m_server.rawRequest("GET", path);
    QCOMPARE(reply.status, 404);
    QCOMPARE(xmlElement(reply.body, "Code"), QString("NoSuchLifecycleConfiguration"));

    // Well-formed XML, so the refusal is due to what the document says and not to its syntax.
    reply = m_server.rawRequest("PUT", path, "<NotLifecycle><Rule/></NotLifecycle>");
    QCOMPARE(reply.status, 400);
    QCOMPARE(xmlElement(reply.body, "Code"), QString("MalformedXML"));

    const QByteArray configuration =
        "<LifecycleConfiguration><Rule><ID>expire</ID><Filter><Prefix></Prefix></Filter>"
        "<Status>Enabled</Status><Expiration><Days>30</Days></Expiration></Rule>"
        "</LifecycleConfiguration>";
    // Content-MD5 carries the 16 raw digest bytes in base64, not the hexadecimal form that ETags
    // use.
    const QByteArray md5 = QCryptographicHash::hash(configuration, QCryptographicHash::Md5);
    reply = m_server.rawRequest("PUT", path, configuration, {{"Content-MD5", md5.toBase64()}});
    QCOMPARE(reply.status, 200);
    reply = m_server.rawRequest("GET", path);
    QCOMPARE(reply.status, 200);
    // Compared byte for byte: the server has to hand back the document as it was sent, not a
    // rewritten equivalent.
    QCOMPARE(reply.body, configuration);

    reply = m_server.rawRequest("DELETE", path);
    QCOMPARE(reply.status, 204);
    QCOMPARE(m_server.rawRequest("GET", path).status, 404);
}

// Follows one upload from its start through one stored part to the abort, checking the server's
// list of open uploads on the way.
void TestLocalS3Server::abortDropsTheUploadAndItsParts() {
    const QString path = encodedPath("demo", "multi/part file.bin");
    auto reply = m_server.rawRequest("POST", path + "?uploads");
    QCOMPARE(reply.status, 200);
    const QString uploadId = xmlElement(reply.body, "UploadId");
    QVERIFY(!uploadId.isEmpty());
    QCOMPARE(m_server.rawRequest("PUT", path + "?partNumber=1&uploadId=" + uploadId, "part").status,
             200);

    auto progress = m_server.multipartUploadsInProgress();
    QVERIFY2(progress.error.isEmpty(), qPrintable(progress.error));
    // Holds only while no earlier test leaves an upload open on the shared server.
    QCOMPARE(progress.uploads.size(), 1);
    // The request path had "%20" for the blank; the list shows the decoded key.
    QCOMPARE(progress.uploads[0].key, QString("multi/part file.bin"));
    QCOMPARE(progress.uploads[0].parts, 1);

    QCOMPARE(m_server.rawRequest("DELETE", path + "?uploadId=" + uploadId).status, 204);
    QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());

    // A part arriving after the abort, or a second abort, finds no upload.
    reply = m_server.rawRequest("PUT", path + "?partNumber=2&uploadId=" + uploadId, "late");
    QCOMPARE(reply.status, 404);
    QCOMPARE(xmlElement(reply.body, "Code"), QString("NoSuchUpload"));
    QCOMPARE(m_server.rawRequest("DELETE", path + "?uploadId=" + uploadId).status, 404);
    QVERIFY(m_server.multipartUploadsInProgress().uploads.isEmpty());
}

void TestLocalS3Server::completeChecksPartsAndGivesMultipartTag() {
    const QString path = encodedPath("demo", "assembled.bin");
    // S3 demands at least 5 MiB for every part but the last, so the first part has exactly that
    // size and the second can be four bytes.
    const QByteArray first(5 * 1024 * 1024, 'a');
    const QByteArray second = "tail";
    const QString uploadId =
        xmlElement(m_server.rawRequest("POST", path + "?uploads").body, "UploadId");
    // The tags keep the quotes they have in the ETag header, and completion() puts them into the
    // XML unchanged.
    QByteArray tags[2];
    int number = 1;
    for (const QByteArray& part : {first, second}) {
        const auto reply = m_server.rawRequest(
            "PUT",
            QStringLiteral("%1?partNumber=%2&uploadId=%3").arg(path).arg(number).arg(uploadId),
            part);
        QCOMPARE(reply.status, 200);
        tags[number - 1] = reply.header("ETag");
        QCOMPARE(tags[number - 1],
                 '"' + QCryptographicHash::hash(part, QCryptographicHash::Md5).toHex() + '"');
        ++number;
    }
    // Builds the request body with the true tag of part 1 and a chosen tag for part 2, so the two
    // calls below differ in that one value.
    const auto completion = [&](const QByteArray& secondTag) {
        return "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + tags[0] +
               "</ETag></Part><Part><PartNumber>2</PartNumber><ETag>" + secondTag +
               "</ETag></Part></CompleteMultipartUpload>";
    };
    // The tag has the right form but is not the one given for part 2. The refusal must leave the
    // upload open, since the next request completes it under the same id.
    auto reply = m_server.rawRequest("POST", path + "?uploadId=" + uploadId,
                                     completion("\"00000000000000000000000000000000\""));
    QCOMPARE(reply.status, 400);
    QCOMPARE(xmlElement(reply.body, "Code"), QString("InvalidPart"));

    reply = m_server.rawRequest("POST", path + "?uploadId=" + uploadId, completion(tags[1]));
    QCOMPARE(reply.status, 200);
    // A multipart ETag is not the MD5 of the content. It is the MD5 of the parts' raw digests
    // joined together, here 2 × 16 = 32 bytes, followed by a hyphen and the number of parts.
    const QByteArray digests = QCryptographicHash::hash(first, QCryptographicHash::Md5) +
                               QCryptographicHash::hash(second, QCryptographicHash::Md5);
    const QString expected =
        '"' + QCryptographicHash::hash(digests, QCryptographicHash::Md5).toHex() + "-2\"";
    QCOMPARE(xmlElement(reply.body, "ETag"), expected);
    reply = m_server.rawRequest("GET", path);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("ETag"), expected.toUtf8());
    QVERIFY(reply.body == first + second);
}

// Two faults are set for GET and a PUT is sent in between. The next two GETs must still fail,
// which shows that the PUT used up neither, and the third must return the "y" it stored.
void TestLocalS3Server::injectedStatusThenRecovery() {
    QCOMPARE(put("demo", "fault.txt", "x"), QString());
    QCOMPARE(m_server.injectFaults(503, 2, "GET"), QString());
    // Only GETs are hit.
    QCOMPARE(put("demo", "fault.txt", "y"), QString());
    for (int i = 0; i < 2; ++i) {
        const auto reply = m_server.rawRequest("GET", encodedPath("demo", "fault.txt"));
        QCOMPARE(reply.status, 503);
        // No error code was passed to injectFaults, so this is the one that a 503 gets by default.
        QCOMPARE(xmlElement(reply.body, "Code"), QString("SlowDown"));
    }
    const auto reply = m_server.rawRequest("GET", encodedPath("demo", "fault.txt"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("y"));

    // An empty method matches any request, here a HEAD. Its response has no body, so the status is
    // all there is to check.
    QCOMPARE(m_server.injectFaults(500, 1, {}, "InternalError"), QString());
    QCOMPARE(m_server.rawRequest("HEAD", encodedPath("demo", "fault.txt")).status, 500);
    QCOMPARE(m_server.rawRequest("HEAD", encodedPath("demo", "fault.txt")).status, 200);
}

void TestLocalS3Server::injectedConnectionReset() {
    QCOMPARE(put("demo", "reset.txt", "z"), QString());
    // More than one: HTTP clients resend a request when the connection dies under it.
    QCOMPARE(m_server.injectConnectionResets(10, "GET"), QString());
    // Empties the log after the PUT above; its entry would fail the check that every logged
    // request is a GET with status 0.
    QCOMPARE(m_server.clearRequests(), QString());
    auto reply = m_server.rawRequest("GET", encodedPath("demo", "reset.txt"));
    // Status 0 means that no HTTP response arrived at all. The log uses the same value for a
    // request whose connection was reset.
    QCOMPARE(reply.status, 0);
    QVERIFY(!reply.ok());
    const auto log = m_server.requests();
    QVERIFY2(log.error.isEmpty(), qPrintable(log.error));
    QVERIFY(!log.requests.isEmpty());
    for (const auto& request : log.requests) {
        QCOMPARE(request.method, QString("GET"));
        QCOMPARE(request.status, 0);
    }
    // Drops the resets still left of the ten, which would otherwise hit the next GET and later
    // tests.
    QCOMPARE(m_server.clearFaults(), QString());
    reply = m_server.rawRequest("GET", encodedPath("demo", "reset.txt"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("z"));
}

void TestLocalS3Server::oddKeysComeBackExactly_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("blanks") << QString("with  two blanks .txt");
    QTest::newRow("comma and quotes") << QString("a,b \"quoted\" 'single'.txt");
    QTest::newRow("persian name with comma") << QString::fromUtf8("پوشه/گزارش، نهایی ۱۴۰۳.pdf");
    // Without correct encoding the "+" turns into a blank and the "%" starts a false escape, so a
    // decoding step too many or too few changes this key.
    QTest::newRow("plus percent tilde") << QString("1+1=2 100% ~home.txt");
    QTest::newRow("ampersand and angle brackets") << QString("a&b<c>.xml");
    // The slash at the end must survive: the object is listed as a key, not taken for a directory.
    QTest::newRow("folder marker") << QString("empty folder/");
}

// The body is the key itself, so content stored under a wrong name is noticed. The key is then
// listed with both list versions, each with and without URL encoding.
void TestLocalS3Server::oddKeysComeBackExactly() {
    QFETCH(QString, key);
    const QByteArray body = key.toUtf8();
    QCOMPARE(put("demo", key, body), QString());
    const auto reply = m_server.rawRequest("GET", encodedPath("demo", key));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, body);

    for (const QString& version : {QString("list-type=2&"), QString()}) {
        for (const bool urlEncoded : {false, true}) {
            const QString query = "/demo?" + version + "prefix=" + queryValue(key) +
                                  (urlEncoded ? "&encoding-type=url" : "");
            const auto listed = m_server.rawRequest("GET", query);
            QCOMPARE(listed.status, 200);
            // The prefix is the whole key, so exactly one entry is expected as long as no other
            // key in demo starts with it.
            QCOMPARE(parseListing(listed.body, urlEncoded).keys, QStringList{key});
        }
    }
}

// Lists the same keys in three ways, by continuation token, by marker and with a delimiter, and
// expects the complete sequence from each, with nothing lost or repeated where pages meet.
void TestLocalS3Server::pagesFollowKeyOrderBeyondAThousand() {
    // s3rver stores "dir/x" under a folder "dir", which its own walk lists before "dir-x".
    QStringList expected{"dir"};
    for (int i = 0; i < 1050; ++i) {
        const QString number = QString::number(i).rightJustified(4, '0');
        expected << QStringLiteral("dir-%1").arg(number) << QStringLiteral("dir/%1").arg(number)
                 << QStringLiteral("dir.%1").arg(number);
        // Takes back the "dir.NNNN" just added for every third number, 350 in all. That leaves 1 +
        // 3 × 1050 − 350 = 2801 keys, enough for three pages of up to 1000.
        if (i % 3 == 0)
            expected.removeLast();
    }
    for (const auto& key : expected)
        QCOMPARE(put("paging", key, {}), QString());
    // The keys were stored in a different order. By bytes "-" (0x2D) comes before "." (0x2E) and
    // "/" (0x2F), so the order is "dir", then all "dir-", all "dir." and all "dir/" keys.
    std::sort(expected.begin(), expected.end(), byteOrder);

    QStringList v2;
    QString token;
    do {
        QString query = "/paging?list-type=2";
        if (!token.isEmpty())
            query += "&continuation-token=" + queryValue(token);
        const auto page = parseListing(m_server.rawRequest("GET", query).body);
        // The request names no max-keys, so this is the server's own limit.
        QVERIFY(page.keys.size() <= 1000);
        v2 += page.keys;
        token = page.truncated ? page.nextToken : QString();
        // A truncated page without a token would end the loop as if the listing were complete;
        // this check names the real cause.
        QVERIFY(!page.truncated || !token.isEmpty());
    } while (!token.isEmpty());
    QCOMPARE(v2, expected);

    QStringList v1;
    Listing page;
    do {
        // Without a delimiter, S3's first list version gives no NextMarker, so the client
        // continues after the last key it received. With full pages of 700, the 2801 keys leave a
        // single one for the fifth page.
        const QString marker = v1.isEmpty() ? QString() : v1.last();
        page = parseListing(
            m_server.rawRequest("GET", "/paging?max-keys=700&marker=" + queryValue(marker)).body);
        v1 += page.keys;
    } while (page.truncated);
    QCOMPARE(v1, expected);

    // With a delimiter, "dir/" is one entry, in its place after "dir.*", counted in max-keys.
    QStringList entries;
    QString marker;
    do {
        page = parseListing(m_server
                                .rawRequest("GET", "/paging?delimiter=%2F&max-keys=333&marker=" +
                                                       queryValue(marker))
                                .body);
        // Puts a page's keys before its prefixes. This matches the true order only because "dir/"
        // sorts after every other entry and so ends the last page.
        entries += page.keys + page.prefixes;
        QVERIFY(page.keys.size() + page.prefixes.size() <= 333);
        // Here the marker has to come from the server, since the last entry of a page may be a
        // prefix and not a key.
        marker = page.nextMarker;
    } while (page.truncated);
    QStringList flat;
    for (const auto& key : expected) {
        if (!key.startsWith("dir/"))
            flat << key;
    }
    flat << "dir/";
    QCOMPARE(entries, flat);
}

// The clock is checked even though signature checks are off. S3 tolerates 15 minutes, and the
// request is 20 minutes old. The server's time must be in the answer, so that a client can work
// out how far off it is.
void TestLocalS3Server::skewedClockIsRefused() {
    const QByteArray past = QDateTime::currentDateTimeUtc()
                                .addSecs(-20 * 60)
                                .toString("yyyyMMdd'T'HHmmss'Z'")
                                .toLatin1();
    const auto reply = m_server.rawRequest("GET", "/demo?list-type=2", {}, {{"x-amz-date", past}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(xmlElement(reply.body, "Code"), QString("RequestTimeTooSkewed"));
    QVERIFY(!xmlElement(reply.body, "ServerTime").isEmpty());
    QVERIFY(!reply.header("Date").isEmpty());
}

// Starts a server with default options, which check signatures, and lets awscli sign the requests.
// A missing awscli fails the test instead of skipping it.
void TestLocalS3Server::signaturesAreVerified() {
    const QString aws = QStandardPaths::findExecutable("aws");
    QVERIFY2(!aws.isEmpty(), "awscli is needed as an independent SigV4 signer");
    LocalS3Server server;
    const QString error = server.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(server.options().checkSignatures);

    // awscli's settings for s3rver: no aws-chunked bodies with checksum trailers.
    QFile config(m_home.path() + "/aws-config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[default]\nregion = us-east-1\nrequest_checksum_calculation = when_required\n"
                 "response_checksum_validation = when_required\n");
    config.close();
    // Runs one s3api command and returns its exit code and error output. The environment points
    // awscli to this test's configuration and to this server's keys, in place of the user's own
    // files.
    const auto runAws = [&](const QString& secret, const QStringList& arguments) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("AWS_CONFIG_FILE", config.fileName());
        environment.insert("AWS_SHARED_CREDENTIALS_FILE", m_home.path() + "/no-credentials");
        environment.insert("AWS_ACCESS_KEY_ID", server.accessKey());
        environment.insert("AWS_SECRET_ACCESS_KEY", secret);
        // Without the server's CA, awscli would fail at the TLS handshake, before any signature is
        // looked at.
        environment.insert("AWS_CA_BUNDLE", server.caCertPath());
        process.setProcessEnvironment(environment);
        process.start(aws, QStringList{"--endpoint-url", server.endpoint(), "s3api"} + arguments);
        process.waitForFinished(60000);
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    // Signer and server must encode these characters identically or the signatures differ. The
    // first command has the key in the path, the second in the query.
    const QString key = QString::fromUtf8("نامه (1)+% ~.txt");
    const auto putResult = runAws(server.secretKey(), {"put-object", "--bucket", "demo", "--key",
                                                       key, "--body", config.fileName()});
    QVERIFY2(putResult.first == 0, qPrintable(putResult.second));
    const auto listResult = runAws(server.secretKey(), {"list-objects-v2", "--bucket", "demo",
                                                        "--prefix", key, "--delimiter", "/"});
    QVERIFY2(listResult.first == 0, qPrintable(listResult.second));

    const auto wrong = runAws("not-the-secret", {"list-objects-v2", "--bucket", "demo"});
    QVERIFY(wrong.first != 0);
    // The exit code alone would also be non-zero for a failed connection, so the error text has to
    // name the signature.
    QVERIFY2(wrong.second.contains("SignatureDoesNotMatch"), qPrintable(wrong.second));
    const auto raw = server.rawRequest("GET", "/demo");
    QCOMPARE(raw.status, 403);
    QCOMPARE(xmlElement(raw.body, "Code"), QString("SignatureDoesNotMatch"));
}

void TestLocalS3Server::killMidDownloadThenRestartOnSameData() {
    LocalS3Server server;
    LocalS3ServerOptions options;
    options.checkSignatures = false;
    QCOMPARE(server.start(options), QString());
    const QByteArray content(1024 * 1024, 'k');
    QCOMPARE(server.rawRequest("PUT", "/demo/big.bin", content).status, 200);
    // Set after the PUT so that the upload runs at full speed. The download must be slow enough to
    // be still under way when the server is killed.
    QCOMPARE(server.setThrottle(64 * 1024), QString());

    // rawRequest returns a finished reply, but here the server has to be killed while the reply is
    // still coming in, so the test sends its own request.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.endpoint() + "/demo/big.bin"));
    request.setSslConfiguration(server.sslConfiguration());
    request.setRawHeader(
        "x-amz-date", QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'").toLatin1());
    QNetworkReply* reply = manager.get(request);
    qint64 received = 0;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [&](qint64 bytes, qint64) { received = bytes; });
    // Waits for the first bytes of the body, so that the kill interrupts a transfer and not the
    // connection setup.
    QTRY_VERIFY_WITH_TIMEOUT(received > 0, 20000);
    server.kill();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    QVERIFY(reply->error() != QNetworkReply::NoError);
    // Proves that the kill came in time: with all 1 MiB received, the test would show nothing
    // about an interrupted download.
    QVERIFY(received < content.size());
    delete reply;

    // The new start takes over the options of the killed server and its port, so the endpoint
    // stays the same and the stored object must still be there.
    options = server.options();
    options.port = server.port();
    QCOMPARE(server.start(options), QString());
    const auto again = server.rawRequest("GET", "/demo/big.bin");
    QCOMPARE(again.status, 200);
    QVERIFY(again.body == content);
}

QTEST_GUILESS_MAIN(TestLocalS3Server)
#include "tst_locals3server.moc"
