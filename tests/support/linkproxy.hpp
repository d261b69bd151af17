#pragma once

#include <QProcess>
#include <QString>

namespace ombrix::testsupport {

// The link model of bench/ (linkproxy.js) in a child process on 127.0.0.1, in front of a loopback
// port: each connection through it is held to `rate` bytes/s in each direction (0: no limit) and
// every chunk `delayMs` (0: none), in order. TLS passes through untouched.
class LinkProxy {
public:
    LinkProxy() = default;
    ~LinkProxy(); // stop()
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;

    // Starts the proxy and waits (at most 30 s) until it listens; returns the error text.
    QString start(quint16 targetPort, qint64 rate, int delayMs);
    // SIGTERM, then kill after 10 s.
    void stop();
    quint16 port() const { return m_port; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace ombrix::testsupport
