/*
 * Makes test certificates by running the openssl command in a folder. makeTestCertificates() lays
 * out the files of a small CA there, then creates the CA and a server certificate;
 * makeServerCertificate() adds another certificate to the folder of such a CA, signed by it or by
 * its own key. The second relies on the file names the first leaves behind, and both stop at the
 * first error text from runOpenssl().
 */
#include "testcertificates.hpp"

#include "testfiles.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace ombrix::testsupport {
namespace {

// The paths are relative, so openssl must run inside the CA folder. unique_subject = no lets
// several certificates share a subject such as /CN=localhost. makeServerCertificate() searches for
// the subjectAltName line by its exact text, so change both together.
constexpr auto caConfig = R"([ca]
default_ca = test_ca
[test_ca]
dir = .
database = ./index.txt
new_certs_dir = .
serial = ./serial
default_md = sha256
policy = policy_any
unique_subject = no
[policy_any]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,DNS:demo.localhost,DNS:*.localhost,IP:127.0.0.1
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
)";

QString runOpenssl(const QString& dir, const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    // Puts what openssl writes on stderr into the error text below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral(OMBRIX_OPENSSL_EXECUTABLE), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        // Matters after a timeout; for a process that has already ended both calls do nothing.
        openssl.kill();
        openssl.waitForFinished(5000);
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.join(' '), QString::fromLocal8Bit(openssl.readAll()));
    }
    return {};
}

// The Z is literal and does no conversion, so the times formatted with it must already be UTC.
const QString kTimeFormat = QStringLiteral("yyyyMMddHHmmss'Z'");

// -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
const QStringList kNewKey{
    "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

} // namespace

// order.name is the stem of the files written, so each certificate in a folder needs its own.
// certPath and keyPath are set only on success.
QString makeServerCertificate(const TestCertificates& ca, const CertificateOrder& order,
                              QString& certPath, QString& keyPath) {
    const QDir folder = QFileInfo(ca.caCertPath).absoluteDir();
    const QString key = order.name + ".key";
    const QString cert = order.name + ".pem";
    const QString subject = "/CN=" + order.commonName;
    QString error;
    // Needs no CA key and ignores fromDays and toDays: the certificate runs for 30 days from now.
    if (order.selfSigned) {
        QStringList args = kNewKey + QStringList{"-x509", "-keyout", key,     "-out", cert,
                                                 "-subj", subject,   "-days", "30"};
        if (!order.altNames.isEmpty())
            args << "-addext"
                 << "subjectAltName=" + order.altNames;
        error = runOpenssl(folder.path(), args);
    } else {
        QString config = QString::fromLatin1(caConfig);
        const QString sanLine =
            QStringLiteral("subjectAltName = DNS:localhost,DNS:demo.localhost,DNS:*.localhost,"
                           "IP:127.0.0.1\n");
        // The names come from the config, not from the request. "DNS:other.test" replaces the
        // default list, and empty altNames remove the line, giving a certificate without
        // alternative names.
        config.replace(sanLine, order.altNames.isEmpty()
                                    ? QString()
                                    : "subjectAltName = " + order.altNames + "\n");
        const QString configName = order.name + ".cnf";
        if (!writeFile(folder.filePath(configName), config.toUtf8()))
            return "cannot write " + folder.filePath(configName);
        const auto now = QDateTime::currentDateTimeUtc();
        error =
            runOpenssl(folder.path(), kNewKey + QStringList{"-keyout", key, "-out",
                                                            order.name + ".csr", "-subj", subject});
        // Explicit dates allow a certificate outside its validity: fromDays -10 with toDays -1
        // gives one that expired yesterday.
        if (error.isEmpty())
            error = runOpenssl(folder.path(),
                               {"ca", "-batch", "-notext", "-config", configName, "-cert", "ca.pem",
                                "-keyfile", "ca.key", "-in", order.name + ".csr", "-out", cert,
                                "-extensions", "server_ext", "-startdate",
                                now.addDays(order.fromDays).toString(kTimeFormat), "-enddate",
                                now.addDays(order.toDays).toString(kTimeFormat)});
    }
    if (!error.isEmpty())
        return error;
    certPath = folder.absoluteFilePath(cert);
    keyPath = folder.absoluteFilePath(key);
    return {};
}

TestCertificates makeTestCertificates(const QString& dir) {
    TestCertificates result;
    const QDir folder(dir);
    // `openssl ca` needs its index and serial files beforehand. The index starts empty, and the
    // serial 01 goes to the CA itself, 02 to the server certificate.
    if (!folder.mkpath(QStringLiteral(".")) || !writeFile(folder.filePath("ca.cnf"), caConfig) ||
        !writeFile(folder.filePath("index.txt"), {}) ||
        !writeFile(folder.filePath("serial"), "01\n")) {
        result.error = QStringLiteral("cannot write the CA files in %1").arg(dir);
        return result;
    }
    const auto now = QDateTime::currentDateTimeUtc();
    // The start two days back keeps the certificates valid for a clock that runs somewhat behind.
    const QStringList validity{"-startdate", now.addDays(-2).toString(kTimeFormat), "-enddate",
                               now.addDays(30).toString(kTimeFormat)};
    const QStringList& newKey = kNewKey;
    const QStringList sign{"ca", "-batch", "-notext", "-config", "ca.cnf"};
    // The order is fixed: CA key and request, self-signed CA, server key and request, then the
    // signature that needs ca.pem and ca.key.
    const QList<QStringList> steps{
        newKey + QStringList{"-keyout", "ca.key", "-out", "ca.csr", "-subj", "/CN=Ombrix Test CA"},
        sign +
            QStringList{"-selfsign", "-keyfile", "ca.key", "-in", "ca.csr", "-out", "ca.pem",
                        "-extensions", "ca_ext"} +
            validity,
        newKey +
            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        sign +
            QStringList{"-cert", "ca.pem", "-keyfile", "ca.key", "-in", "server.csr", "-out",
                        "server.pem", "-extensions", "server_ext"} +
            validity,
    };
    for (const auto& step : steps) {
        result.error = runOpenssl(dir, step);
        // The paths are filled in only after the last step, so a failed set carries its error and
        // no paths.
        if (!result.error.isEmpty())
            return result;
    }
    result.caCertPath = folder.absoluteFilePath("ca.pem");
    result.caKeyPath = folder.absoluteFilePath("ca.key");
    result.serverCertPath = folder.absoluteFilePath("server.pem");
    result.serverKeyPath = folder.absoluteFilePath("server.key");
    return result;
}

} // namespace ombrix::testsupport
