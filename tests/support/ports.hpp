#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace ombrix::testsupport {

// A loopback port where nothing listens (it was free a moment ago), for a
// server that is not running.
inline quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace ombrix::testsupport
