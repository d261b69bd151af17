// What a handler throws reaches one place, is shown there, and the program goes on.
#include "core/base/catalog.h"
#include "core/base/error.h"
#include "core/base/textfile.h"
#include "gui/kit/application.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

class TestErrorBoundary : public QObject {
    Q_OBJECT

    QStringList m_reported;

private slots:
    void init() {
        m_reported.clear();
        ombrix::OmbrixApplication::setErrorReporter([this](const QString& t) { m_reported << t; });
    }
    void cleanup() { ombrix::OmbrixApplication::setErrorReporter({}); }

    void handlerErrorsAreShownAndTheProgramGoesOn() {
        QPushButton button;
        int clicks = 0;
        connect(&button, &QPushButton::clicked, [&] {
            if (++clicks == 1)
                throw ombrix::Error("Unable to write to /opt/ombrix/ombrix.ini");
            throw std::runtime_error("plain failure");
        });
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        QCOMPARE(m_reported,
                 (QStringList{"Unable to write to /opt/ombrix/ombrix.ini", "plain failure"}));
    }

    void timerErrorsAreShownAndTimersKeepTicking() {
        QTimer timer;
        timer.setInterval(1);
        int ticks = 0;
        connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            throw ombrix::Error(QString("tick %1").arg(ticks));
        });
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        timer.stop();
        QCOMPARE(m_reported.mid(0, 3), (QStringList{"tick 1", "tick 2", "tick 3"}));
    }

    // A full disk is told in the user's language, naming the file.
    void fullDiskIsToldInTheUsersLanguage_data() {
        QTest::addColumn<int>("ln");
        QTest::newRow("Persian") << int(ombrix::Persian);
        QTest::newRow("English") << int(ombrix::English);
        QTest::newRow("Arabic") << int(ombrix::Arabic);
    }
    void fullDiskIsToldInTheUsersLanguage() {
        QFETCH(int, ln);
        ombrix::OmbrixApplication::setLanguage(ln);
        QVERIFY(!ombrix::OmbrixApplication::guarded(
            [] { throw ombrix::diskFullError("/opt/ombrix/ombrix.ini"); }));
        ombrix::OmbrixApplication::setLanguage(ombrix::Persian);
        QString expected = ombrix::language(ln, ombrix::Msg::DiskFull);
        expected.replace("%1", "/opt/ombrix/ombrix.ini");
        QCOMPARE(m_reported, QStringList{expected});
        QVERIFY(!expected.startsWith("The disk is full: unable"));
    }

    void guardedReportsAndTellsTheCaller() {
        QVERIFY(ombrix::OmbrixApplication::guarded([] {}));
        QVERIFY(!ombrix::OmbrixApplication::guarded(
            [] { throw ombrix::Error("'null' is not a valid integer value"); }));
        QCOMPARE(m_reported, QStringList{"'null' is not a valid integer value"});
    }
};

int main(int argc, char** argv) {
    ombrix::OmbrixApplication app(argc, argv);
    TestErrorBoundary test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_errorboundary.moc"
