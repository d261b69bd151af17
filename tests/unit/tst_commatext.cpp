#include "core/base/commatext.h"

#include <QTest>

class TestCommaText : public QObject {
    Q_OBJECT
private slots:
    void split_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("listing line of a file, two-word name")
            << "[2024-06-11 10:00:00 UTC]  17B STANDARD my report.pdf"
            << QStringList{"[2024-06-11", "10:00:00", "UTC]",      "17B",
                           "STANDARD",    "my",       "report.pdf"};
        QTest::newRow("folder trail")
            << ",\"docs\",\"سال ۱۴۰۳\"" << QStringList{"", "docs", "سال ۱۴۰۳"};
        QTest::newRow("record line")
            << "OMB,0,\"/home/u/a,b.txt\",cp" << QStringList{"OMB", "0", "/home/u/a,b.txt", "cp"};
        QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",x" << QStringList{"say \"hi\"", "x"};
        QTest::newRow("unterminated quote runs to the end")
            << "a,\"b c,d" << QStringList{"a", "b c,d"};
        QTest::newRow("two commas give an empty field") << "a,,b" << QStringList{"a", "", "b"};
        QTest::newRow("trailing comma adds an empty field") << "a,b," << QStringList{"a", "b", ""};
        QTest::newRow("a last comma followed by blanks adds none")
            << "a,b,  " << QStringList{"a", "b"};
        QTest::newRow("lone comma") << "," << QStringList{"", ""};
        QTest::newRow("blanks around commas") << "  a ,  b  " << QStringList{"a", "b"};
        QTest::newRow("run of blanks is one separator") << "a    b" << QStringList{"a", "b"};
        QTest::newRow("tabs and control characters separate") << "a\tb\x01"
                                                                 "c\x1f"
                                                              << QStringList{"a", "b", "c"};
        QTest::newRow("text right after a closing quote") << "\"ab\"cd" << QStringList{"ab", "cd"};
        QTest::newRow("empty line") << "" << QStringList{};
        QTest::newRow("line of blanks") << "     " << QStringList{};
        QTest::newRow("expiry table line")
            << "│ expire-30 │ Enabled │ -      │ -    │ 30 DAYS │"
            << QStringList{"│", "expire-30", "│", "Enabled", "│",    "-",
                           "│", "-",         "│", "30",      "DAYS", "│"};
    }
    void split() {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(ombrix::splitCommaText(line), fields);
    }

    void joinRoundTrips_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain") << QStringList{"OMB", "0", "/tmp/a.txt", "cp"};
        QTest::newRow("awkward names")
            << QStringList{"OMB", "2", "/tmp/a, \"b\" c.txt", "", "پوشه من/فایل  دو.txt"};
        QTest::newRow("empty first") << QStringList{"", "x"};
    }
    void joinRoundTrips() {
        QFETCH(QStringList, fields);
        // Only the way back is compared, so the joined line may quote more than it must as long as
        // the fields survive.
        QCOMPARE(ombrix::splitCommaText(ombrix::joinCommaText(fields)), fields);
    }
};

QTEST_GUILESS_MAIN(TestCommaText)
#include "tst_commatext.moc"
