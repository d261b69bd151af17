// The client's connections as a hostile network would try them: HTTPS servers on loopback whose
// certificates a client must refuse beside those it must accept, the name it sends in the
// handshake, a proxy named by the environment, and a name whose first address never answers.
#include "clientrun.hpp"
#include "nodeserver.hpp"
#include "temphome.hpp"
#include "testcertificates.hpp"
#include "testfiles.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ombrix::testsupport;

namespace {

const QString mcProgram = QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc");
const QString probeScript = QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/tests/server/tlsprobe.js");

// The environment of a client run: the test's own, without any proxy.
QProcessEnvironment withoutProxies() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(name);
    return env;
}

// One of tlsprobe.js's servers, with the lines it printed after its port.
class Probe {
public:
    ~Probe() {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    QString start(const QStringList& arguments) {
        return startNodeServer(m_process, QStringList{probeScript} + arguments, "probe", 30000,
                               m_port);
    }
    quint16 port() const { return m_port; }
    // Every line printed so far: the client has ended, and each line was out before the probe
    // answered what the client waited for.
    QStringList lines() {
        while (m_process.waitForReadyRead(100))
            ;
        m_seen += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_seen.split('\n', Qt::SkipEmptyParts);
    }
    QStringList linesStartingWith(const QString& prefix) {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                out << line.mid(prefix.size());
        return out;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_seen;
};

// A listening socket whose queue is full, so that the kernel drops every new connection's first
// packet: an address that never answers, as a broken route is.
class Unanswering {
public:
    ~Unanswering() {
        for (int fd : {m_listener, m_filler})
            if (fd >= 0)
                ::close(fd);
    }
    bool start(quint16 port) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 0) != 0)
            return false;
        // The one connection the queue holds, never accepted.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        return m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
};

bool ipv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

QString urlHost(const QString& host) {
    return host.contains(':') ? "[" + host + "]" : host;
}

} // namespace

class TestMcTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void certificates_data();
    void certificates();
    void proxyFromTheEnvironment_data();
    void proxyFromTheEnvironment();
    void nextAddressWhenTheFirstNeverAnswers();
    void systemAuthorities_data();
    void systemAuthorities();

private:
    // A listing of the bucket "demo" at url, with the test's authority trusted.
    McRun list(const QString& url, const QProcessEnvironment& env = withoutProxies()) {
        if (!writeAliasFile(m_configDir, "s", url))
            return {};
        return finishClient(startClient(
            this, mcProgram, {"--config-dir", m_configDir, "ls", "s/demo/"}, {}, {}, env));
    }
    QString certificate(const CertificateOrder& order, const TestCertificates& ca, QString& key) {
        QString cert;
        const QString error = makeServerCertificate(ca, order, cert, key);
        return error.isEmpty() ? cert : QString();
    }

    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_work;
    QString m_configDir;
    TestCertificates m_ca;
    TestCertificates m_otherCa;
    QString m_goodCert;
    QString m_goodKey;
};

