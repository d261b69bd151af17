// The window's exchange with the provider web service, against the local demo
// provider over HTTPS: at start-up, on the hourly check, without internet and
// with the provider down; and the side menu's links to what it supplied.
#include "core/base/catalog.h"
#include "core/base/error.h"
#include "core/base/regionaltime.h"
#include "core/base/shownname.h"
#include "gui/frame/Main.h"
#include "gui/home/Home.h"
#include "gui/kit/application.h"
#include "gui/sendfile/SendFile.h"
#include "localprovider.hpp"
#include "ports.hpp"
#include "windowfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>

using namespace ombrix;
using ombrix::testsupport::Launches;
using ombrix::testsupport::LocalProvider;
using ombrix::testsupport::ProgramDir;
using ombrix::testsupport::RecordingLauncher;
using ombrix::testsupport::SwitchConnectivity;

namespace {

// The window's clock is pinned to this moment, so a stored date can be compared for exact equality
// and an age in seconds can be counted back from it.
const QDateTime kNow(QDate(2026, 12, 15), QTime(9, 30, 0));

} // namespace

class TestWebServiceWindow : public QObject {
    Q_OBJECT

    LocalProvider m_provider;
    std::unique_ptr<ProgramDir> m_dir;
    // The window's launcher keeps a reference to this record, so it must outlive the window;
    // init() empties it in place.
    Launches m_launches;
    QStringList m_errors;
    // Read each time the window asks about connectivity, not once at construction; atomic so that
    // a question from another thread is well defined.
    std::atomic<bool> m_online{true};

    QString folder() const { return m_dir->path(); }
    IniFile settings() const { return IniFile(folder() + "/ombrix.ini"); }

    std::unique_ptr<TFMain> makeWindow(const QString& site) {
        auto window = std::make_unique<TFMain>(
            ProgramFolder(folder()), BuildValues{site, ".localhost:1"},
            std::make_unique<RecordingLauncher>(m_launches),
            std::make_unique<SwitchConnectivity>([this] { return m_online.load(); }));
        window->webServiceDelay = std::chrono::milliseconds(0);
        window->now = [] { return kNow; };
        return window;
    }
    std::unique_ptr<TFMain> started(const QString& site) {
        auto window = makeWindow(site);
        OmbrixApplication::guarded([&] { window->FormCreate(); });
        return window;
    }
    // Waits for the window's exchange with the web service to end.
    static bool settled(const TFMain& window) {
        return QTest::qWaitFor([&] { return !window.webServiceBusy(); }, 30000);
    }
    // A site on a loopback port where nothing listens.
    static QString deadSite() {
        return QString("https://localhost:%1/").arg(ombrix::testsupport::closedPort());
    }

private slots:
    void initTestCase() {
        QCOMPARE(m_provider.start(), QString());
        OmbrixApplication::setErrorReporter([this](const QString& text) { m_errors << text; });
    }

    // Qt Test runs this before every test function and every data row, so each row of hourlyCheck
    // starts with no requests counted and a new folder.
    void init() {
        QCOMPARE(m_provider.reset(), QString());
        // With done=0 start-up turns to the provider; tests of the hourly check set it to 1.
        // Sections 11 to 13 are absent, so their keys read as "null" until something is stored.
        m_dir = std::make_unique<ProgramDir>(
            "[1]\nmc=1\ndone=0\n[3]\nlan=1\n[4]\nlink=api/v1/dashboard.json\n[6]\nday=-1\n");
        QDir().mkpath(folder() + "/certs");
        // QFile::copy creates no folders, so certs must exist by now.
        QVERIFY(QFile::copy(m_provider.caCertPath(), folder() + "/certs/provider-ca.crt"));
        m_launches = {};
        m_errors.clear();
        m_online = true;
    }

