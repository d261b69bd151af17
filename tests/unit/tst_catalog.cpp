/*
 * Checks the table of user-visible texts that language() looks up by language number (1 Persian, 2
 * English, 3 Arabic) and message number. Selected texts are pinned literally, while the sweeps run
 * from 1 to kLastMessage, so a message added at the end is covered without a new row. Persian
 * serves as the reference: the other two languages must differ from it in wording but agree with
 * it in their % places.
 */
#include "core/base/catalog.h"

#include <QTest>
#include <algorithm>

using ombrix::language;
using ombrix::Msg;

class TestCatalog : public QObject {
    Q_OBJECT
private slots:
    void exactTexts_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("fa 1") << 1 << 1 << "برقراری ارتباط";
        QTest::newRow("en 1") << 2 << 1 << "Connect";
        QTest::newRow("ar 1") << 3 << 1 << "يتصل";
        QTest::newRow("fa 42 keeps its trailing blank") << 1 << 42 << "تعداد موارد تکراری : ";
        QTest::newRow("en 42") << 2 << 42 << "Number of duplicates";
        // An empty result does not by itself mean an unknown number: 11 is empty in Persian but
        // has an English text.
        QTest::newRow("fa 11 is empty") << 1 << 11 << "";
        QTest::newRow("en 11") << 2 << 11 << "The secret key is wrong";
        QTest::newRow("en 31 as written") << 2 << 31 << "Ombrix cloud storge";
        // Compared letter by letter: the second word begins with the Persian form of yeh, so
        // normalising it to the Arabic form, as used in the row for 1, would fail here.
        QTest::newRow("ar 29 with its own letters") << 3 << 29 << "لا یوجد اتصال بالخادم";
        QTest::newRow("fa 37") << 1 << 37 << "حذف اتوماتیک اطلاعات";
        QTest::newRow("fa 41") << 1 << 41 << "نا مشخص";
        QTest::newRow("ar 53") << 3 << 53 << "انتهت نتيجة مراجعة المعلومات";
        QTest::newRow("fa 70")
            << 1 << 70 << "مسیر انتخاب شده در دسترس نمی باشد. لطفا مجددا مسیر را بررسی نمائید";
        QTest::newRow("fa 79") << 1 << 79 << "عدم ارتباط با فضای ذخیره سازی ابری امبریکس";
        QTest::newRow("en 79, ours") << 2 << 79 << "No connection to the Ombrix cloud storage";
        QTest::newRow("language 4") << 4 << 1 << "";
        QTest::newRow("language 0") << 0 << 31 << "";
        QTest::newRow("number 0") << 1 << 0 << "";
        // The addition binds tighter than <<, so the row gets the first number beyond the table.
        QTest::newRow("past the last number") << 1 << ombrix::kLastMessage + 1 << "";
    }
    void exactTexts() {
        QFETCH(int, ln);
        QFETCH(int, number);
        QFETCH(QString, text);
        QCOMPARE(language(ln, Msg(number)), text);
    }

    // Only Persian is compared; the other languages may word the two messages differently.
    void persian26And71AreOneText() {
        QCOMPARE(language(1, Msg::NoWatchedFolder), language(1, Msg::NoFolderChosen));
    }

    // A user of the English or Arabic program never meets a blank caption or a
    // Persian text: every message has its own wording there.
    void everyMessageTranslated_data() {
        QTest::addColumn<int>("ln");
        QTest::newRow("english") << 2;
        QTest::newRow("arabic") << 3;
    }
    void everyMessageTranslated() {
        QFETCH(int, ln);
        // Starts at 1 because number 0 yields an empty text, which the blank check would reject.
        for (int n = 1; n <= ombrix::kLastMessage; ++n) {
            const QString text = language(ln, Msg(n));
            QVERIFY2(!text.trimmed().isEmpty(), qPrintable(QString::number(n)));
            QVERIFY2(text != language(1, Msg(n)), qPrintable(QString::number(n)));
            // Arabic is left out because its letters share this Unicode block with Persian.
            if (ln == 2) {
                for (QChar c : text)
                    QVERIFY2(c.unicode() < 0x0600 || c.unicode() > 0x06FF,
                             qPrintable(QString::number(n)));
            }
        }
    }

    // A message filled in by the program has the same places in every
    // language: one that lost its %2 would drop the reason it is given.
    void everyLanguageHasTheSamePlaces() {
        // Collects the digit after each %, one digit only, keeping repeats: "%2 of %1" gives {1,
        // 2} after sorting, "%1 %1" gives {1, 1}. A % at the very end ends the search.
        const auto places = [](const QString& text) {
            QList<int> found;
            for (qsizetype i = text.indexOf('%'); i >= 0 && i + 1 < text.size();
                 i = text.indexOf('%', i + 1)) {
                if (text[i + 1].isDigit())
                    found << text[i + 1].digitValue();
            }
            // Word order differs between languages, so only which places occur, and how often, may
            // count.
            std::sort(found.begin(), found.end());
            return found;
        };
        for (int n = 1; n <= ombrix::kLastMessage; ++n) {
            const QList<int> persian = places(language(1, Msg(n)));
            QVERIFY2(places(language(2, Msg(n))) == persian, qPrintable(QString::number(n)));
            QVERIFY2(places(language(3, Msg(n))) == persian, qPrintable(QString::number(n)));
        }
    }
};

QTEST_GUILESS_MAIN(TestCatalog)
#include "tst_catalog.moc"
