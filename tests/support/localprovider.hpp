#pragma once

#include "testcertificates.hpp"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace ombrix::testsupport {

// The demo provider's web side (tests/server/provider/provider.js) in a child
// process on 127.0.0.1, over HTTPS with certificates of its own.
class LocalProvider {
public:
    LocalProvider();
    ~LocalProvider(); // stop()
    LocalProvider(const LocalProvider&) = delete;
    LocalProvider& operator=(const LocalProvider&) = delete;

    // Starts it (certificates made when not given) and waits at most 30 s for
    // its port. Returns the error text, empty on success.
    QString start(TestCertificates certificates = {});
    void stop();

    quint16 port() const { return m_port; }
    // "https://localhost:<port>/", the site its replies are built on.
    QString site() const;
    QString caCertPath() const { return m_certificates.caCertPath; }

    // From now on the service path answers this (status, body, content type).
    QString setReply(int status, const QByteArray& body,
                     const QByteArray& contentType = "application/json");
    // From now on the service path accepts and never answers (until reset).
    QString stallService();
    // From now on the service path answers without end: one byte every
    // `everyMs` ms, or (0) as many bytes as the client takes.
    QString neverEndingService(int everyMs);
    // Back to the normal reply; the request count starts again at 0; stalled requests are cut.
    QString reset();
    // How many requests reached the service path; -1 when it cannot be read.
    int serviceRequests();

private:
    QByteArray control(const QByteArray& verb, const QString& route, const QByteArray& body,
                       QString* error);

    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<QProcess> m_process;
    TestCertificates m_certificates;
    quint16 m_port = 0;
};

} // namespace ombrix::testsupport
