// Sync records: written in each date-time form and read back field by field,
// damaged lines refused, the scan date readable under any locale, the sync list
// model's cursor, and the status rewrite of a record's own line.
#include "core/autosend/synclist.h"
#include "core/autosend/syncsend.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;

namespace {

// Chosen so that mistakes show: day 15 cannot pass for a month, and hour 20 reads 08 PM in a
// 12-hour form but 20 in a 24-hour one.
const QDateTime kEvening(QDate(2026, 12, 15), QTime(20, 5, 9));
// Day, month, hour and second are single digits, so a form that drops the leading zeros fails: the
// scan form must give 02/01/2026 07:00:01 AM.
const QDateTime kMorning(QDate(2026, 1, 2), QTime(7, 0, 1));
// At midnight the detection form under de_DE drops the time and leaves a date alone, while the
// scan form still writes 12:00:00 AM. A record's date-time can therefore have one, two or three
// blank-separated pieces.
const QDateTime kMidnight(QDate(2026, 3, 4), QTime(0, 0));

} // namespace

// Qt Test runs a slot once for each row that its namesake ending in _data adds, and QFETCH picks
// up the columns by name and type. A column renamed or retyped in one place must be changed in the
// other too.
class TestSyncRecord : public QObject {
    Q_OBJECT
private slots:
    void writtenRecordsReadBack_data() {
        QTest::addColumn<QString>("dateTime");
        // How many parts the date-time splits into at blanks: 3 with a day half, 2 for a 24-hour
        // form, 1 for a bare date.
        QTest::addColumn<int>("pieces");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");

        const QString persian = QStringLiteral("گزارش سالانه ۱۴۰۳.txt");
        QTest::newRow("12-hour scan form, Persian name")
            << scanDateTimeText(kEvening, QLocale("fa_IR")) << 3 << "/home/ali/عکس ها"
            << "/" << persian;
        QTest::newRow("12-hour scan form, C locale")
            << scanDateTimeText(kMorning, QLocale::c()) << 3 << "/data"
            << "/a/b/"
            << "beach 01.jpg";
        // Commas and blanks inside folder and name look like the separators of the line, so a
        // reader that splits at every comma breaks here.
        QTest::newRow("12-hour detection form (en_US)")
            << detectionDateTimeText(kEvening, QLocale("en_US")) << 3 << "/d"
            << "/x, y/"
            << "a,b.txt";
        QTest::newRow("24-hour detection form (de_DE)")
            << detectionDateTimeText(kEvening, QLocale("de_DE")) << 2 << "/d"
            << "/"
            << "say \"hi\".txt";
        // The hardest case for quoting: a name that is a single quote is written as four, the
        // outer pair around a doubled one.
        QTest::newRow("24-hour detection form (fa_IR)")
            << detectionDateTimeText(kMorning, QLocale("fa_IR")) << 2 << "/d e"
            << "/\"q\"/"
            << "\"";
        // Leading, trailing and repeated blanks belong to the name, so nothing on the way out or
        // back may trim or collapse them.
        QTest::newRow("midnight detection form")
            << detectionDateTimeText(kMidnight, QLocale("de_DE")) << 1 << "/d"
            << "/a/"
            << "  two  blanks  ";
        QTest::newRow("root with a trailing slash")
            << scanDateTimeText(kMidnight, QLocale::c()) << 3 << "/"
            << "/tmp/"
            << "x";
    }
    void writtenRecordsReadBack() {
        QFETCH(QString, dateTime);
        QFETCH(int, pieces);
        QFETCH(QString, root);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        // Checks the row itself first: should the locale data give another shape, the test stops
        // here instead of passing on a form it was not meant to try.
        QCOMPARE(dateTime.split(u' ').size(), pieces);
        const SyncRecord written{kStatusFailed, dateTime, root, folder, name};
        const QString line = written.line();
        // The status stands right after the tag, and the failed one is written as 1.
        QVERIFY2(line.startsWith(SiteTag + ",1,"), qPrintable(line));
        const std::optional<SyncRecord> read = readSyncRecord(line);
        // A failed check returns from the slot, so the optional is not dereferenced below when the
        // line did not read.
        QVERIFY2(read, qPrintable(line));
        QCOMPARE(read->status, kStatusFailed);
        QCOMPARE(read->dateTime, dateTime);
        QCOMPARE(read->root, root);
        QCOMPARE(read->folder, folder);
        QCOMPARE(read->name, name);
        // Writing the read record must give the same text to the letter, because
        // rewriteRecordLine() is handed such a text to find the record's line in the file.
        QCOMPARE(read->line(), line);
        // The date piece is the text before the first blank; for the midnight row, which has no
        // blank, that is the whole date-time.
        QCOMPARE(read->datePiece(), dateTime.section(u' ', 0, 0));
    }

