// Request signing: the examples published for S3, and botocore as an oracle for awkward keys.
#include "crypto.hpp"
#include "sigv4.hpp"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::mc;

namespace {

const std::string exampleAccess = "AKIAIOSFODNN7EXAMPLE";
const std::string exampleSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::time_t exampleTime = 1369353600; // 2013-05-24T00:00:00Z

// The reference signer: botocore's S3 SigV4 with its clock pinned; cases come in a JSON file.
const char* botocoreScript = R"PY(
import datetime, json, sys, types
import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode

class Pinned(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return datetime.datetime(2013, 5, 24, 0, 0, 0)

botocore.auth.datetime = types.SimpleNamespace(datetime=Pinned)
if hasattr(botocore.auth, 'get_current_datetime'):  # newer botocore reads its clock here
    botocore.auth.get_current_datetime = Pinned.utcnow
cases = json.load(open(sys.argv[1], encoding='utf-8'))
for c in cases:
    url = c['endpoint'] + '/' + c['bucket']
    if c['key']:
        url += '/' + percent_encode(c['key'], safe='/~')
    req = AWSRequest(method=c['method'], url=url, data=c['body'].encode('utf-8'),
                     params=[tuple(p) for p in c['query']])
    if c['endpoint'].startswith('https'):
        req.context['client_config'] = types.SimpleNamespace(s3={'payload_signing_enabled': False})
    auth = botocore.auth.S3SigV4Auth(Credentials(c['access'], c['secret']), 's3', c['region'])
    auth.add_auth(req)
    print(req.headers['Authorization'].replace(', ', ','))
)PY";

QString randomKey(QRandomGenerator& rng) {
    static const QString alphabet = QStringLiteral("abcXYZ019 -_.~+%/!*'()=&?#,;:@$[]\"") +
                                    QStringLiteral("فارسیگچپژ") + QStringLiteral("é€😀");
    QString key;
    const int length = 1 + rng.bounded(24);
    for (int i = 0; i < length; ++i) {
        const QChar c = alphabet.at(rng.bounded(alphabet.size()));
        if (c.isHighSurrogate() || c.isLowSurrogate()) {
            key += QStringLiteral("😀");
            continue;
        }
        key += c;
    }
    return key;
}

} // namespace

class TestMcSigning : public QObject {
    Q_OBJECT

private slots:
    void publishedExamples_data();
    void publishedExamples();
    void uriEncoding_data();
    void uriEncoding();
    void canonicalQuerySortsEncodedNames();
    void againstBotocore();
};

void TestMcSigning::publishedExamples_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("query"); // name=value, unencoded
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("payloadHash");
    QTest::addColumn<QString>("signature");

    QTest::newRow("get object with range")
        << "GET"
        << "/test.txt" << QStringList{} << QStringList{"Range: bytes=0-9"}
        << QString::fromStdString(emptyHash)
        << "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
    QTest::newRow("put object with date and storage class")
        << "PUT"
        << "/test$file.text" << QStringList{}
        << QStringList{"Date: Fri, 24 May 2013 00:00:00 GMT",
                       "x-amz-storage-class: REDUCED_REDUNDANCY"}
        << QString::fromStdString(sha256Hex("Welcome to Amazon S3."))
        << "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd";
    QTest::newRow("get bucket lifecycle")
        << "GET"
        << "" << QStringList{"lifecycle="} << QStringList{} << QString::fromStdString(emptyHash)
        << "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543";
    QTest::newRow("list objects")
        << "GET"
        << "" << QStringList{"max-keys=2", "prefix=J"} << QStringList{}
        << QString::fromStdString(emptyHash)
        << "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7";
}

void TestMcSigning::publishedExamples() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(QStringList, headers);
    QFETCH(QString, payloadHash);
    QFETCH(QString, signature);

    // The examples address the bucket by host name, so the path holds the key alone.
    std::vector<sigv4::Header> hs{{"Host", "examplebucket.s3.amazonaws.com"}};
    for (const QString& h : headers) {
        const auto colon = h.indexOf(':');
        hs.push_back({h.left(colon).toStdString(), h.mid(colon + 1).trimmed().toStdString()});
    }
    std::vector<sigv4::Param> params;
    for (const QString& q : query) {
        const auto eq = q.indexOf('=');
        params.push_back({q.left(eq).toStdString(), q.mid(eq + 1).toStdString()});
    }
    const std::string auth = sigv4::authorize(
        method.toStdString(), path.toStdString(), params, hs, payloadHash.toStdString(),
        {exampleAccess, exampleSecret, "us-east-1"}, exampleTime);
    const std::string expected = "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/"
                                 "us-east-1/s3/aws4_request,SignedHeaders=";
    QVERIFY2(auth.rfind(expected, 0) == 0, auth.c_str());
    QCOMPARE(QString::fromStdString(auth.substr(auth.find("Signature=") + 10)), signature);
}

void TestMcSigning::uriEncoding_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("unreserved kept") << "/b/aZ09-_.~"
                                     << "/b/aZ09-_.~";
    QTest::newRow("blank and plus") << "/b/a b+c"
                                    << "/b/a%20b%2Bc";
    QTest::newRow("percent not decoded") << "/b/100%25"
                                         << "/b/100%2525";
    QTest::newRow("persian name with comma")
        << "/b/پوشه/فایل,۱.txt"
        << "/b/%D9%BE%D9%88%D8%B4%D9%87/%D9%81%D8%A7%DB%8C%D9%84%2C%DB%B1.txt";
    QTest::newRow("quotes and reserved") << "/b/\"x\"=&?#"
                                         << "/b/%22x%22%3D%26%3F%23";
    QTest::newRow("empty segments kept") << "/b/a//b/"
                                         << "/b/a//b/";
    QTest::newRow("no path") << ""
                             << "/";
}

