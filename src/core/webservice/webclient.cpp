#include "core/webservice/webclient.h"

#include "core/base/error.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QThread>
#include <functional>

namespace ombrix {

namespace {

struct Outcome {
    bool ok = false;
    QString error;
    QByteArray body;
};

QNetworkRequest requestFor(const QUrl& url, const QList<QSslCertificate>& extra) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extra.isEmpty())
        tls.addCaCertificates(extra);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// One GET on a thread of its own with its own event loop; the caller waits
// for the thread without processing events. `onData` receives the body as it
// arrives (it runs on that thread); when absent the body is collected.
Outcome fetch(const QUrl& url, const QList<QSslCertificate>& extra,
              const std::function<bool(const QByteArray&)>& onData = {}) {
    Outcome outcome;
    QThread* worker = QThread::create([&] {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(requestFor(url, extra));
        QEventLoop loop;
        bool written = true;
        QObject::connect(reply, &QNetworkReply::readyRead, [&] {
            const QByteArray chunk = reply->readAll();
            if (onData)
                written = written && onData(chunk);
            else
                outcome.body += chunk;
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const QByteArray rest = reply->readAll();
        if (onData)
            written = written && (rest.isEmpty() || onData(rest));
        else
            outcome.body += rest;

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (status != 0 && (status < 200 || status > 299))
            outcome.error = QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(reason).trimmed();
        else if (reply->error() != QNetworkReply::NoError)
            outcome.error = reply->errorString();
        else if (!written)
            outcome.error = QStringLiteral("Unable to write the downloaded data");
        else
            outcome.ok = true;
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
    const Outcome outcome = fetch(url, m_extraAuthorities);
    if (!outcome.ok)
        throw Error(outcome.error);
    return QString::fromUtf8(outcome.body);
}

bool WebClient::downloadToFile(const QUrl& url, const QString& targetFile) const {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    QSaveFile file(targetFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const Outcome outcome = fetch(url, m_extraAuthorities, [&](const QByteArray& chunk) {
        return file.write(chunk) == chunk.size();
    });
    if (!outcome.ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace ombrix
