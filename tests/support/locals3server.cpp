/*
 * Runs a Node S3 server script in a child process and talks to it with blocking HTTP requests.
 * start() completes m_options (data folder, certificates), turns them into a command line and
 * stores the reported port; endpoint() and httpRequest() work from those two. control() and
 * controlList() wrap httpRequest() for the paths under /_ombrix/, and the fault, throttle and log
 * methods only build their queries or decode their JSON. stop() and kill() leave the options and
 * the temporary folder in place, so that a later start() can go on with the same data.
 */
#include "locals3server.hpp"

#include "nodeserver.hpp"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

namespace ombrix::testsupport {
namespace {

constexpr int startTimeoutMs = 30000;

QString serverScript() {
    return QStringLiteral(OMBRIX_TEST_SERVER_SCRIPT);
}

} // namespace

// Names compare without regard to case. The first match wins when a header is repeated, and an
// absent header looks the same as an empty one.
QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LocalS3Server::LocalS3Server() = default;

LocalS3Server::~LocalS3Server() {
    stop();
}

QString LocalS3Server::start(const LocalS3ServerOptions& options) {
    if (isRunning())
        return QStringLiteral("the server is already running");
    const QString script = serverScript();
    const QString modules = QFileInfo(script).absolutePath() + "/node_modules/s3rver";
    // Checked up front so that a missing npm install is reported with its remedy instead of as a
    // script that failed to start.
    if (!QFileInfo::exists(modules))
        return QStringLiteral("%1 is missing: run npm ci in %2")
            .arg(modules, QFileInfo(script).absolutePath());

    // A copy, since the steps below fill in what the caller left out; dataDir(), caCertPath() and
    // options() then report the values really in use.
    m_options = options;
    if (m_options.directory.isEmpty() || (m_options.https && !m_options.certificates.ok())) {
        // Kept from one start() to the next, so a restart without a directory finds its objects
        // again in the same "data" folder.
        if (!m_tempDir)
            m_tempDir = std::make_unique<QTemporaryDir>();
        if (!m_tempDir->isValid())
            return QStringLiteral("cannot create a temporary folder: %1")
                .arg(m_tempDir->errorString());
    }
    if (m_options.directory.isEmpty())
        m_options.directory = m_tempDir->filePath(QStringLiteral("data"));
    // Each start() without certificates makes a new set, CA included. An sslConfiguration() taken
    // before such a restart still holds the earlier CA; passing options() back to start() keeps
    // the set.
    if (m_options.https && !m_options.certificates.ok()) {
        m_options.certificates = makeTestCertificates(m_tempDir->filePath(QStringLiteral("certs")));
        if (!m_options.certificates.ok())
            return m_options.certificates.error;
    }

    // The script comes first, as startNodeServer() expects. Port 0 lets the system choose, and the
    // port really used comes back in m_port.
    QStringList arguments{script,
                          "--directory",
                          m_options.directory,
                          "--access-key",
                          m_options.accessKey,
                          "--secret-key",
                          m_options.secretKey,
                          "--port",
                          QString::number(m_options.port)};
    for (const auto& bucket : m_options.buckets)
        arguments << "--bucket" << bucket;
    if (m_options.https)
        arguments << "--cert" << m_options.certificates.serverCertPath << "--key"
                  << m_options.certificates.serverKeyPath;
    else
        arguments << "--http";
    if (!m_options.checkSignatures)
        arguments << "--no-signature-check";
    if (options.emptyRangesAsPublished)
        arguments << "--empty-ranges-as-published";

    m_manager.reset(); // no kept-alive connection to an earlier run
    // The new QProcess and the cleared buffer make log() cover this run alone.
    m_process = std::make_unique<QProcess>();
    m_stderr.clear();
    return startNodeServer(*m_process, arguments, QStringLiteral("S3 server"), startTimeoutMs,
                           m_port);
}

// m_process is kept after the child has ended, so log() can still collect its last output.
void LocalS3Server::stop() {
    if (!isRunning())
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(10000))
        kill();
}

void LocalS3Server::kill() {
    if (!isRunning())
        return;
    m_process->kill();
    // Waiting lets QProcess notice the end; until then isRunning() stays true and start() refuses
    // to run.
    m_process->waitForFinished(10000);
}