void TestMcTls::initTestCase() {
    QVERIFY(QFileInfo(mcProgram).isExecutable());
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_configDir = m_home->path() + "/tls";
    m_ca = makeTestCertificates(m_work.filePath("ca"));
    QVERIFY2(m_ca.ok(), qPrintable(m_ca.error));
    // An authority of the same kind that the client does not trust.
    m_otherCa = makeTestCertificates(m_work.filePath("other-ca"));
    QVERIFY2(m_otherCa.ok(), qPrintable(m_otherCa.error));
    QVERIFY(QDir().mkpath(m_configDir + "/certs/CAs"));
    QVERIFY(QFile::copy(m_ca.caCertPath, m_configDir + "/certs/CAs/test-ca.pem"));
    const QString error = makeServerCertificate(m_ca, {"good", "s3.localhost", "DNS:s3.localhost"},
                                                m_goodCert, m_goodKey);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMcTls::certificates_data() {
    QTest::addColumn<QString>("host");       // the server as the alias names it
    QTest::addColumn<QString>("listenOn");   // the server's address
    QTest::addColumn<QString>("commonName"); // the certificate's subject
    QTest::addColumn<QString>("altNames");
    QTest::addColumn<QString>("kind"); // "signed", "expired", "self-signed", "unknown authority"
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("serverName"); // the name the server saw in the handshake

    const QString v4 = "127.0.0.1";
    const QString v6 = "::1";
    // Accepted.
    QTest::newRow("the right name") << "s3.localhost" << v4 << "s3.localhost"
                                    << "DNS:s3.localhost"
                                    << "signed" << true << "s3.localhost";
    QTest::newRow("an address among the IP names") << v4 << v4 << "ombrix"
                                                   << "DNS:localhost,IP:127.0.0.1"
                                                   << "signed" << true << "-";
    QTest::newRow("an IPv6 address among the IP names") << v6 << v6 << "ombrix"
                                                        << "IP:::1"
                                                        << "signed" << true << "-";
    QTest::newRow("a wildcard for one label") << "s3.ombrix.localhost" << v4 << "ombrix"
                                              << "DNS:*.ombrix.localhost"
                                              << "signed" << true << "s3.ombrix.localhost";
    // Refused.
    QTest::newRow("a certificate for another name") << "s3.localhost" << v4 << "other.localhost"
                                                    << "DNS:other.localhost"
                                                    << "signed" << false << "";
    QTest::newRow("an address without an IP name") << v4 << v4 << "127.0.0.1"
                                                   << "DNS:127.0.0.1,DNS:localhost"
                                                   << "signed" << false << "";
    QTest::newRow("an IPv6 address without an IP name") << v6 << v6 << "::1"
                                                        << "DNS:localhost"
                                                        << "signed" << false << "";
    QTest::newRow("a wildcard two labels deep") << "a.s3.ombrix.localhost" << v4 << "ombrix"
                                                << "DNS:*.ombrix.localhost"
                                                << "signed" << false << "";
    QTest::newRow("a wildcard for the apex") << "ombrix.localhost" << v4 << "ombrix"
                                             << "DNS:*.ombrix.localhost"
                                             << "signed" << false << "";
    QTest::newRow("a partial wildcard") << "s3.ombrix.localhost" << v4 << "ombrix"
                                        << "DNS:s*.ombrix.localhost"
                                        << "signed" << false << "";
    QTest::newRow("the name only as the subject") << "s3.localhost" << v4 << "s3.localhost"
                                                  << ""
                                                  << "signed" << false << "";
    QTest::newRow("expired") << "s3.localhost" << v4 << "s3.localhost"
                             << "DNS:s3.localhost"
                             << "expired" << false << "";
    QTest::newRow("self-signed") << "s3.localhost" << v4 << "s3.localhost"
                                 << "DNS:s3.localhost"
                                 << "self-signed" << false << "";
    QTest::newRow("an unknown authority") << "s3.localhost" << v4 << "s3.localhost"
                                          << "DNS:s3.localhost"
                                          << "unknown authority" << false << "";
}

// A server whose certificate does not prove the name or address the client asked for is refused
// before any request reaches it; the right certificates connect, and a name goes in the handshake.
void TestMcTls::certificates() {
    QFETCH(QString, host);
    QFETCH(QString, listenOn);
    QFETCH(QString, commonName);
    QFETCH(QString, altNames);
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QFETCH(QString, serverName);
    if (listenOn.contains(':') && !ipv6Loopback())
        QSKIP("this machine has no IPv6 loopback");

    CertificateOrder order{QString(QTest::currentDataTag()).replace(' ', '-'), commonName,
                           altNames};
    order.selfSigned = kind == "self-signed";
    if (kind == "expired") {
        order.fromDays = -60;
        order.toDays = -1;
    }
    QString key;
    const QString cert = certificate(order, kind == "unknown authority" ? m_otherCa : m_ca, key);
    QVERIFY(!cert.isEmpty());

    Probe server;
    QCOMPARE(server.start({"tls", listenOn, cert, key}), QString());
    const McRun r = list("https://" + urlHost(host) + ":" + QString::number(server.port()));
    const QStringList requests = server.linesStartingWith("REQUEST ");
    if (accepted) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QVERIFY2(r.output.endsWith(" STANDARD probe.txt\n"), qPrintable(r.output));
        QCOMPARE(requests.size(), 1);
        QVERIFY2(requests.first().startsWith("GET /demo"), qPrintable(requests.first()));
        QCOMPARE(server.linesStartingWith("HANDSHAKE "), QStringList{serverName});
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.output.startsWith("mc: <ERROR> ") &&
                     r.output.contains("The server's certificate is not trusted"),
                 qPrintable(r.output));
        QCOMPARE(requests, QStringList());
    }
}