    void startUpFetchesLinksAndPictures() {
        auto window = started(m_provider.site());
        QVERIFY(settled(*window));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(m_provider.serviceRequests(), 1);
        QCOMPARE(settings().readString("12", "help"), QString("pages/help.html"));
        QCOMPARE(settings().readString("13", "3"), QString("/pic/3.png"));
        QCOMPARE(settings().readString("11", "datesync"), formatStoredDateTime(kNow));
        QVERIFY(!window->Image26->isHidden());
        // The first picture is on the home page at once.
        QCOMPARE(window->numbers, 1);
        QVERIFY(!window->Frame_Home1->Image1->isHidden());
        QCOMPARE(window->Frame_Home1->Image1->pixmap().size(), QSize(736, 568));

        // The side menu's entries open the pages the provider named.
        window->chooseMenuEntry(7);
        // The stored link is relative and is appended to the site, which therefore has to end in a
        // slash.
        QCOMPARE(m_launches.urls, QList<QUrl>{QUrl(m_provider.site() + "pages/help.html")});
    }

    // An unreachable provider does not hold the window back: start-up goes on
    // so the user can still connect, and the problem is told in the user's
    // language once the window is on screen.
    void startUpGoesOnWhenTheProviderIsDown() {
        settings().writeString("12", "help", "old/help.html");
        const QString site = deadSite();
        auto window = started(site);
        QVERIFY(settled(*window));
        QCOMPARE(m_errors, QStringList()); // nothing before the window shows
        window->show();
        QTRY_COMPARE(m_errors.size(), 1);
        // All of it in Persian, the address kept left to right; the reason is
        // Qt's, in its Persian translation from the first exchange on.
        const QString told = language(1, Msg::WebServiceFailed) + '\n' +
                             language(1, Msg::WebServiceUnreachable).arg(isolatedPath(site), "");
        QVERIFY2(m_errors[0].startsWith(told), qPrintable(m_errors[0]));
        const QString reason = m_errors[0].mid(told.size());
        QVERIFY2(!reason.isEmpty() && std::all_of(reason.begin(), reason.end(),
                                                  [](QChar c) {
                                                      return !c.isLetter() ||
                                                             (c.unicode() >= 0x0600 &&
                                                              c.unicode() <= 0x06FF);
                                                  }),
                 qPrintable(reason));
        QCOMPARE(settings().readString("12", "help"), QString("old/help.html"));
        QCOMPARE(settings().readString("11", "datesync"), formatStoredDateTime(kNow));
        QVERIFY(!window->Image26->isHidden());
        QCOMPARE(window->windowTitle(), language(1, ombrix::Msg(31)));
        QVERIFY(window->Timer_photo->isActive());
        QVERIFY(window->Timer_download_PhotoLink->isActive());
    }

    // A provider that takes the request and answers nothing: start-up ends at
    // once with the exchange still under way, and the window answers meanwhile.
    void windowOpensWhileTheServiceStalls() {
        QCOMPARE(m_provider.stallService(), QString());
        auto window = started(m_provider.site());
        QVERIFY(window->webServiceBusy());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->chooseMenuEntry(3);
        QVERIFY(!window->Frame_SendFile1->isHidden());
        QCOMPARE(settings().readString("12", "help"), QString("null"));
        QVERIFY(window->webServiceBusy());
        // Destroyed here rather than at the end of the scope, so that the next check also covers
        // errors reported during destruction.
        window.reset(); // ends the exchange under way
        QCOMPARE(m_errors, QStringList());
    }

    void startUpWithoutInternetAsksNothing() {
        m_online = false;
        auto window = started(m_provider.site());
        QVERIFY(settled(*window));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(m_provider.serviceRequests(), 0);
        QCOMPARE(settings().readString("12", "help"), QString("null"));
        // The date is stored even though nothing was asked.
        QCOMPARE(settings().readString("11", "datesync"), formatStoredDateTime(kNow));
    }

    void connectedStartUpAsksNothing() {
        settings().writeString("1", "done", "1");
        auto window = started(m_provider.site());
        QCOMPARE(m_provider.serviceRequests(), 0);
        // Unlike a start without internet, this one leaves even the date alone.
        QCOMPARE(settings().readString("11", "datesync"), QString("null"));
    }

