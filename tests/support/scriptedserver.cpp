/*
 * Accepts connections on a loopback port, cuts what arrives into HTTP requests and writes back the
 * bytes a callback chooses. start() stores the callback, and serve() gives each connection a
 * buffer and a handler that runs when data arrives. The handler records the request in m_requests,
 * asks the callback, and writes at once or from a timer. All of this needs the event loop of the
 * object's thread, so nothing is answered while that thread blocks. httpAnswer() and s3Error()
 * build bytes for the callback to return.
 */
#include "scriptedserver.hpp"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace ombrix::testsupport {

QByteArray ScriptedRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QByteArray httpAnswer(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                      const QByteArray& body, bool chunked) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const auto& h : headers)
        out += h.first + ": " + h.second + "\r\n";
    if (chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // An empty body gets no chunk of its own, since a chunk of size 0 ends the body. Sizes are
        // in hex: 26 bytes are announced as 1a.
        if (!body.isEmpty())
            out += QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
        return out + "0\r\n\r\n";
    }
    return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray s3Error(int status, const QByteArray& code, const QByteArray& message) {
    return httpAnswer(status, {{"Content-Type", "application/xml"}},
                      "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>" + message +
                          "</Message></Error>");
}

QString ScriptedServer::start(Script script) {
    m_script = std::move(script);
    m_requests.clear();
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return m_server.errorString();
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection())
            serve(s);
    });
    return {};
}

void ScriptedServer::stop() {
    m_server.close();
    // Closing the server only ends the listening. The open connections are found here because
    // serve() made them children of this object.
    for (QTcpSocket* s : findChildren<QTcpSocket*>())
        s->abort();
}

void ScriptedServer::serve(QTcpSocket* socket) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    // Once 64 KiB wait unread, Qt stops reading and the client's sending stalls. The cap is set as
    // the connection arrives, so call setAnswerOnHead() before the client connects.
    if (m_answerOnHead)
        socket->setReadBufferSize(64 * 1024);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        if (m_answerOnHead && buffer->contains("\r\n\r\n"))
            return; // answered; the rest of the body stays unread
        *buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            ScriptedRequest req;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.append(
                        {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            const qint64 length = m_answerOnHead ? 0 : req.header("content-length").toLongLong();
            // A head of 50 bytes, its 4-byte end mark and a body of 10 need 64 bytes. Until they
            // are in, the buffer is kept and parsed afresh on the next read.
            if (buffer->size() < end + 4 + length)
                return;
            req.body = buffer->mid(end + 4, length);
            // In answer-on-head mode the head stays in the buffer, as the mark that this
            // connection has been answered.
            if (!m_answerOnHead)
                buffer->remove(0, end + 4 + length);
            m_requests.append(req);
            const ScriptedAnswer answer = m_script(req, int(m_requests.size() - 1));
            if (answer.silent)
                return;
            if (answer.bytesPerSecond <= 0 && answer.delayMs <= 0) {
                socket->write(answer.bytes);
                if (answer.closeAfter)
                    socket->disconnectFromHost();
                if (m_answerOnHead)
                    return;
                continue;
            }
            // Later or dripped: a share every 100 ms (all of it without a rate) until it is out.
            auto left = std::make_shared<QByteArray>(answer.bytes);
            // As a child of the socket the timer goes with it, so a client that leaves ends the
            // drip.
            auto* timer = new QTimer(socket);
            // A rate of 1000 makes 100 bytes a tick. The share is at least 1, as a share of 0
            // would never empty the answer.
            const qint64 share = answer.bytesPerSecond > 0
                                     ? std::max<qint64>(1, answer.bytesPerSecond / 10)
                                     : std::max<qint64>(1, left->size());
            connect(timer, &QTimer::timeout, socket, [socket, left, share, answer, timer] {
                timer->setInterval(100);
                socket->write(left->left(share));
                left->remove(0, share);
                if (left->isEmpty()) {
                    timer->stop();
                    if (answer.closeAfter)
                        socket->disconnectFromHost();
                }
            });
            // With delayMs 3000 the first share leaves after 3 s and the next ones every 100 ms.
            timer->start(std::max(answer.delayMs, 100));
            return;
        }
    });
}

} // namespace ombrix::testsupport