void TestMcTls::proxyFromTheEnvironment_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("https_proxy") << "https_proxy"
                                 << "" << true;
    QTest::newRow("HTTPS_PROXY") << "HTTPS_PROXY"
                                 << "" << true;
    QTest::newRow("all_proxy") << "all_proxy"
                               << "" << true;
    QTest::newRow("the server in no_proxy") << "https_proxy"
                                            << "s3.localhost" << false;
    QTest::newRow("its domain in no_proxy") << "https_proxy"
                                            << ".localhost" << false;
    QTest::newRow("another server in no_proxy") << "https_proxy"
                                                << "s4.localhost" << true;
}

// The proxy variables are honoured as curl honours them: the connection goes through the proxy's
// tunnel, and the server's certificate is still checked against its own name.
void TestMcTls::proxyFromTheEnvironment() {
    QFETCH(QString, variable);
    QFETCH(QString, noProxy);
    QFETCH(bool, throughProxy);
    Probe server;
    QCOMPARE(server.start({"tls", "127.0.0.1", m_goodCert, m_goodKey}), QString());
    Probe proxy;
    QCOMPARE(proxy.start({"proxy"}), QString());
    QProcessEnvironment env = withoutProxies();
    env.insert(variable, "http://127.0.0.1:" + QString::number(proxy.port()));
    if (!noProxy.isEmpty())
        env.insert("no_proxy", noProxy);
    const QString hostPort = "s3.localhost:" + QString::number(server.port());
    const McRun r = list("https://" + hostPort, env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QCOMPARE(server.linesStartingWith("HANDSHAKE "), QStringList{"s3.localhost"});
    QCOMPARE(proxy.linesStartingWith("CONNECT "),
             throughProxy ? QStringList{hostPort} : QStringList());
}

// A name with two addresses, the first of which never answers (curl tries this machine's IPv4
// address of a name under "localhost" first): the second serves the run.
void TestMcTls::nextAddressWhenTheFirstNeverAnswers() {
    if (!ipv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    // The port the server got on ::1 may be held on 127.0.0.1 by another program of the
    // machine: then both are taken again on another port.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Probe server;
        QCOMPARE(server.start({"tls", "::1", m_goodCert, m_goodKey}), QString());
        Unanswering first;
        if (!first.start(server.port()))
            continue;
        const McRun r = list("https://s3.localhost:" + QString::number(server.port()));
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QCOMPARE(server.linesStartingWith("REQUEST ").size(), 1);
        return;
    }
    QFAIL("no port was free on both loopback addresses");
}

void TestMcTls::systemAuthorities_data() {
    QTest::addColumn<QString>("variable");
    QTest::newRow("a hashed folder in SSL_CERT_DIR") << "SSL_CERT_DIR";
    QTest::newRow("a bundle in SSL_CERT_FILE") << "SSL_CERT_FILE";
}

// The authorities the system trusts, as OpenSSL's variables name them, serve without the
// configuration's own folder; the server's name is checked the same way.
void TestMcTls::systemAuthorities() {
    QFETCH(QString, variable);
    const QString folder = m_work.filePath("system-" + variable);
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(m_ca.caCertPath, folder + "/test-ca.pem"));
    if (variable == "SSL_CERT_DIR") {
        QProcess rehash;
        rehash.start(QStringLiteral(OMBRIX_OPENSSL_EXECUTABLE), {"rehash", folder});
        QVERIFY(rehash.waitForFinished(30000) && rehash.exitCode() == 0);
    }
    const QString bare = m_home->path() + "/tls-system";
    QVERIFY(QDir(bare).removeRecursively());
    Probe server;
    QCOMPARE(server.start({"tls", "127.0.0.1", m_goodCert, m_goodKey}), QString());
    QProcessEnvironment env = withoutProxies();
    env.insert(variable, variable == "SSL_CERT_DIR" ? folder : folder + "/test-ca.pem");
    QVERIFY(writeAliasFile(bare, "s", "https://s3.localhost:" + QString::number(server.port())));
    McRun r = finishClient(
        startClient(this, mcProgram, {"--config-dir", bare, "ls", "s/demo/"}, {}, {}, env));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QVERIFY(writeAliasFile(bare, "s", "https://s4.localhost:" + QString::number(server.port())));
    r = finishClient(
        startClient(this, mcProgram, {"--config-dir", bare, "ls", "s/demo/"}, {}, {}, env));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(server.linesStartingWith("REQUEST ").size(), 1);
}

QTEST_GUILESS_MAIN(TestMcTls)
#include "tst_mctls.moc"
