// Which reachability reports mean "no connection": only a computer without a
// network, never one whose check address is blocked or that reaches its site only.
#include "core/base/connectivity.h"

#include <QTest>

using Reachability = QNetworkInformation::Reachability;

class TestConnectivity : public QObject {
    Q_OBJECT
private slots:
    void reachability_data() {
        QTest::addColumn<Reachability>("reported");
        QTest::addColumn<int>("connected");
        QTest::newRow("disconnected") << Reachability::Disconnected << 0;
        QTest::newRow("site only (company network, proxy)") << Reachability::Site << 1;
        QTest::newRow("online") << Reachability::Online << 1;
        QTest::newRow("local: the interfaces tell") << Reachability::Local << -1;
        QTest::newRow("unknown: the interfaces tell") << Reachability::Unknown << -1;
    }
    void reachability() {
        QFETCH(Reachability, reported);
        QFETCH(int, connected);
        QCOMPARE(ombrix::fromReachability(reported), connected);
    }
};

QTEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