void TestMcSigning::uriEncoding() {
    QFETCH(QString, path);
    QFETCH(QString, encoded);
    QCOMPARE(QString::fromStdString(sigv4::canonicalUri(path.toStdString())), encoded);
}

void TestMcSigning::canonicalQuerySortsEncodedNames() {
    // Sorting happens on the encoded names, and a bare name still gets its "=".
    const std::string q =
        sigv4::canonicalQuery({{"uploads", ""}, {"prefix", "a b/ج"}, {"Prefix", "x"}, {"a~", "+"}});
    QCOMPARE(QString::fromStdString(q),
             QStringLiteral("Prefix=x&a~=%2B&prefix=a%20b%2F%D8%AC&uploads="));
}

void TestMcSigning::againstBotocore() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile script(dir.filePath("sign.py"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(botocoreScript);
    script.close();

    struct Case {
        QString name, method, endpoint, bucket, key, body, region, access, secret;
        std::vector<sigv4::Param> query;
    };
    std::vector<Case> cases{
        {"blanks and runs of blanks",
         "PUT",
         "https://localhost:9000",
         "bucket",
         "a  b /c d.txt",
         "",
         "us-east-1",
         "OMBRIXTESTKEY",
         "ombrix-test-secret",
         {}},
        {"persian folder and name",
         "GET",
         "https://localhost:9000",
         "bucket",
         "پوشه من/گزارش نهایی.pdf",
         "",
         "us-east-1",
         "0user",
         "secret-key-1",
         {}},
        {"plus percent tilde",
         "HEAD",
         "http://127.0.0.1:8080",
         "b",
         "a+b%20c~d",
         "",
         "eu-west-2",
         "K",
         "S3cr3t+/=",
         {}},
        {"listing query with persian prefix",
         "GET",
         "https://localhost:9000",
         "bucket",
         "",
         "",
         "us-east-1",
         "K",
         "secretsecret",
         {{"list-type", "2"},
          {"delimiter", "/"},
          {"prefix", "پوشه/a b+"},
          {"continuation-token", "1/x+y=="}}},
        {"multipart part over plain http",
         "PUT",
         "http://127.0.0.1:8080",
         "bucket",
         "big file",
         "part body",
         "us-east-1",
         "K",
         "secretsecret",
         {{"partNumber", "3"}, {"uploadId", "a+b/c=="}}},
        {"lifecycle put",
         "PUT",
         "http://localhost:80",
         "bucket",
         "",
         "<LifecycleConfiguration/>",
         "us-east-1",
         "K",
         "secretsecret",
         {{"lifecycle", ""}}},
    };
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 40; ++i) {
        const QString key = randomKey(rng) + "/" + randomKey(rng);
        std::vector<sigv4::Param> query;
        if (i % 3 == 0)
            query = {{"prefix", randomKey(rng).toStdString()}, {"delimiter", "/"}};
        cases.push_back({QStringLiteral("random %1").arg(i), i % 2 ? "GET" : "PUT",
                         i % 4 < 2 ? "https://localhost:9000" : "http://localhost:9000", "bkt", key,
                         i % 2 ? "" : randomKey(rng), "us-east-1", "AKID",
                         "secret" + randomKey(rng), query});
    }

    QJsonArray json;
    for (const auto& c : cases) {
        QJsonArray query;
        for (const auto& [k, v] : c.query)
            query.append(QJsonArray{QString::fromStdString(k), QString::fromStdString(v)});
        json.append(QJsonObject{{"method", c.method},
                                {"endpoint", c.endpoint},
                                {"bucket", c.bucket},
                                {"key", c.key},
                                {"body", c.body},
                                {"region", c.region},
                                {"access", c.access},
                                {"secret", c.secret},
                                {"query", query}});
    }
    QFile input(dir.filePath("cases.json"));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(QJsonDocument(json).toJson());
    input.close();

    QProcess python;
    // Debian's interpreter, whose botocore is the packaged one, whatever PATH says.
    const QString interpreter =
        QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : "python3";
    python.start(interpreter, {script.fileName(), input.fileName()});
    QVERIFY2(python.waitForFinished(60000), "botocore did not answer");
    QCOMPARE(python.exitCode(), 0);
    const QStringList expected =
        QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(expected.size(), static_cast<qsizetype>(cases.size()));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const bool tls = c.endpoint.startsWith("https");
        QString host = c.endpoint.mid(c.endpoint.indexOf("//") + 2);
        if (host.endsWith(":80") && !tls)
            host.chop(3);
        std::vector<sigv4::Header> headers{{"host", host.toStdString()}};
        const std::string body = c.body.toStdString();
        const std::string path =
            "/" + c.bucket.toStdString() + (c.key.isEmpty() ? "" : "/" + c.key.toStdString());
        const std::string auth = sigv4::authorize(
            c.method.toStdString(), path, c.query, headers,
            tls ? std::string(sigv4::kUnsignedPayload) : sha256Hex(body),
            {c.access.toStdString(), c.secret.toStdString(), c.region.toStdString()}, exampleTime);
        QVERIFY2(QString::fromStdString(auth) == expected[static_cast<qsizetype>(i)],
                 qPrintable(c.name + ": key " + c.key + "\n ours " + QString::fromStdString(auth) +
                            "\n boto " + expected[static_cast<qsizetype>(i)]));
    }
}

QTEST_GUILESS_MAIN(TestMcSigning)
#include "tst_mcsigning.moc"
