/*
 * Checks three conversions from plain text: a user name into its access and bucket names, the
 * lines of an account file into optional values, and a client's captured table into a number of
 * days. Each test calls a function on literal input and compares the result, so the tests share no
 * state and can run in any order. A method ending in _data fills a table of rows, and Qt Test runs
 * the method of the same name once for each row.
 */
#include "core/storage/account.h"

#include <QTest>

class TestAccount : public QObject {
    Q_OBJECT
private slots:
    void namesFromUsername() {
        QCOMPARE(ombrix::accessName("ali"), QString("0ali"));
        QCOMPARE(ombrix::bucketName("ali"), QString("alimain"));
    }

    void accountFile() {
        // Blanks around the separators are dropped, and so are the quotes around the password,
        // while the comma between them stays.
        const auto account = ombrix::readAccountFile({
            "server,:,demo",
            "username , : , ali",
            "password,:,\"s3cret, with comma\"",
            "comment line",
        });
        QCOMPARE(account.server, std::optional<QString>("demo"));
        QCOMPARE(account.username, std::optional<QString>("ali"));
        QCOMPARE(account.password, std::optional<QString>("s3cret, with comma"));
    }

    void accountFileRules() {
        // Words are case-sensitive; a later line of the same word wins; a short
        // line gives nothing; a first field that only holds a word names nothing.
        const auto account = ombrix::readAccountFile({
            "Server,:,ignored",
            "server,:,first",
            "server,:,second",
            "username",
            "serverusername,:,both",
        });
        QCOMPARE(account.server, std::optional<QString>("second"));
        // Two lines could have set it: the bare "username" and "serverusername". Both must leave
        // the optional unset, not holding an empty string.
        QVERIFY(!account.username);
        QVERIFY(!account.password);
        QVERIFY(!ombrix::readAccountFile({}).server);
    }

    // A password that holds "server" or "username", a comma or blanks is a
    // password, whole: it never becomes the server name (shown in the clear and
    // sent in the storage address) or the user name and bucket.
    void accountValuesStayWhole_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("password holds server")
            << QStringList{"server,:,demo", "username,:,ali", "password,:,myserver9"} << "demo"
            << "ali"
            << "myserver9";
        QTest::newRow("password holds username, before the others")
            << QStringList{"password,:,username-is-not", "server,:,demo", "username,:,ali"}
            << "demo"
            << "ali"
            << "username-is-not";
        // Only the blanks at the end go: "a b,c  d  " gives "a b,c  d", with its comma and the
        // double blank inside kept.
        QTest::newRow("comma and blanks in a password")
            << QStringList{"server , : , demo", "username,:,ali", "password,:,a b,c  d  "} << "demo"
            << "ali"
            << "a b,c  d";
        // The outer quotes go and each doubled quote inside becomes one, so "x,""y"" z" gives
        // x,"y" z.
        QTest::newRow("quoted password")
            << QStringList{"server,:,demo", "username,:,ali", R"(password,:,"x,""y"" z")"} << "demo"
            << "ali"
            << "x,\"y\" z";
    }
    void accountValuesStayWhole() {
        QFETCH(QStringList, lines);
        QFETCH(QString, server);
        QFETCH(QString, username);
        QFETCH(QString, password);
        const auto account = ombrix::readAccountFile(lines);
        QCOMPARE(account.server, std::optional<QString>(server));
        QCOMPARE(account.username, std::optional<QString>(username));
        QCOMPARE(account.password, std::optional<QString>(password));
    }

    void expiryDays_data() {
        QTest::addColumn<QStringList>("capture");
        QTest::addColumn<QString>("day");
        // Five lines stand before the row under test, which makes it the sixth of the capture.
        const QStringList box{"┌", "│ Expiration for latest version (Expiration): │", "├", "│ ID │",
                              "├"};
        // Split at blanks, the days are the tenth word of the sixth line, whether or not another
        // field follows them.
        QTest::newRow("30 days") << (box + QStringList{"│ r1 │ ✓ │ - │ - │ 30 │ - │"}) << "30";
        QTest::newRow("30DAYS") << (box + QStringList{"│ r1 │ ✓ │ - │ - │ 30DAYS │"}) << "30";
        QTest::newRow("days in any case")
            << (box + QStringList{"│ r1 │ ✓ │ - │ - │ 7days │"}) << "7";
        // A field without a number gives "0", which stays apart from the "-1" of an error.
        QTest::newRow("null field") << (box + QStringList{"│ r1 │ ✓ │ - │ - │ null │"}) << "0";
        QTest::newRow("empty quoted field")
            << (box + QStringList{"│ r1 │ ✓ │ - │ - │ \"\" │"}) << "0";
        QTest::newRow("error") << QStringList{"mc: <ERROR> Unable to get lifecycle."} << "-1";
        // The error wins although the table holds a readable 30.
        QTest::newRow("error beside a table")
            << (box + QStringList{"│ r1 │ ✓ │ - │ - │ 30 │", "mc: <ERROR> Connection reset."})
            << "-1";
        // "ERROR" counts only where the client starts an error line, never in a rule's name.
        QTest::newRow("ERROR inside the table")
            << (box + QStringList{"│ ERROR_rule │ ✓ │ - │ - │ 30 │"}) << "30";
        QTest::newRow("no rule, one line")
            << QStringList{"No lifecycle expiry rules are set on `ombrix/alimain`."} << "0";
        // The line ends before the field with the days, which counts as no expiry and not as an
        // error.
        QTest::newRow("short sixth line") << (box + QStringList{"│ r1 │"}) << "0";
        QTest::newRow("empty capture") << QStringList{} << "0";
    }
    void expiryDays() {
        QFETCH(QStringList, capture);
        QFETCH(QString, day);
        QCOMPARE(ombrix::expiryDaysFromCapture(capture), day);
    }
};

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
