/*
 * Answers whether a network is there from two sources. The backend's reachability is stored in an
 * atomic at construction and on each change report; isConnected() reads it and goes through the
 * network interfaces when the value is -1. Without a backend it stays -1, so the interfaces are
 * asked on each call.
 */
#include "core/base/connectivity.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

namespace ombrix {

int fromReachability(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return 0;
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return 1;
    default:
        // "Local" may be the loopback alone; the interfaces tell.
        return -1;
    }
}

SystemConnectivity::SystemConnectivity() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    const QNetworkInformation* info = QNetworkInformation::instance();
    m_reachable = fromReachability(info->reachability());
    // With `this` as context the connection ends with this object, and the report runs on this
    // object's thread.
    QObject::connect(
        info, &QNetworkInformation::reachabilityChanged, this,
        [this](QNetworkInformation::Reachability now) { m_reachable = fromReachability(now); });
}

bool SystemConnectivity::isConnected() const {
    try {
        // Read once, so that the test and the answer use the same value even if a report arrives
        // in between.
        const int reachable = m_reachable;
        if (reachable >= 0)
            return reachable == 1;
        return anyInterfaceUp();
    } catch (...) {
        return false;
    }
}

bool SystemConnectivity::anyInterfaceUp() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& candidate : interfaces) {
        const auto flags = candidate.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!candidate.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace ombrix