    // The limit is strict: 86400 seconds bring no exchange, 86401 do. The 150 hours are 6 days and
    // 6 hours, so a check of the hours part alone would miss them. A negative age puts the stored
    // date in the future, here by a day and a second, and that also brings an exchange.
    void hourlyCheck_data() {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<bool>("regional"); // stored as earlier versions wrote it
        QTest::newRow("24 hours and 1 second, stored form") << qint64(86401) << true << false;
        QTest::newRow("an hour, stored form") << qint64(3600) << false << false;
        QTest::newRow("24 hours and 1 second") << qint64(86401) << true << true;
        QTest::newRow("exactly 24 hours") << qint64(86400) << false << true;
        QTest::newRow("150 hours") << qint64(150 * 3600) << true << true;
        QTest::newRow("an hour") << qint64(3600) << false << true;
        QTest::newRow("a day ahead") << qint64(-86401) << true << true;
    }
    void hourlyCheck() {
        QFETCH(qint64, age);
        QFETCH(bool, exchange);
        QFETCH(bool, regional);
        // Keeps start-up from asking, so any request counted below comes from the tick.
        settings().writeString("1", "done", "1");
        auto window = started(m_provider.site());
        // An age of 3600 gives 08:30 on the same day; -86401 gives 09:30:01 on the next.
        const QString last = regional ? formatRegionalDateTime(kNow.addSecs(-age))
                                      : formatStoredDateTime(kNow.addSecs(-age));
        settings().writeString("11", "datesync", last);
        window->Timer_download_PhotoLinkTimer();
        QVERIFY(settled(*window));
        QCOMPARE(m_provider.serviceRequests(), exchange ? 1 : 0);
        // An exchange rewrites the date in the stored form; without one the text stays exactly as
        // it was, regional form included.
        QCOMPARE(settings().readString("11", "datesync"),
                 exchange ? formatStoredDateTime(kNow) : last);
        QCOMPARE(settings().readString("12", "del"),
                 exchange ? QString("pages/del.html") : QString("null"));
    }

    // The date is written before the exchange: a failed one waits another day.
    void failedHourlyExchangeWaitsADay() {
        settings().writeString("1", "done", "1");
        auto window = started(m_provider.site());
        settings().writeString("11", "datesync", formatRegionalDateTime(kNow.addDays(-2)));
        QCOMPARE(m_provider.setReply(500, "oops", "text/plain"), QString());
        window->show();
        window->Timer_download_PhotoLinkTimer();
        QVERIFY(settled(*window));
        QTRY_COMPARE(
            m_errors,
            QStringList{
                language(1, Msg::WebServiceFailed) + '\n' +
                language(1, Msg::WebServiceStatus).arg(isolated("500 Internal Server Error"))});
        QCOMPARE(settings().readString("11", "datesync"), formatStoredDateTime(kNow));
        window->Timer_download_PhotoLinkTimer();
        QVERIFY(settled(*window));
        QCOMPARE(m_provider.serviceRequests(), 1);
    }

    void unreadableDateEndsTheTick() {
        settings().writeString("1", "done", "1");
        auto window = started(m_provider.site());
        settings().writeString("11", "datesync", "yesterday");
        try {
            // Called directly, not through guarded(), so that the exception reaches this test
            // instead of the error reporter.
            window->Timer_download_PhotoLinkTimer();
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QString("'yesterday' is not a valid date and time"));
        }
        // The date is parsed before it is overwritten, so the unreadable text survives.
        QCOMPARE(settings().readString("11", "datesync"), QString("yesterday"));
        QCOMPARE(m_provider.serviceRequests(), 0);
    }
};

int main(int argc, char** argv) {
    // Widgets need the application object first; declared before the test, it is also destroyed
    // after it.
    OmbrixApplication app(argc, argv);
    TestWebServiceWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webservicewindow.moc"
