/*
 * Runs a Node provider script in a child process and steers it over HTTPS. start() settles the
 * certificates, launches the script on a free port and stores that port in m_port; site() and
 * control() build on it, so they need a successful start() first. The calls that change or read
 * the service each send one blocking request through control() and hand on its error text or its
 * answer.
 */
#include "localprovider.hpp"

#include "nodeserver.hpp"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace ombrix::testsupport {

LocalProvider::LocalProvider() = default;

LocalProvider::~LocalProvider() {
    stop();
}

QString LocalProvider::start(TestCertificates certificates) {
    // Ends an earlier child before the new QTemporaryDir replaces the folder its certificates may
    // lie in.
    stop();
    m_tempDir = std::make_unique<QTemporaryDir>();
    m_certificates =
        certificates.ok() ? certificates : makeTestCertificates(m_tempDir->filePath("certs"));
    if (!m_certificates.ok())
        return m_certificates.error;

    m_process = std::make_unique<QProcess>();
    return startNodeServer(*m_process,
                           {QStringLiteral(OMBRIX_TEST_PROVIDER_SCRIPT), "--cert",
                            m_certificates.serverCertPath, "--key", m_certificates.serverKeyPath,
                            "--port", "0"},
                           QStringLiteral("provider"), 30000, m_port);
}

void LocalProvider::stop() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // Each wait is capped at 10 s, so stop() blocks for 20 s at worst.
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    m_process.reset();
    m_port = 0;
}

QString LocalProvider::site() const {
    return QStringLiteral("https://localhost:%1/").arg(m_port);
}

// Sends one request and waits for it in a local event loop. `*error` is written only on failure,
// so callers pass in an empty string and test it afterwards; HTTP error statuses count as failures
// too.
QByteArray LocalProvider::control(const QByteArray& verb, const QString& route,
                                  const QByteArray& body, QString* error) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(site() + QStringLiteral("_ombrix/") + route));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added to the default authorities, because the server certificate is signed by the test CA.
    tls.addCaCertificates(QSslCertificate::fromPath(m_certificates.caCertPath));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as context object, the timer dies with it when the answer comes first.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    QByteArray answer;
    if (!reply->isFinished())
        *error = QStringLiteral("no answer from the provider");
    else if (reply->error() != QNetworkReply::NoError)
        *error = reply->errorString();
    else
        answer = reply->readAll();
    delete reply;
    return answer;
}

QString LocalProvider::setReply(int status, const QByteArray& body, const QByteArray& contentType) {
    QString error;
    // The body travels as a JSON string, so it has to be valid UTF-8 to arrive unchanged.
    const QJsonObject wanted{{"status", status},
                             {"body", QString::fromUtf8(body)},
                             {"contentType", QString::fromUtf8(contentType)}};
    control("POST", "reply", QJsonDocument(wanted).toJson(QJsonDocument::Compact), &error);
    return error;
}

QString LocalProvider::stallService() {
    QString error;
    control("POST", "reply", R"({"stall":true})", &error);
    return error;
}

QString LocalProvider::neverEndingService(int everyMs) {
    QString error;
    // 50 sends {"trickle":50}; 0 sends {"endless":true}.
    control("POST", "reply",
            everyMs ? QByteArray(R"({"trickle":)") + QByteArray::number(everyMs) + '}'
                    : QByteArray(R"({"endless":true})"),
            &error);
    return error;
}

QString LocalProvider::reset() {
    QString error;
    control("POST", "reset", {}, &error);
    return error;
}

int LocalProvider::serviceRequests() {
    QString error;
    const QByteArray answer = control("GET", "requests", {}, &error);
    if (!error.isEmpty())
        return -1;
    // A missing or non-integer "service" gives -1 as well, so 0 is a real count.
    return QJsonDocument::fromJson(answer).object().value("service").toInt(-1);
}

} // namespace ombrix::testsupport