bool LocalS3Server::isRunning() const {
    // A process that is still starting counts as running.
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString LocalS3Server::endpoint() const {
    return QStringLiteral("%1://localhost:%2")
        .arg(m_options.https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString LocalS3Server::log() {
    // Reading empties the buffer of QProcess, so the pieces are gathered in m_stderr and each call
    // returns the whole text so far.
    if (m_process)
        m_stderr += m_process->readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

QSslConfiguration LocalS3Server::sslConfiguration() const {
    auto configuration = QSslConfiguration::defaultConfiguration();
    if (m_options.https) {
        // The test CA joins the default authorities instead of replacing them. Without https the
        // default configuration is returned unchanged.
        auto authorities = configuration.caCertificates();
        authorities += QSslCertificate::fromPath(caCertPath());
        configuration.setCaCertificates(authorities);
    }
    return configuration;
}

// Blocks in a local event loop until the reply ends or time runs out. Once a status has come the
// result is ok(), even for 404 or 503, so callers check `status` as well as `error`.
HttpReply LocalS3Server::httpRequest(const QByteArray& verb, const QString& pathAndQuery,
                                     const QByteArray& body,
                                     const QList<QPair<QByteArray, QByteArray>>& headers,
                                     int timeoutMs) {
    HttpReply result;
    // The text is taken as already percent-encoded, and strict mode refuses malformed input
    // instead of repairing it.
    const QUrl url = QUrl::fromEncoded((endpoint() + pathAndQuery).toUtf8(), QUrl::StrictMode);
    if (!url.isValid()) {
        result.error = QStringLiteral("invalid URL: %1").arg(url.errorString());
        return result;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    // Keeps the exchange on HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect reaches the caller as its 3xx answer instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // This limit runs out when no data moves for timeoutMs, whereas the timer below caps the whole
    // exchange: with 30000, a transfer that keeps moving is cut after 31000 ms.
    request.setTransferTimeout(timeoutMs);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    if (!m_manager)
        m_manager = std::make_unique<QNetworkAccessManager>();
    // head() tells Qt that no body will follow the headers; `body` is not sent in that case.
    QNetworkReply* reply = verb == "HEAD" ? m_manager->head(request)
                                          : m_manager->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    // If the reply has already finished, its signal is past and the loop would sit until the timer
    // fires.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // Status 0 means that no status line came, for instance on a refused connection or a failed
    // TLS handshake. Only then is Qt's error text taken, and a timeout text set above is kept.
    if (result.status == 0 && result.error.isEmpty())
        result.error = reply->errorString();
    delete reply;
    return result;
}

HttpReply LocalS3Server::rawRequest(const QByteArray& verb, const QString& pathAndQuery,
                                    const QByteArray& body,
                                    const QList<QPair<QByteArray, QByteArray>>& headers) {
    auto all = headers;
    const auto has = [&](const QByteArray& name) {
        return std::any_of(all.begin(), all.end(), [&](const auto& header) {
            return header.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    if (!has("x-amz-date"))
        all.append({QByteArray("x-amz-date"),
                    QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'").toLatin1()});
    // The credential scope needs the day of x-amz-date, whether given by the caller or added
    // above: 20300102T030405Z gives 20300102.
    const QByteArray date = [&] {
        for (const auto& [name, value] : all) {
            if (name.compare("x-amz-date", Qt::CaseInsensitive) == 0)
                return value.left(8);
        }
        return QByteArray();
    }();
    // These two are appended without a look at `headers`. httpRequest() sets headers in list order
    // and setRawHeader() replaces an earlier value, so they win over the caller's own.
    all.append({QByteArray("x-amz-content-sha256"), QByteArray("UNSIGNED-PAYLOAD")});
    all.append({QByteArray("Authorization"),
                "AWS4-HMAC-SHA256 Credential=" + m_options.accessKey.toUtf8() + "/" + date +
                    "/us-east-1/s3/aws4_request, "
                    "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                    "Signature=" +
                    QByteArray(64, '0')});
    return httpRequest(verb, pathAndQuery, body, all);
}

// Only status 200 counts as success; for another status the error text carries the verb, the path,
// the status and the server's body.
QString LocalS3Server::control(const QByteArray& verb, const QString& pathAndQuery) {
    const HttpReply reply = httpRequest(verb, "/_ombrix/" + pathAndQuery);
    if (!reply.ok())
        return reply.error;
    if (reply.status != 200)
        return QStringLiteral("%1 %2: %3 %4")
            .arg(QString::fromLatin1(verb), pathAndQuery)
            .arg(reply.status)
            .arg(QString::fromUtf8(reply.body));
    return {};
}

namespace {

// Each part begins with "&", so the result must follow a query that already has a parameter.
// ("PUT", "partNumber") gives "&method=PUT&param=partNumber"; empty arguments add nothing and so
// leave the fault unfiltered.
QString faultFilter(const QString& method, const QString& param) {
    QString query;
    if (!method.isEmpty())
        query += "&method=" + method;
    if (!param.isEmpty())
        query += "&param=" + QString::fromLatin1(QUrl::toPercentEncoding(param));
    return query;
}

} // namespace

QString LocalS3Server::injectFaults(int status, int count, const QString& method,
                                    const QString& code, const QString& param) {
    // (503, 2, "PUT") posts faults?status=503&count=2&method=PUT. The filter is joined on after
    // arg() has run, so percent signs in it are not taken for placeholders.
    QString query = QStringLiteral("faults?status=%1&count=%2").arg(status).arg(count) +
                    faultFilter(method, param);
    if (!code.isEmpty())
        query += "&code=" + QString::fromLatin1(QUrl::toPercentEncoding(code));
    return control("POST", query);
}

QString LocalS3Server::injectConnectionResets(int count, const QString& method,
                                              const QString& param, bool afterEffect) {
    QString query =
        QStringLiteral("faults?reset=1&count=%1").arg(count) + faultFilter(method, param);
    if (afterEffect)
        query += "&after=1";
    return control("POST", query);
}

QString LocalS3Server::injectRangeFaults(const QString& rangePrefix, int count, int status,
                                         qint64 cutAfter) {
    // A non-zero status wins and cutAfter is then ignored. ("bytes=0-", 1, 0, 100) posts
    // faults?count=1&method=GET&cutAfter=100&range=bytes%3D0-.
    QString query = QStringLiteral("faults?count=%1&method=GET").arg(count) +
                    (status ? QStringLiteral("&status=%1").arg(status)
                            : QStringLiteral("&cutAfter=%1").arg(cutAfter));
    if (!rangePrefix.isEmpty())
        query += "&range=" + QString::fromLatin1(QUrl::toPercentEncoding(rangePrefix));
    return control("POST", query);
}

QString LocalS3Server::holdUntilReleased(const QString& method, const QString& path, int count) {
    // The path is encoded once more for the query: /demo/a%20b becomes %2Fdemo%2Fa%2520b, and one
    // decoding gives back the form sent on the wire. Method and path go into a single arg() call,
    // which does not search the inserted text for placeholders.
    return control("POST", QStringLiteral("faults?hold=1&release=1&count=%1&method=%2&path=%3")
                               .arg(count)
                               .arg(method, QString::fromLatin1(QUrl::toPercentEncoding(path))));
}

QString LocalS3Server::releaseHeld() {
    return control("POST", QStringLiteral("release"));
}

QString LocalS3Server::setEtagMode(const QString& mode) {
    return control("POST", "etag?mode=" + mode);
}

QString LocalS3Server::clearFaults() {
    return control("DELETE", QStringLiteral("faults"));
}

QString LocalS3Server::setThrottle(qint64 bytesPerSecond) {
    return control("POST", QStringLiteral("throttle?bytesPerSecond=%1").arg(bytesPerSecond));
}

// `name` is both the endpoint and the key of the array in its answer. `error` is written only on
// failure; a 200 answer without that array gives an empty list and no error.
QJsonArray LocalS3Server::controlList(const QString& name, QString& error) {
    const HttpReply reply = httpRequest("GET", "/_ombrix/" + name);
    if (!reply.ok() || reply.status != 200) {
        error = reply.ok() ? QString::fromUtf8(reply.body) : reply.error;
        return {};
    }
    return QJsonDocument::fromJson(reply.body)[name].toArray();
}

MultipartUploads LocalS3Server::multipartUploadsInProgress() {
    MultipartUploads result;
    for (const auto& value : controlList(QStringLiteral("uploads"), result.error)) {
        const auto upload = value.toObject();
        // Filled by position, so the order must follow the fields of MultipartUploadInfo.
        result.uploads.append({upload["bucket"].toString(), upload["key"].toString(),
                               upload["uploadId"].toString(), upload["parts"].toInt()});
    }
    return result;
}

// Fetches the whole log on each call. A failed fetch yields an empty list and so reads as false;
// use requests() where the error matters.
bool LocalS3Server::hasRequest(const QString& method, const QString& pathEnd) {
    for (const LoggedRequest& r : requests().requests)
        if (r.method == method && r.path.endsWith(pathEnd))
            return true;
    return false;
}

RequestLog LocalS3Server::requests() {
    RequestLog result;
    for (const auto& value : controlList(QStringLiteral("requests"), result.error)) {
        const auto request = value.toObject();
        // By position again, in the field order of LoggedRequest. Members missing from the JSON
        // become empty strings, 0 or false.
        result.requests.append({request["method"].toString(), request["path"].toString(),
                                request["query"].toString(), request["status"].toInt(),
                                request["range"].toString(), request["connection"].toInt(),
                                request["tlsResumed"].toBool(), request["fault"].toString()});
    }
    return result;
}

QString LocalS3Server::clearRequests() {
    return control("DELETE", QStringLiteral("requests"));
}

} // namespace ombrix::testsupport
