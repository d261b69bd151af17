#pragma once

#include "testcertificates.hpp"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QNetworkAccessManager;

namespace ombrix::testsupport {

struct LocalS3ServerOptions {
    QString accessKey = QStringLiteral("OMBRIXTESTKEY");
    QString secretKey = QStringLiteral("ombrix-test-secret");
    QStringList buckets{QStringLiteral("demo")};
    bool https = true;
    // SigV4 header signatures are verified; switch off to send rawRequest()s.
    bool checkSignatures = true;
    // A range of an empty object is answered as s3rver does, 206 "bytes 0-0/0" claiming a byte
    // it never sends, instead of S3's 416.
    bool emptyRangesAsPublished = false;
    // Empty: a temporary folder removed with the server.
    QString directory;
    // Not ok(): a fresh set made in a temporary folder.
    TestCertificates certificates;
    quint16 port = 0; // 0: a free port
};

// What the server answered; status 0 and error set when no answer came.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString error;

    bool ok() const { return error.isEmpty(); }
    QByteArray header(const QByteArray& name) const;
};

struct MultipartUploadInfo {
    QString bucket;
    QString key;
    QString uploadId;
    int parts = 0;
};

struct MultipartUploads {
    QList<MultipartUploadInfo> uploads;
    QString error;
};

struct LoggedRequest {
    QString method;
    QString path; // percent-encoded as sent
    QString query;
    int status = 0;
    QString range;           // the Range header, when one was sent
    int connection = 0;      // the same number for requests on one TCP connection
    bool tlsResumed = false; // the connection resumed a TLS session
    QString fault; // the fault the server played instead of answering ("hold", "reset", ...)
};

struct RequestLog {
    QList<LoggedRequest> requests;
    QString error;
};

// The local S3 server (tests/server/server.js) in a child process on 127.0.0.1.
// Every call that can fail returns its error text (empty on success); nothing throws.
// Use it from one thread: its HTTP calls share one connection pool.
class LocalS3Server {
public:
    LocalS3Server();
    ~LocalS3Server(); // stop()
    LocalS3Server(const LocalS3Server&) = delete;
    LocalS3Server& operator=(const LocalS3Server&) = delete;

    // Starts the server and waits (at most 30 s) until it listens.
    QString start(const LocalS3ServerOptions& options = {});
    // SIGTERM, then kill after 10 s; waits for the process to end. The data folder stays until
    // the object is destroyed, so start() may run again on it with the same options.
    void stop();
    // Abrupt end (SIGKILL), for tests of a server that vanishes mid-transfer.
    void kill();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    QString endpoint() const; // "https://localhost:<port>" (http with https = false)
    QString caCertPath() const { return m_options.certificates.caCertPath; }
    QString dataDir() const { return m_options.directory; }
    QString accessKey() const { return m_options.accessKey; }
    QString secretKey() const { return m_options.secretKey; }
    const LocalS3ServerOptions& options() const { return m_options; }
    // TLS settings that trust the server's CA, for a test's own QNetworkAccessManager.
    QSslConfiguration sslConfiguration() const;
    // What the server wrote on stderr so far (its errors; requests too with verbose logging).
    QString log();

    // The next count S3 requests (only those of method, and with the query parameter param, if
    // given) answer status with an S3 XML error body (code, or the usual one for the status).
    // Status 200 sends the error document with a success status.
    QString injectFaults(int status, int count = 1, const QString& method = {},
                         const QString& code = {}, const QString& param = {});
    // The next count matching S3 requests have their connection reset: at once, or with
    // afterEffect once the server has carried the request out, in place of its answer.
    QString injectConnectionResets(int count = 1, const QString& method = {},
                                   const QString& param = {}, bool afterEffect = false);
    // The next count GETs whose Range header begins with rangePrefix (every GET when empty) fail:
    // with status and an S3 error document, or, with status 0, carried out with their answer cut
    // off once cutAfter bytes of its body are out.
    QString injectRangeFaults(const QString& rangePrefix, int count, int status,
                              qint64 cutAfter = 0);
    // The next count requests of method to path (percent-encoded as sent) are logged with the
    // fault "held" and kept unanswered, their bodies unread, until releaseHeld() carries them out.
    QString holdUntilReleased(const QString& method, const QString& path, int count = 1);
    QString releaseHeld();
    // Entity tags of objects answered from now on: "kms" or "customer" (a random tag with the
    // header of that encryption), "multipart" (random, "-3"), "opaque" (not hex); empty: the MD5.
    QString setEtagMode(const QString& mode);
    QString clearFaults();
    // Caps each connection opened from now on to bytesPerSecond each way; 0 lifts the cap.
    QString setThrottle(qint64 bytesPerSecond);
    MultipartUploads multipartUploadsInProgress();
    RequestLog requests();
    // Whether a request of `method` whose path ends in `pathEnd` has come (an upload's body
    // then goes), by the request log.
    bool hasRequest(const QString& method, const QString& pathEnd);
    QString clearRequests();

    // An S3 request with a well-formed Authorization header carrying the server's access key and
    // a dummy signature, and x-amz-date = now unless given in headers. The server accepts it only
    // when started with checkSignatures = false. pathAndQuery is sent as is (percent-encoded).
    HttpReply rawRequest(const QByteArray& verb, const QString& pathAndQuery,
                         const QByteArray& body = {},
                         const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // Any request to the server (the control endpoints, for one), unsigned.
    HttpReply httpRequest(const QByteArray& verb, const QString& pathAndQuery,
                          const QByteArray& body = {},
                          const QList<QPair<QByteArray, QByteArray>>& headers = {},
                          int timeoutMs = 30000);

private:
    QString control(const QByteArray& verb, const QString& pathAndQuery);
    QJsonArray controlList(const QString& name, QString& error);

    LocalS3ServerOptions m_options;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QByteArray m_stderr;
    quint16 m_port = 0;
};

} // namespace ombrix::testsupport
