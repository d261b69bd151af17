#include "core/base/singleinstance.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalSocket>

#include <unistd.h>

namespace ombrix {

SingleInstance::SingleInstance(const ProgramFolder& folder, QObject* parent)
    : QObject(parent), m_name(socketName(folder)),
      m_lock(folder.file(QStringLiteral("ombrix.lock"))) {
    // A lock left by a program that was killed belongs to no living process
    // and is taken over; a running program keeps its lock however long it runs.
    m_lock.setStaleLockTime(0);
}

QString SingleInstance::socketName(const ProgramFolder& folder) {
    QString path = QFileInfo(folder.path()).canonicalFilePath();
    if (path.isEmpty())
        path = folder.path();
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("ombrix-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(24)));
}

bool SingleInstance::claim(bool bringForward) {
    if (m_lock.tryLock(0)) {
        // A socket file left by a killed program would refuse the name.
        QLocalServer::removeServer(m_name);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(m_name);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromServer();
            }
            emit anotherStart();
        });
        return true;
    }
    if (!bringForward)
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(2000))
        socket.disconnectFromServer();
    return false;
}

} // namespace ombrix
