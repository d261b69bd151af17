#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <atomic>

namespace ombrix {

// Whether the computer has an internet connection. Asked by the top bar's
// indicator and before every storage command or web request, also from the
// upload worker's thread, so answers must be safe from any thread. Tests replace it.
class Connectivity {
public:
    virtual ~Connectivity() = default;
    virtual bool isConnected() const = 0;
};

// The backend's reachability as this program reads it: 0 only for a computer
// without a network; 1 for one that reaches its site or more (a blocked check
// address, a proxy or a storage server on the company network must not read as
// "no Internet"); -1 when the interfaces must tell (unknown, local only).
int fromReachability(QNetworkInformation::Reachability reachability);

// The system's own answer: the network information backend's reachability where
// one loads and knows, else any interface that is up, running, not the loopback
// and has an address.
class SystemConnectivity : public QObject, public Connectivity {
    Q_OBJECT
public:
    // Build it on the window thread: the backend reports changes there.
    SystemConnectivity();
    bool isConnected() const override;

private:
    static bool anyInterfaceUp();

    // The backend's last report, kept here so that a read from another thread
    // never touches the backend's object: 1 online, 0 not, -1 the backend does not know.
    std::atomic<int> m_reachable{-1};
};

} // namespace ombrix
