// What a handler throws reaches one place, is shown there, and the program goes on.
#include "core/base/catalog.h"
#include "core/base/error.h"
#include "core/base/shownname.h"
#include "core/base/textfile.h"
#include "gui/kit/application.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

// Throws from a button's handler, from a timer and from guarded() calls, and checks what
// OmbrixApplication reports for each. The reporter and the language are set on the application
// class and outlast a test, so init() points the reporter at m_reported and cleanup() puts both
// back. The tests compare that list with the exact texts expected, which also catches a report too
// many. One test removes the reporter midway to meet the real message box.
class TestErrorBoundary : public QObject {
    Q_OBJECT

    QStringList m_reported;

private slots:
    void init() {
        m_reported.clear();
        ombrix::OmbrixApplication::setErrorReporter([this](const QString& t) { m_reported << t; });
    }
    void cleanup() {
        ombrix::OmbrixApplication::setErrorReporter({});
        ombrix::OmbrixApplication::setErrorLanguage(0);
    }

    void handlerErrorsAreShownAndTheProgramGoesOn() {
        QPushButton button;
        int clicks = 0;
        // The first click throws the program's own error and the second a standard exception, so
        // both kinds are covered. That the second click is handled at all shows that the first
        // throw did not end event handling.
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
            // Counted before the throw, which ends the handler: the count still rises, and each
            // text carries its own number.
            ++ticks;
            throw ombrix::Error(QString("tick %1").arg(ticks));
        });
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        timer.stop();
        // The timer may tick more than three times before the wait notices, so only the first
        // three reports are compared.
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
        ombrix::OmbrixApplication::setErrorLanguage(ln);
        QVERIFY(!ombrix::OmbrixApplication::guarded(
            [] { throw ombrix::diskFullError("/opt/ombrix/ombrix.ini"); }));
        ombrix::OmbrixApplication::setErrorLanguage(ombrix::Persian);
        // Inside a right-to-left text the path keeps its own direction.
        const QString path = "/opt/ombrix/ombrix.ini";
        // English takes the path as it is, while Persian and Arabic expect it wrapped by
        // isolatedPath().
        const QString expected =
            ombrix::language(ln, ombrix::Msg::DiskFull)
                .arg(ln == ombrix::English ? path : ombrix::isolatedPath(path));
        QCOMPARE(m_reported, QStringList{expected});
        // The expected text comes from the catalog too, so the comparison alone would pass if the
        // catalog held the untranslated wording.
        QVERIFY(!expected.startsWith("The disk is full: unable"));
    }

    void guardedReportsAndTellsTheCaller() {
        // A call that throws nothing returns true and adds no report, which the single entry
        // compared below confirms.
        QVERIFY(ombrix::OmbrixApplication::guarded([] {}));
        QVERIFY(!ombrix::OmbrixApplication::guarded(
            [] { throw ombrix::Error("'null' is not a valid integer value"); }));
        QCOMPARE(m_reported, QStringList{"'null' is not a valid integer value"});
    }

    // The detail is told in the user's language where the catalog has it, a
    // path left to right inside a right-to-left text; the box is titled with
    // the program's name in the language.
    void errorsInTheLanguage_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // U+2066 opens a left-to-right isolate and U+2069 closes it, so the slashes keep their
        // places among right-to-left words.
        const QString path = QStringLiteral("\u2066/opt/ombrix/ombrix.ini\u2069");
        QTest::newRow("persian") << 1
                                 << QStringLiteral("نوشتن در ") + path +
                                        QStringLiteral(" ممکن نیست")
                                 << QStringLiteral("فضای ذخیره سازی ابری امبریکس");
        QTest::newRow("english") << 2 << "Unable to write to /opt/ombrix/ombrix.ini"
                                 << "Ombrix cloud storge";
        QTest::newRow("arabic") << 3 << QStringLiteral("تعذرت الكتابة في ") + path
                                << QStringLiteral("التخزین الحسابی Ombrix");
        // With language 0 the text falls back to English and the title to this test program's own
        // name, so renaming the program would break the row.
        QTest::newRow("before the language is read")
            << 0 << "Unable to write to /opt/ombrix/ombrix.ini"
            << "tst_errorboundary";
    }
    void errorsInTheLanguage() {
        QFETCH(int, ln);
        QFETCH(QString, text);
        QFETCH(QString, title);
        ombrix::OmbrixApplication::setErrorLanguage(ln);
        // Carries a message number and its argument instead of a finished text, so one and the
        // same throw can be told in each row's language.
        const auto fail = [] {
            throw ombrix::Error(ombrix::Msg::CannotWrite, QStringLiteral("/opt/ombrix/ombrix.ini"));
        };
        QVERIFY(!ombrix::OmbrixApplication::guarded(fail));
        QCOMPARE(m_reported, QStringList{text});

        // The real box: the call has returned and the box is up; closed, it goes.
        ombrix::OmbrixApplication::setErrorReporter({});
        QVERIFY(!ombrix::OmbrixApplication::guarded(fail));
        // The pointer turns null when the box is deleted, which is what the last check waits for;
        // deletion may come only after accept() has returned, in a later round of events.
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), text);
        box->accept();
        QTRY_VERIFY(!box);
    }
};

// Written out because QTEST_MAIN would create a plain QApplication, and the throws from the button
// and the timer would then not reach the program's own error handling.
int main(int argc, char** argv) {
    ombrix::OmbrixApplication app(argc, argv);
    TestErrorBoundary test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_errorboundary.moc"
