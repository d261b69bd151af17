#include "core/webservice/webclient.h"

#include "core/base/error.h"
#include "core/base/shownname.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

namespace ombrix {

namespace {

struct Outcome {
    bool ok = false;
    bool unreachable = false;     // no HTTP answer at all
    std::optional<Error> failure; // why it did not succeed, in the catalog's words where it can be
    QByteArray body;
};

QNetworkRequest requestFor(const QUrl& url, const QList<QSslCertificate>& extra,
                           std::chrono::milliseconds timeout, bool followRedirects) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // These authorities join the system's own and don't replace them.
    if (!extra.isEmpty())
        tls.addCaCertificates(extra);
    request.setSslConfiguration(tls);
    // When followed, a redirect may not lead from https to plain http. When not, the 3xx answer
    // itself comes back and counts as an error in fetch().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                         : QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // This limit concerns a transfer that stands still. An answer that trickles in steadily never
    // meets it, which is why fetch() keeps a separate deadline.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

struct Limits {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds deadline;
    qint64 maxBytes;
    const std::atomic<bool>* cancelled;
};

// Keeps fractions: 1500 ms reads "1.5", 2000 ms reads "2".
QString seconds(std::chrono::milliseconds span) {
    return QString::number(std::chrono::duration<double>(span).count());
}

// The system's proxies for each request: on Linux the http_proxy, https_proxy
// and no_proxy variables, as the storage client honours them.
class SystemProxies final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

// The outcome of a reply that has finished, or was stopped here for `stopped`.
void judge(QNetworkReply& reply, const std::optional<Error>& stopped, const Limits& limits,
           Outcome& outcome) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (stopped) {
        outcome.failure = stopped;
        outcome.unreachable = true;
        outcome.body.clear();
    } else if (status != 0 && (status < 200 || status > 299)) {
        // The reason phrase is the server's: its hidden characters are shown, so
        // that it cannot turn the message around it.
        outcome.failure =
            Error(Msg::WebServiceStatus,
                  QStringLiteral("%1 %2").arg(status).arg(shownName(reason)).trimmed(),
                  Error::Subject::Value);
    } else if (reply.error() == QNetworkReply::OperationCanceledError) {
        // The transfer timeout cancels the request.
        outcome.failure = Error(Msg::WebNoAnswer, seconds(limits.idle), Error::Subject::Value);
        outcome.unreachable = true;
    } else if (reply.error() != QNetworkReply::NoError) {
        // Qt's own words, in the language of the translation installed for it.
        outcome.failure = Error(reply.errorString());
        outcome.unreachable = true;
    } else {
        outcome.ok = true;
    }
}

// One GET, carried by the reply's signals on a thread of its own, whose event
// loop ends with the reply; the caller waits for that thread without processing
// events. The body is collected in memory, up to the limit.
Outcome fetch(const QUrl& url, const QList<QSslCertificate>& extra, const Limits& limits,
              bool followRedirects) {
    Outcome outcome;
    QThread worker;
    QObject anchor; // the request's objects live on the worker's thread, under it
    anchor.moveToThread(&worker);
    QObject::connect(&worker, &QThread::started, &anchor, [&] {
        auto* manager = new QNetworkAccessManager(&anchor);
        manager->setProxyFactory(new SystemProxies);
        QNetworkReply* reply = manager->get(
            requestFor(url, extra, std::min(limits.idle, limits.deadline), followRedirects));
        // Why it was ended here; empty when it was not.
        auto stopped = std::make_shared<std::optional<Error>>();
        const auto stop = [reply, stopped](Msg why, const QString& figure) {
            if (!*stopped)
                *stopped = Error(why, figure, Error::Subject::Value);
            reply->abort();
        };
        // Takes what has arrived, unless it would pass the limit: then the request ends.
        const auto take = [reply, stop, &outcome, &limits] {
            if (outcome.body.size() + reply->bytesAvailable() > limits.maxBytes)
                return stop(Msg::WebAnswerTooLarge, QString::number(limits.maxBytes));
            outcome.body += reply->readAll();
        };
        QObject::connect(reply, &QNetworkReply::readyRead, manager, take);
        auto* deadline = new QTimer(manager);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, manager, [stop, &limits] {
            stop(Msg::WebAnswerUnfinished, seconds(limits.deadline));
        });
        deadline->start(limits.deadline);
        auto* watch = new QTimer(manager);
        QObject::connect(watch, &QTimer::timeout, manager, [stop, &limits] {
            if (limits.cancelled && limits.cancelled->load())
                stop(Msg::WebRequestCancelled, {});
        });
        watch->start(50);
        QObject::connect(reply, &QNetworkReply::finished, manager,
                         [reply, manager, stopped, take, &limits, &outcome, &worker] {
                             if (!*stopped && reply->isOpen())
                                 take();
                             judge(*reply, *stopped, limits, outcome);
                             // Gone before the thread ends, with the reply and the timers.
                             manager->deleteLater();
                             worker.quit();
                         });
    });
    worker.start();
    worker.wait();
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
        // A file may hold several PEM certificates; one that yields none is tried as DER, and one
        // that is neither adds nothing.
        if (certs.isEmpty())
            certs = QSslCertificate::fromPath(path, QSsl::Der);
        found += certs;
    }
    return found;
}

QString WebClient::getText(const QUrl& url) const {
    const Outcome outcome =
        fetch(url, m_extraAuthorities, {timeout, deadline, maxTextBytes, cancelled}, false);
    if (outcome.unreachable)
        throw Error(
            Msg::WebServiceUnreachable,
            url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString() +
                u'/',
            Error::Subject::Path, *outcome.failure);
    if (!outcome.ok)
        throw *outcome.failure;
    return QString::fromUtf8(outcome.body);
}

bool WebClient::downloadToFile(const QUrl& url, const QString& targetFile) const {
    // Pictures come over https only, as the pages do: a picture over plain http
    // could be replaced on the way.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    const Outcome outcome =
        fetch(url, m_extraAuthorities, {timeout, deadline, maxPictureBytes, cancelled}, true);
    // An error page answered with a 2xx status must not replace a picture.
    if (!outcome.ok || QImage::fromData(outcome.body).isNull())
        return false;
    try {
        replaceFileContent(targetFile, outcome.body);
    } catch (const Error&) {
        return false;
    }
    return true;
}

} // namespace ombrix
