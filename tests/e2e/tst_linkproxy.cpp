// The link model of bench/ (linkproxy.js): bytes pass complete and in order both ways, the end
// of a stream follows its last byte, and each connection is held to its rate and delay.
#include "linkproxy.hpp"
#include "locals3server.hpp"
#include "testfiles.hpp"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ombrix::testsupport;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr int kWaitMs = 60000;

// Different data for every call, the same in every run.
QByteArray randomBytes(qint64 size) {
    static quint64 seed = 1;
    return seededBytes(size, seed++);
}

// The first position where two byte strings differ, for a readable failure.
QByteArray firstDifference(const QByteArray& got, const QByteArray& sent) {
    const qint64 common = std::min(got.size(), sent.size());
    qint64 at = 0;
    while (at < common && got[at] == sent[at])
        ++at;
    return QStringLiteral("received %1 of %2 bytes, first difference at %3")
        .arg(got.size())
        .arg(sent.size())
        .arg(at)
        .toUtf8();
}

// One end of a connection: everything it receives, and whether its peer has closed.
struct End {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    bool closed = false;
    bool echo = false; // sends back whatever arrives

    End() = default;
    End(End&&) = default;
    ~End() {
        if (socket)
            QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
    }

    void attach(QTcpSocket* s) {
        socket.reset(s);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
            const QByteArray data = socket->readAll();
            received += data;
            if (echo)
                socket->write(data);
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this] {
            if (socket->bytesAvailable() > 0)
                received += socket->readAll();
            closed = true;
        });
    }
};

// A target that accepts connections on 127.0.0.1, and the proxy in front of it.
class Link {
public:
    QString start(qint64 rate, int delayMs) {
        if (!m_target.listen(QHostAddress::LocalHost, 0))
            return m_target.errorString();
        return m_proxy.start(m_target.serverPort(), rate, delayMs);
    }

    // A client connected through the proxy, and the target's end of the same connection.
    bool connect(End& client, End& target) {
        client.attach(new QTcpSocket);
        client.socket->connectToHost(QHostAddress::LocalHost, m_proxy.port());
        QDeadlineTimer deadline(kWaitMs);
        while (!m_target.hasPendingConnections() && !deadline.hasExpired())
            m_target.waitForNewConnection(int(std::max<qint64>(1, deadline.remainingTime())));
        if (!m_target.hasPendingConnections())
            return false;
        QTcpSocket* accepted = m_target.nextPendingConnection();
        accepted->setParent(nullptr);
        target.attach(accepted);
        return QTest::qWaitFor(
            [&] { return client.socket->state() == QAbstractSocket::ConnectedState; }, kWaitMs);
    }

    QProcess& proxy() { return m_proxy.process(); }

private:
    QTcpServer m_target;
    LinkProxy m_proxy;
};

// Sends data from one end and waits (bounded) until the other has it all.
bool carry(End& from, End& to, const QByteArray& data) {
    const qint64 before = to.received.size();
    if (!data.isEmpty())
        from.socket->write(data);
    return QTest::qWaitFor([&] { return to.received.size() - before >= data.size() || to.closed; },
                           kWaitMs);
}

} // namespace

