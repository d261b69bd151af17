#include "core/webservice/webclient.h"

#include "core/base/error.h"

#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QThread>

namespace ombrix {

namespace {

struct Outcome {
    bool ok = false;
    bool unreachable = false; // no HTTP answer at all
    QString error;
    QByteArray body;
};

QNetworkRequest requestFor(const QUrl& url, const QList<QSslCertificate>& extra,
                           std::chrono::milliseconds timeout, bool followRedirects) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extra.isEmpty())
        tls.addCaCertificates(extra);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                         : QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// One GET on a thread of its own with its own event loop; the caller waits
// for the thread without processing events. Pictures and the service's reply
// are small: the body is collected in memory.
Outcome fetch(const QUrl& url, const QList<QSslCertificate>& extra,
              std::chrono::milliseconds timeout, bool followRedirects) {
    Outcome outcome;
    QThread* worker = QThread::create([&] {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(requestFor(url, extra, timeout, followRedirects));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::readyRead,
                         [&] { outcome.body += reply->readAll(); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        outcome.body += reply->readAll();

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (status != 0 && (status < 200 || status > 299)) {
            outcome.error = QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(reason).trimmed();
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
            // The transfer timeout cancels the request.
            outcome.error = QStringLiteral("no answer within %1 s")
                                .arg(std::chrono::duration<double>(timeout).count());
            outcome.unreachable = true;
        } else if (reply->error() != QNetworkReply::NoError) {
            outcome.error = reply->errorString();
            outcome.unreachable = true;
        } else {
            outcome.ok = true;
        }
        delete reply;
    });
    worker->start();
    worker->wait();
    delete worker;
    return outcome;
}

} // namespace

WebClient::WebClient(QList<QSslCertificate> extraAuthorities)
    : m_extraAuthorities(std::move(extraAuthorities)) {}

QList<QSslCertificate> WebClient::authoritiesIn(const QString& folder) {
    QList<QSslCertificate> found;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QString path = dir.filePath(name);
        QList<QSslCertificate> certs = QSslCertificate::fromPath(path, QSsl::Pem);
        if (certs.isEmpty())
            certs = QSslCertificate::fromPath(path, QSsl::Der);
        found += certs;
    }
    return found;
}

QString WebClient::getText(const QUrl& url) const {
    const Outcome outcome = fetch(url, m_extraAuthorities, timeout, false);
    if (outcome.unreachable)
        throw Error(QStringLiteral("The provider's web service at %1 could not be reached: %2")
                        .arg(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                          QUrl::RemoveUserInfo)
                                 .toString() + u'/',
                             outcome.error));
    if (!outcome.ok)
        throw Error(outcome.error);
    return QString::fromUtf8(outcome.body);
}

bool WebClient::downloadToFile(const QUrl& url, const QString& targetFile) const {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    const Outcome outcome = fetch(url, m_extraAuthorities, timeout, true);
    // An error page answered with a 2xx status must not replace a picture.
    if (!outcome.ok || QImage::fromData(outcome.body).isNull())
        return false;
    QSaveFile file(targetFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(outcome.body) != outcome.body.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace ombrix