    void scanFormIsTwelveHour_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("text");
        QTest::newRow("evening") << kEvening << "15/12/2026 08:05:09 PM";
        QTest::newRow("morning") << kMorning << "02/01/2026 07:00:01 AM";
        // Hour 0 is written as 12 AM and hour 12 as 12 PM; a plain remainder by 12 would give 00
        // for both.
        QTest::newRow("midnight") << kMidnight << "04/03/2026 12:00:00 AM";
        QTest::newRow("noon") << QDateTime(QDate(2026, 3, 4), QTime(12, 0))
                              << "04/03/2026 12:00:00 PM";
    }
    void scanFormIsTwelveHour() {
        QFETCH(QDateTime, when);
        QFETCH(QString, text);
        QCOMPARE(scanDateTimeText(when, QLocale::c()), text);
    }

    void fullPathJoinsRootFolderAndName_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("file in the root") << "/home/u/Photos"
                                          << "/"
                                          << "/home/u/Photos/n";
        QTest::newRow("two levels down") << "/home/u/Photos"
                                         << "/a/b/"
                                         << "/home/u/Photos/a/b/n";
        // The root already ends in the slash that the folder begins with, so plain joining would
        // give //etc/n.
        QTest::newRow("root chosen as /") << "/"
                                          << "/etc/"
                                          << "/etc/n";
    }
    void fullPathJoinsRootFolderAndName() {
        QFETCH(QString, root);
        QFETCH(QString, folder);
        QFETCH(QString, path);
        // The extra parentheses keep the commas inside the braces from being taken for separators
        // of the macro's arguments.
        QCOMPARE((SyncRecord{kStatusWaiting, "d", root, folder, "n"}.fullPath()), path);
    }

    // These lines are typed by hand, not made by line(), so a mistake shared by writer and reader
    // cannot hide here.
    void linesOfOtherShapesRead_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QString>("name");
        QTest::newRow("Persian day-half text")
            << SiteTag + ",0,15/12/2026 08:05:09 ب.ظ,\"/r\",\"/\",\"n.txt\""
            << "15/12/2026 08:05:09 ب.ظ"
            << "n.txt";
        QTest::newRow("24-hour, comma and blank in the name")
            << SiteTag + ",2,15.12.26 20:05:09,\"/r\",\"/a/\",\"x, y.txt\""
            << "15.12.26 20:05:09"
            << "x, y.txt";
        QTest::newRow("midnight form") << SiteTag + ",0,15.12.26,\"/r\",\"/\",\"n\""
                                       << "15.12.26"
                                       << "n";
        // "d t" is no date at all and still reads: the date-time is kept as text and is not
        // checked against a calendar.
        QTest::newRow("doubled quote") << SiteTag + ",1,d t,\"/r\",\"/\",\"a\"\"b\""
                                       << "d t"
                                       << "a\"b";
    }
    void linesOfOtherShapesRead() {
        QFETCH(QString, line);
        QFETCH(QString, dateTime);
        QFETCH(QString, name);
        const std::optional<SyncRecord> read = readSyncRecord(line);
        QVERIFY(read);
        QCOMPARE(read->dateTime, dateTime);
        QCOMPARE(read->name, name);
        QCOMPARE(read->line(), line);
    }

    // Most rows spoil one thing in a line that would otherwise read, such as a missing closing
    // quote or an empty field, so a failing row points at the rule that was lost.
    void damagedLinesDoNotRead_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
        QTest::newRow("tag only") << SiteTag;
        QTest::newRow("short") << SiteTag + ",0,\"/r\",\"/\"";
        QTest::newRow("no date-time") << SiteTag + ",0,\"/r\",\"/\",\"n\"";
        QTest::newRow("other tag") << "OTHER,0,d t a,\"/r\",\"/\",\"n\"";
        // Three pieces are the most a date-time may have; one, two and three are read elsewhere in
        // this class.
        QTest::newRow("four date pieces") << SiteTag + ",0,a b c d,\"/r\",\"/\",\"n\"";
        QTest::newRow("name not quoted") << SiteTag + ",0,d t a,\"/r\",\"/\",n";
        QTest::newRow("cut in the name") << SiteTag + ",0,d t a,\"/r\",\"/\",\"na";
        QTest::newRow("empty name") << SiteTag + ",0,d t a,\"/r\",\"/\",\"\"";
        QTest::newRow("empty status") << SiteTag + ",,d t a,\"/r\",\"/\",\"n\"";
        QTest::newRow("blank after a comma") << SiteTag + ",0, d t a,\"/r\",\"/\",\"n\"";
    }
    void damagedLinesDoNotRead() {
        QFETCH(QString, line);
        QVERIFY(!readSyncRecord(line));
    }

    void scanDateReadsUnderAnyLocale_data() {
        QTest::addColumn<QString>("writtenUnder");
        QTest::addColumn<QString>("readUnder");
        QTest::newRow("fa_IR to en_US") << "fa_IR"
                                        << "en_US";
        QTest::newRow("en_US to de_DE") << "en_US"
                                        << "de_DE";
        QTest::newRow("de_DE to C") << "de_DE"
                                    << "C";
    }
    void scanDateReadsUnderAnyLocale() {
        QFETCH(QString, writtenUnder);
        QFETCH(QString, readUnder);
        // The 700 milliseconds are there to be lost: both forms stop at whole seconds, so
        // 20:05:09.700 comes back as 20:05:09.
        const QDateTime when(QDate(2026, 12, 15), QTime(20, 5, 9, 700));
        const QDateTime whole(QDate(2026, 12, 15), QTime(20, 5, 9));
        const QString text = formatStoredDateTime(when);
        // The stored form is written without naming a locale, so the region it is read under must
        // make no difference.
        QCOMPARE(parseStoredDateTime(text, QLocale(readUnder)), whole);
        // The region's own form, as settings written before still hold it.
        const QString regional = formatRegionalDateTime(when, QLocale(writtenUnder));
        // The regional form is read under the region that wrote it; reading it under another is
        // not promised, as the German text refused under en_US below shows.
        QCOMPARE(parseStoredDateTime(regional, QLocale(writtenUnder)), whole);
    }

    void unreadableScanDateIsAnError_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << "null";
        QTest::newRow("empty") << "";
        QTest::newRow("other region's form") << "15.12.26 16:05:06";
    }
    void unreadableScanDateIsAnError() {
        QFETCH(QString, text);
        // Passes if Error is thrown; an invalid date-time returned quietly would fail the row.
        QVERIFY_THROWS_EXCEPTION(Error, parseStoredDateTime(text, QLocale("en_US")));
    }

    void listLoadSkipsWhatDoesNotRead() {
        const QString good1 = SyncRecord{kStatusSent, "d t a", "/r", "/", "one"}.line();
        const QString good2 = SyncRecord{kStatusWaiting, "d t", "/r", "/a/", "two"}.line();
        SyncList list;
        // A load starts the list anew: the cursor set here must be back at 0 at the end.
        list.setCursor(1);
        QCOMPARE(list.load({good1, SiteTag + ",0,broken", "", good2, "garbage"}), 2);
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.at(0).name, QStringLiteral("one"));
        QCOMPARE(list.at(1).folder, QStringLiteral("/a/"));
        QCOMPARE(list.cursor(), 0);
    }

    // A record read from "log/sync" knows where its line begins, whatever
    // stands around it (a byte-order mark, line breaks of every kind, empty,
    // damaged and Persian lines), so that its status is written there alone; a
    // UTF-16 file gives no place. The failed records are counted as statuses change.
    void loadedRecordsKnowWhereTheirLinesBegin_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("lineBreak");
        QTest::addColumn<bool>("utf16");
        QTest::newRow("CR LF") << QByteArray() << QByteArray("\r\n") << false;
        QTest::newRow("LF, a byte-order mark")
            << QByteArray("\xEF\xBB\xBF") << QByteArray("\n") << false;
        QTest::newRow("CR") << QByteArray() << QByteArray("\r") << false;
        // The first two columns go unused in this row, since writeTextFile() makes the whole file.
        QTest::newRow("UTF-16") << QByteArray() << QByteArray("\r\n") << true;
    }
    void loadedRecordsKnowWhereTheirLinesBegin() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, lineBreak);
        QFETCH(bool, utf16);
        QTemporaryDir dir;
        const QString file = dir.filePath("sync");
        // The Persian name takes more bytes in UTF-8 than it has characters, so a place counted in
        // characters would be wrong for the records after it.
        const QList<SyncRecord> records{
            {kStatusFailed, "d t a", "/r", "/", QStringLiteral("سند ۱.txt")},
            {kStatusWaiting, "d t", "/r", "/a/", "two"},
            {kStatusWaiting, "d", "/r", "/", "three"}};
        // The last record brings a line break of its own, so an empty line of another kind of
        // break may stand before it, and its place must be past those two bytes.
        const QStringList lines{records[0].line(), "", SiteTag + ",0,broken", records[1].line(),
                                "\r\n" + records[2].line()};
        if (utf16) {
            writeTextFile(file, lines, TextEncoding::Utf16LE);
        } else {
            QByteArray bytes = head;
            for (const QString& line : lines)
                bytes += line.toUtf8() + lineBreak;
            // Written as raw bytes to keep the row's line breaks exact; the file is closed at the
            // end of this block, before the list loads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        SyncList list;
        // The result counts the lines refused, not those kept: the broken one gives 1, empty lines
        // count for nothing, and three records remain.
        QCOMPARE(list.loadFile(file), 1);
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.failedCount(), 1);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        for (qsizetype k = 0; k < list.count(); ++k) {
            QCOMPARE(list.at(k), records[k]);
            if (utf16) {
                // -1 stands for no known place.
                QCOMPARE(list.lineAt(k), -1);
                continue;
            }
            const QByteArray line = records[k].line().toUtf8();
            // Places are byte offsets from the start of the file, a byte-order mark included:
            // after one of three bytes the first record begins at 3.
            QCOMPARE(bytes.mid(list.lineAt(k), line.size()), line);
        }
        // The count goes from 1 to 0 as the failed record becomes sent, then to 2 as the other two
        // fail.
        list.setStatus(0, kStatusSent);
        list.setStatus(1, kStatusFailed);
        list.setStatus(2, kStatusFailed);
        QCOMPARE(list.failedCount(), 2);
        // Setting a failed record to failed again must not count it twice.
        list.setStatus(2, kStatusFailed);
        QCOMPARE(list.failedCount(), 2);
    }

    void cursorPassesOverSentRecords_data() {
        // One character for each record's status, in list order: 0 waiting, 1 failed, 2 sent.
        QTest::addColumn<QString>("statuses");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("next"); // -1: none up to the end
        QTest::newRow("on a waiting record") << "201" << 1 << 1;
        QTest::newRow("sent then failed") << "221" << 0 << 2;
        // Records 0 and 1 are unsent but lie before the cursor; the search runs to the end and
        // does not wrap around.
        QTest::newRow("all sent to the end") << "0122" << 2 << -1;
        QTest::newRow("empty list") << "" << 0 << -1;
    }
    void cursorPassesOverSentRecords() {
        QFETCH(QString, statuses);
        QFETCH(int, cursor);
        QFETCH(int, next);
        SyncList list;
        for (QChar s : statuses)
            list.append(SyncRecord{QString(s), "d", "/r", "/", "n"});
        list.setCursor(cursor);
        const std::optional<qsizetype> found = list.nextUnsent();
        QCOMPARE(found ? int(*found) : -1, next);
        // Looking for the next unsent record leaves the cursor where it was; moving it is up to
        // the caller.
        QCOMPARE(list.cursor(), qsizetype(cursor));
    }

    void advanceWrapsAfterTheLast() {
        SyncList list;
        for (int i = 0; i < 3; ++i)
            list.append(SyncRecord{kStatusWaiting, "d", "/r", "/", QString::number(i)});
        // The result tells whether the cursor wrapped: 0 to 1 and 1 to 2 give false, and the step
        // from the last record gives true and returns to 0.
        QVERIFY(!list.advance());
        QVERIFY(!list.advance());
        QCOMPARE(list.cursor(), 2);
        QVERIFY(list.advance());
        QCOMPARE(list.cursor(), 0);
    }

    // The rewrite finds the record's own line whatever shape its date-time has,
    // changes every identical copy, and leaves every other line as it was.
    void statusRewriteChangesTheRecordsOwnLine_data() {
        QTest::addColumn<QString>("dateTime");
        QTest::newRow("12-hour") << scanDateTimeText(kEvening, QLocale::c());
        QTest::newRow("24-hour") << detectionDateTimeText(kEvening, QLocale("de_DE"));
        QTest::newRow("midnight") << detectionDateTimeText(kMidnight, QLocale("de_DE"));
    }
    void statusRewriteChangesTheRecordsOwnLine() {
        QFETCH(QString, dateTime);
        QTemporaryDir dir;
        const QString file = dir.filePath("sync");
        const SyncRecord target{kStatusWaiting, dateTime, "/r", "/a/", "x \"1\".txt"};
        // Differs from the target in the name alone, so a match on date, root and folder would
        // wrongly change it too.
        const SyncRecord other{kStatusWaiting, dateTime, "/r", "/a/", "y.txt"};
        // Two copies of the target between two other lines show that the rewrite does not stop at
        // the first match and keeps the order.
        writeTextFile(file, {other.line(), target.line(), target.line(), other.line()},
                      TextEncoding::Utf8);
        SyncRecord sent = target;
        sent.status = kStatusSent;
        rewriteRecordLine(file, target.line(), sent.line());
        QCOMPARE(readTextFile(file).lines,
                 (QStringList{other.line(), sent.line(), sent.line(), other.line()}));
        const std::optional<SyncRecord> reread = readSyncRecord(readTextFile(file).lines.at(1));
        QVERIFY(reread);
        QCOMPARE(reread->status, kStatusSent);
    }

    void statusRewriteOfAMissingFileIsAnError() {
        QTemporaryDir dir;
        // A missing file is reported by an exception, so a caller cannot take an unwritten status
        // for a written one.
        QVERIFY_THROWS_EXCEPTION(Error, rewriteRecordLine(dir.filePath("nothing"), "a", "b"));
    }
};

// Runs with a core application and no display. The moc output is included after it because the
// Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestSyncRecord)
#include "tst_syncrecord.moc"