class TestLinkProxy : public QObject {
    Q_OBJECT

private slots:
    // Random data up, then down, then a last piece up followed at once by the client's close:
    // every byte arrives in order, and the close reaches the target only after the last byte,
    // although the proxy still held those bytes when the close came in.
    void bytesArriveCompleteAndInOrder_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("empty") << qint64(0) << 16 * MiB << 10;
        QTest::newRow("one byte") << qint64(1) << 16 * MiB << 10;
        QTest::newRow("64 KiB") << 64 * KiB << 16 * MiB << 10;
        QTest::newRow("3 MiB") << 3 * MiB << 16 * MiB << 10;
        QTest::newRow("3 MiB, neither rate nor delay") << 3 * MiB << qint64(0) << 0;
        QTest::newRow("3 MiB, delay only") << 3 * MiB << qint64(0) << 30;
    }
    void bytesArriveCompleteAndInOrder() {
        QFETCH(qint64, size);
        QFETCH(qint64, rate);
        QFETCH(int, delayMs);
        Link link;
        const QString error = link.start(rate, delayMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        End client, target;
        QVERIFY(link.connect(client, target));

        const QByteArray up = randomBytes(size);
        QVERIFY(carry(client, target, up));
        QVERIFY2(target.received == up, firstDifference(target.received, up).constData());

        const QByteArray down = randomBytes(size);
        QVERIFY(carry(target, client, down));
        QVERIFY2(client.received == down, firstDifference(client.received, down).constData());

        const QByteArray last = randomBytes(size);
        client.socket->write(last);
        client.socket->disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return target.closed; }, kWaitMs));
        const QByteArray all = up + last;
        QVERIFY2(target.received == all, firstDifference(target.received, all).constData());
    }

    // The target closing ends the client's stream too, after the bytes the target sent last.
    void serverCloseFollowsItsLastBytes() {
        Link link;
        const QString error = link.start(4 * MiB, 20);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        End client, target;
        QVERIFY(link.connect(client, target));
        const QByteArray last = randomBytes(512 * KiB);
        target.socket->write(last);
        target.socket->disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return client.closed; }, kWaitMs));
        QVERIFY2(client.received == last, firstDifference(client.received, last).constData());
    }

    // Each connection, each direction, is held to the rate; the delay holds every chunk.
    // Lower bounds only: a busy machine makes transfers slower, never faster.
    void rateAndDelayHold_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("upward");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("atLeastMs");
        // 2 MiB at 4 MiB/s: 500 ms; allowed 400.
        QTest::newRow("2 MiB up at 4 MiB/s") << 2 * MiB << 4 * MiB << 10 << true << 1 << 400;
        QTest::newRow("2 MiB down at 4 MiB/s") << 2 * MiB << 4 * MiB << 10 << false << 1 << 400;
        // Two connections at once: each keeps its own limit; neither gets the other's share.
        QTest::newRow("two connections, 2 MiB up each at 4 MiB/s")
            << 2 * MiB << 4 * MiB << 0 << true << 2 << 400;
        // One byte each way held 100 ms: 200 ms for the round trip.
        QTest::newRow("one byte there and back, 100 ms each way")
            << qint64(1) << qint64(0) << 100 << true << 1 << 200;
    }
    void rateAndDelayHold() {
        QFETCH(qint64, size);
        QFETCH(qint64, rate);
        QFETCH(int, delayMs);
        QFETCH(bool, upward);
        QFETCH(int, connections);
        QFETCH(int, atLeastMs);
        Link link;
        const QString error = link.start(rate, delayMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const auto count = static_cast<size_t>(connections);
        std::vector<End> clients(count), targets(count);
        for (int i = 0; i < connections; ++i)
            QVERIFY(link.connect(clients[size_t(i)], targets[size_t(i)]));

        // A row of one byte is a round trip: the target sends it back.
        const bool roundTrip = size == 1;
        std::vector<End>& senders = upward ? clients : targets;
        std::vector<End>& receivers = roundTrip ? clients : (upward ? targets : clients);
        if (roundTrip) {
            for (End& target : targets)
                target.echo = true;
        }
        const QByteArray data = randomBytes(size);
        QElapsedTimer timer;
        timer.start();
        for (End& sender : senders)
            sender.socket->write(data);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(receivers.begin(), receivers.end(),
                                   [&](const End& end) { return end.received.size() >= size; });
            },
            kWaitMs));
        const qint64 elapsed = timer.elapsed();
        for (const End& receiver : receivers)
            QCOMPARE(receiver.received, data);
        QVERIFY2(
            elapsed >= atLeastMs,
            qPrintable(
                QStringLiteral("took %1 ms, at least %2 expected").arg(elapsed).arg(atLeastMs)));
    }

    // HTTPS to the local S3 server through the proxy: the TLS session is the server's own, so
    // the server's certificate is checked end to end and its answer comes back whole.
    void carriesTlsToTheLocalServer() {
        LocalS3Server server;
        QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        LinkProxy proxy;
        error = proxy.start(server.port(), 16 * MiB, 10);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QNetworkRequest request(
            QUrl(QStringLiteral("https://localhost:%1/_ombrix/uploads").arg(proxy.port())));
        request.setSslConfiguration(server.sslConfiguration());
        request.setTransferTimeout(kWaitMs);
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        QVERIFY2(reply->error() == QNetworkReply::NoError, qPrintable(reply->errorString()));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        QVERIFY(answer.object().value(QStringLiteral("uploads")).isArray());
    }

    // SIGTERM ends the proxy at once and cleanly, with a connection still open.
    void stopsOnTerminate() {
        Link link;
        const QString error = link.start(0, 0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        End client, target;
        QVERIFY(link.connect(client, target));
        link.proxy().terminate();
        QVERIFY(link.proxy().waitForFinished(10000));
        QCOMPARE(link.proxy().exitStatus(), QProcess::NormalExit);
        QCOMPARE(link.proxy().exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return client.closed && target.closed; }, kWaitMs));
    }
};

QTEST_GUILESS_MAIN(TestLinkProxy)
#include "tst_linkproxy.moc"
