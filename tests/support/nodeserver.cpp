/*
 * Starts node and waits until it prints the port it listens on, killing it if the line is late or
 * malformed.
 */
#include "nodeserver.hpp"

#include <QDeadlineTimer>
#include <algorithm>

namespace ombrix::testsupport {

QString startNodeServer(QProcess& process, const QStringList& arguments, const QString& name,
                        int timeoutMs, quint16& port) {
    port = 0;
    // The error text, stderr included, is built before this runs, so killing the process does not
    // lose it.
    auto fail = [&](const QString& text) {
        process.kill();
        process.waitForFinished(10000);
        return text;
    };
    process.setReadChannel(QProcess::StandardOutput);
    process.start(QStringLiteral(OMBRIX_NODE_EXECUTABLE), arguments);
    if (!process.waitForStarted(timeoutMs))
        return QStringLiteral("cannot start node: %1").arg(process.errorString());

    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return fail(QStringLiteral("the %1 did not report its port: %2")
                            .arg(name, QString::fromUtf8(process.readAllStandardError())));
        // The time may run out after the check above; the wait is then 1 ms and the next pass
        // reports the failure.
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    const QByteArray line = process.readLine().trimmed();
    bool ok = false;
    const uint number = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
    // Checked before narrowing to 16 bits, where 70000 would turn into 4464. "PORT 4568" gives
    // 4568.
    if (!ok || number == 0 || number > 65535)
        return fail(QStringLiteral("unexpected first line from the %1: %2")
                        .arg(name, QString::fromUtf8(line)));
    port = quint16(number);
    return {};
}

} // namespace ombrix::testsupport
