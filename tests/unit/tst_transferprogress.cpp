// The progress line of a transfer: sizes and times as people read them, and
// the speed and time left taken from the client's reports.
#include "core/base/catalog.h"
#include "core/storage/transferprogress.h"

#include <QTest>

using namespace ombrix;

class TestTransferProgress : public QObject {
    Q_OBJECT

private slots:
    void sizes_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("no bytes") << 2 << qint64(0) << "0 B";
        QTest::newRow("below a KiB") << 2 << qint64(1023) << "1023 B";
        QTest::newRow("one KiB") << 2 << qint64(1024) << "1.0 KB";
        QTest::newRow("below a MiB") << 2 << qint64(1024 * 1024 - 1) << "1024.0 KB";
        QTest::newRow("200 MiB") << 2 << qint64(200) * 1024 * 1024 << "200.0 MB";
        QTest::newRow("1.5 GiB") << 2 << qint64(3) * 512 * 1024 * 1024 << "1.50 GB";
        QTest::newRow("persian unit")
            << 1 << qint64(5) * 1024 * 1024 << QStringLiteral("5.0 مگابایت");
        QTest::newRow("arabic unit") << 3 << qint64(12) << QStringLiteral("12 بايت");
    }
    void sizes() {
        QFETCH(int, ln);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(sizeText(ln, bytes), text);
    }

    void durations_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "0:00";
        QTest::newRow("seconds") << qint64(9) << "0:09";
        QTest::newRow("minutes") << qint64(754) << "12:34";
        QTest::newRow("an hour on") << qint64(3600 + 62) << "1:01:02";
    }
    void durations() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(durationText(seconds), text);
    }

    // 10 MiB a second over the last seconds: speed and time left follow; a
    // part sent again (bytes given back) starts the speed over.
    void speedAndTimeLeft() {
        constexpr qint64 MiB = 1024 * 1024;
        TransferMeter meter;
        QVERIFY(!meter.started());
        QCOMPARE(progressText(2, meter), QString());
        meter.report(0, 100 * MiB, 1000);
        QCOMPARE(meter.bytesPerSecond(), 0.0);
        QCOMPARE(meter.secondsLeft(), qint64(-1));
        QCOMPARE(progressText(2, meter), QStringLiteral("0 B of 100.0 MB"));
        for (int second = 1; second <= 6; ++second)
            meter.report(second * 10 * MiB, 100 * MiB, 1000 + second * 1000);
        QCOMPARE(meter.bytesPerSecond(), double(10 * MiB));
        QCOMPARE(meter.secondsLeft(), qint64(4));
        QCOMPARE(progressText(2, meter),
                 QStringLiteral("60.0 MB of 100.0 MB  ·  10.0 MB/s  ·  0:04 left"));
        meter.report(50 * MiB, 100 * MiB, 7100);
        QCOMPARE(meter.bytesPerSecond(), 0.0);
        QCOMPARE(meter.done(), 50 * MiB);
        // Done: neither speed nor time left is shown.
        meter.report(100 * MiB, 100 * MiB, 9100);
        QCOMPARE(progressText(2, meter), QStringLiteral("100.0 MB of 100.0 MB"));
    }

    // The name keeps its own order in a line of the other direction: it is
    // isolated, and the line begins with the mark of the language's direction.
    void nameIsKeptApart() {
        const QString name = QStringLiteral("پشتیبان.zip");
        QCOMPARE(
            progressLine(2, QStringLiteral("File 1 of 3: "), name, QStringLiteral("1 B of 2 B")),
            QStringLiteral("\u200EFile 1 of 3: \u2068پشتیبان.zip\u2069  ·  1 B of 2 B"));
        QCOMPARE(progressLine(1, {}, QStringLiteral("a.txt")),
                 QStringLiteral("\u200F\u2068a.txt\u2069"));
    }
};

QTEST_GUILESS_MAIN(TestTransferProgress)
#include "tst_transferprogress.moc"
