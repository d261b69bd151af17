#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>

// A small HTTP server on 127.0.0.1 whose answers a test writes byte for byte, for what a real S3
// server never does (lies about a length, answers two bytes a second, changes an object between
// two attempts). It lives on the test's thread: wait for a client with finishClientServing().
namespace ombrix::testsupport {

struct ScriptedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
};

struct ScriptedAnswer {
    QByteArray bytes;          // written as they are
    qint64 bytesPerSecond = 0; // 0: all at once; else dripped at this rate
    bool closeAfter = true;    // the connection is closed once the bytes are out
    bool silent = false;       // nothing is ever answered (the connection stays open)
    int delayMs = 0;           // the answer begins after this wait
};

// An HTTP/1.1 answer: status line, the headers given, Content-Length unless chunked (then the body
// goes as one chunk and the closing one), and the body.
QByteArray httpAnswer(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                      const QByteArray& body, bool chunked = false);
// An S3 error document with its status.
QByteArray s3Error(int status, const QByteArray& code, const QByteArray& message);

class ScriptedServer : public QObject {
    Q_OBJECT

public:
    using Script = std::function<ScriptedAnswer(const ScriptedRequest&, int index)>;

    // Listens on 127.0.0.1 (a free port); each request is answered with script(request, its index
    // from 0). Empty on success, else what went wrong.
    QString start(Script script);
    void stop();
    quint16 port() const { return m_server.serverPort(); }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    const QList<ScriptedRequest>& requests() const { return m_requests; }
    // Answers each request as soon as its head is in, and reads nothing more of that connection:
    // a client sending a body finds its sending stalled with the answer waiting.
    void setAnswerOnHead(bool on) { m_answerOnHead = on; }

private:
    void serve(class QTcpSocket* socket);

    QTcpServer m_server;
    Script m_script;
    QList<ScriptedRequest> m_requests;
    bool m_answerOnHead = false;
};

} // namespace ombrix::testsupport
