#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>

namespace ombrix {

// HTTPS requests to the provider's web service. Each call is one exchange with
// a new client: no cookies carried over, TLS 1.2 or newer with the server's
// certificate verified against the system's authorities plus `extraAuthorities`.
// A request ends with an error when it sends nothing for `timeout`, when its
// whole answer has not arrived within `deadline`, when the answer grows beyond
// its size limit, or when `cancelled` turns true. Requests go through the
// system's proxies (http_proxy, https_proxy, no_proxy), as the storage
// client's do. The calling thread waits for the answer without running its own
// events: call it off the window thread.
class WebClient {
public:
    explicit WebClient(QList<QSslCertificate> extraAuthorities = {});

    // The authorities found in a folder (PEM or DER files, e.g. the program
    // folder's certs/).
    static QList<QSslCertificate> authoritiesIn(const QString& folder);

    // The body of a successful (2xx) answer, decoded as UTF-8; redirects are not
    // followed. Throws ombrix::Error otherwise: "HTTP/1.1 500 Internal Server
    // Error" for an error status, else a text naming the service and the reason
    // ("The provider's web service at https://host/ could not be reached: ...").
    QString getText(const QUrl& url) const;

    // Downloads the picture at `url` into `targetFile` through a temporary file in
    // the same folder, renamed over the target only when the whole body has
    // arrived with a 2xx status and decodes as an image. Only https addresses
    // are fetched; redirects are followed, never from https to http.
    // Returns false (and leaves any old target untouched) on every failure.
    bool downloadToFile(const QUrl& url, const QString& targetFile) const;

    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds deadline{20000};
    qint64 maxTextBytes = 1 << 20;     // the service's answer
    qint64 maxPictureBytes = 10 << 20; // one picture
    // Checked while a request waits; true ends it at once (the window closing).
    const std::atomic<bool>* cancelled = nullptr;

private:
    QList<QSslCertificate> m_extraAuthorities;
};

} // namespace ombrix
