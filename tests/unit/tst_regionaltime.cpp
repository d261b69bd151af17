/*
 * Checks two ways of writing a date and time as text. The regional form depends on the locale
 * passed in and must be read under that same locale; the stored form is the same everywhere, and
 * its reader also accepts the regional form. Both go down to whole seconds. Text that cannot be
 * read must raise an error that carries the text itself.
 */
#include "core/base/error.h"
#include "core/base/regionaltime.h"

#include <QTest>

class TestRegionalTime : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("when");
        // The afternoon hour is lost if a 12-hour format drops its PM mark. The second date has a
        // two-digit year in some locales, and "31" must come back as 2031, not 1931.
        const QDateTime afternoon(QDate(2026, 12, 15), QTime(16, 5, 6));
        const QDateTime morning(QDate(2031, 1, 2), QTime(3, 4, 59));
        for (const char* name : {"fa_IR", "en_US", "de_DE", "C", "ar_SA", "en_GB"}) {
            QTest::addRow("%s afternoon", name) << QString(name) << afternoon;
            QTest::addRow("%s morning", name) << QString(name) << morning;
        }
    }
    void roundTrip() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, when);
        const QLocale l(locale);
        const QString text = ombrix::formatRegionalDateTime(when, l);
        QCOMPARE(ombrix::parseRegionalDateTime(text, l), when);
        QVERIFY2(!text.contains("UTC"), qPrintable(text));
    }

    // Cut off, not rounded: 6.999 seconds reads back as 6, not 7.
    void fractionsOfASecondAreDropped() {
        const QLocale l("en_US");
        const QDateTime when(QDate(2026, 12, 15), QTime(16, 5, 6, 999));
        QCOMPARE(ombrix::parseRegionalDateTime(ombrix::formatRegionalDateTime(when, l), l),
                 QDateTime(QDate(2026, 12, 15), QTime(16, 5, 6)));
    }

    // Pins the exact layout: two-digit years for en_US and de_DE, four digits for C, and Persian
    // digits for fa_IR.
    void knownTexts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US") << "en_US"
                               << "12/15/26 4:05:06 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "15.12.26 16:05:06";
        QTest::newRow("C") << "C"
                           << "15 Dec 2026 16:05:06";
        QTest::newRow("fa_IR") << "fa_IR"
                               << "۲۰۲۶/۱۲/۱۵ ۱۶:۰۵:۰۶";
    }
    void knownTexts() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const QDateTime when(QDate(2026, 12, 15), QTime(16, 5, 6));
        QCOMPARE(ombrix::formatRegionalDateTime(when, QLocale(locale)), text);
    }

    void unreadableTextsAreConversionErrors_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << "null";
        QTest::newRow("empty") << "";
        // A valid date in German form, but the en_US reader must refuse it rather than guess the
        // order of day and month.
        QTest::newRow("other region") << "15.12.26 16:05:06";
    }
    void unreadableTextsAreConversionErrors() {
        QFETCH(QString, text);
        try {
            ombrix::parseRegionalDateTime(text, QLocale("en_US"));
            QFAIL("no error");
        } catch (const ombrix::Error& e) {
            // The value is quoted even when it is empty, which gives "'' is not a valid date and
            // time".
            QCOMPARE(e.text(), QString("'%1' is not a valid date and time").arg(text));
            // A box in Persian or Arabic says it in the language, the value quoted.
            QCOMPARE(e.message(), std::optional<ombrix::Msg>(ombrix::Msg::NotADateTime));
            QCOMPARE(e.subject(), text);
        }
    }

    // The stored form reads back under every locale; the regional form that
    // earlier versions wrote is still read, under the locale it was written in.
    void storedFormUnderAnyLocale_data() {
        QTest::addColumn<QString>("writtenIn");
        QTest::addColumn<QString>("readIn");
        QTest::newRow("fa_IR to de_DE") << "fa_IR"
                                        << "de_DE";
        QTest::newRow("en_US to ar_SA") << "en_US"
                                        << "ar_SA";
        QTest::newRow("C to en_GB") << "C"
                                    << "en_GB";
    }
    void storedFormUnderAnyLocale() {
        QFETCH(QString, writtenIn);
        QFETCH(QString, readIn);
        const QDateTime when(QDate(2026, 12, 15), QTime(21, 5, 6));
        // The default locale is changed before writing and again before reading, to show that
        // neither step depends on it. With fa_IR as the default, for example, the digits must
        // still be 0 to 9.
        QLocale::setDefault(QLocale(writtenIn));
        const QString stored = ombrix::formatStoredDateTime(when);
        QCOMPARE(stored, QStringLiteral("2026-12-15T21:05:06"));
        QLocale::setDefault(QLocale(readIn));
        QCOMPARE(ombrix::parseStoredDateTime(stored, QLocale(readIn)), when);
        const QString regional = ombrix::formatRegionalDateTime(when, QLocale(writtenIn));
        QCOMPARE(ombrix::parseStoredDateTime(regional, QLocale(writtenIn)), when);
        // The default locale belongs to the whole process, so it is set to C rather than left at
        // the row's last choice.
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestRegionalTime)
#include "tst_regionaltime.moc"
