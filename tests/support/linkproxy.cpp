/*
 * Runs the link proxy script as a child process that forwards to a given port with a set rate and
 * delay, and ends it at the latest when the object is destroyed.
 */
#include "linkproxy.hpp"

#include "nodeserver.hpp"

namespace ombrix::testsupport {

LinkProxy::~LinkProxy() {
    stop();
}

QString LinkProxy::start(quint16 targetPort, qint64 rate, int delayMs) {
    const QStringList arguments{QStringLiteral(OMBRIX_LINK_PROXY_SCRIPT),
                                QStringLiteral("--target-port"),
                                QString::number(targetPort),
                                QStringLiteral("--rate"),
                                QString::number(rate),
                                QStringLiteral("--delay-ms"),
                                QString::number(delayMs)};
    return startNodeServer(m_process, arguments, QStringLiteral("link proxy"), 30000, m_port);
}

void LinkProxy::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Blocks for up to 10 seconds before forcing the end.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

} // namespace ombrix::testsupport
