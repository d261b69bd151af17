/*
 * Checks the text side of downloading: turning a listing line into an entry, showing a stored
 * name, proposing a file name for it, judging a finished download by its captured output, and
 * converting dates to the Persian calendar. The input is strings and dates held in the tables, so
 * no storage client, file or network is needed. The name tests start from the stored key, the form
 * that parseListingLine gives back. Dates are checked twice: chosen days as text, then 51 years
 * day by day against Qt's Jalali calendar, with the known differences written into the expected
 * values.
 */
#include "core/base/shownname.h"
#include "core/download/listing.h"
#include "core/download/persiandate.h"
#include "core/download/remotefolder.h"

#include <QCalendar>
#include <QDate>
#include <QTest>

using ombrix::parseListingLine;

class TestListing : public QObject {
    Q_OBJECT
private slots:
    // A listed name never leads a save out of the chosen folder: the dialog
    // proposes its last part only, without control characters.
    void saveNameIsTheLastPartOnly_data() {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("plain") << "report 2024.pdf"
                               << "report 2024.pdf";
        QTest::newRow("persian") << "گزارش سال.pdf"
                                 << "گزارش سال.pdf";
        // Just the folder part goes; a name that starts with a dot keeps it.
        QTest::newRow("parent folder") << "../.bashrc"
                                       << ".bashrc";
        QTest::newRow("far up") << "../../../../var/x"
                                << "x";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        // A backslash separates parts as well as a slash, so this path is also cut down to its
        // last part.
        QTest::newRow("backslashes") << "..\\..\\boot.ini"
                                     << "boot.ini";
        // The escape character is dropped, but the "[31m" after it is ordinary text and stays.
        QTest::newRow("control characters") << "a\nb\tc\x1b[31m.txt"
                                            << "abc[31m.txt";
        // A last part of ".." would name a folder, so the proposal is empty.
        QTest::newRow("dot dot alone") << "a/.."
                                       << "";
        // Nothing follows the final slash, so the last part is empty.
        QTest::newRow("a folder's name") << "photos/"
                                         << "";
    }
    void saveNameIsTheLastPartOnly() {
        QFETCH(QString, object);
        QFETCH(QString, proposed);
        QCOMPARE(ombrix::saveNameFor(object), proposed);
    }

    // What the listing shows of a stored name and what the save dialog proposes
    // for it: what the user reads is what is stored, and the proposed file
    // name ends as it reads.
    void namesShownAndProposed_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("proposed");
        const QString lri = QString(QChar(0x2066)), pdi = QString(QChar(0x2069));
        const auto sign = [&](const char* code) {
            return lri + QChar(0x27E8) + QLatin1String(code) + QChar(0x27E9) + pdi;
        };
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf"
                               << "report.pdf";
        // Drawn as stored, the override would make this look like "reportexe.txt" although it ends
        // in .exe. The shown name spells the override out, and the proposed name drops it.
        QTest::newRow("right-to-left override")
            << QStringLiteral("report\u202Etxt.exe") << "report" + sign("U+202E") + "txt.exe"
            << "reporttxt.exe";
        // The isolate marks used by sign are on this list too: a stored one is itself spelled out,
        // so it cannot close the isolate around a sign.
        QTest::newRow("every bidirectional control")
            << QStringLiteral(
                   "a\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cb")
            << "a" + sign("U+202A") + sign("U+202B") + sign("U+202C") + sign("U+202D") +
                   sign("U+2066") + sign("U+2067") + sign("U+2068") + sign("U+2069") +
                   sign("U+200E") + sign("U+200F") + sign("U+061C") + "b"
            << "ab";
        QTest::newRow("other invisible format characters")
            << QStringLiteral("x\uFEFFy\u00ADz\u2060.txt")
            << "x" + sign("U+FEFF") + "y" + sign("U+00AD") + "z" + sign("U+2060") + ".txt"
            << "xyz.txt";
        // This character takes two UTF-16 units. It must become one sign with its full code, not
        // one for each half, so the name has to be read by code point.
        QTest::newRow("a tag beyond the first plane")
            << QString::fromUcs4(U"f\U000E0041.txt") << "f" + sign("U+E0041") + ".txt"
            << "f.txt";
        // Controls below U+0020 are shown as the picture at U+2400 plus their code: line feed 0x0A
        // gives U+240A and escape 0x1B gives U+241B. Delete, 0x7F, has its own picture at U+2421.
        QTest::newRow("line break, tab, escape, delete")
            << "a\nb\tc\x1b[1m\x7f.txt" << QStringLiteral("a\u240Ab\u2409c\u241B[1m\u2421.txt")
            << "abc[1m.txt";
        // U+0085 has no control picture, so it gets the bracketed code, while the carriage return
        // beside it gets U+240D.
        QTest::newRow("carriage return and a C1 control")
            << QStringLiteral("a\r\u0085b") << QStringLiteral("a\u240D") + sign("U+0085") + "b"
            << "ab";
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a" + sign("U+2028") + "b"
                                        << "ab";
        // The non-joiner U+200C is invisible too, but Persian spelling needs it, so both results
        // keep it.
        QTest::newRow("persian with the non-joiner it is spelled with")
            << QStringLiteral("می\u200Cخواهم.txt") << QStringLiteral("می\u200Cخواهم.txt")
            << QStringLiteral("می\u200Cخواهم.txt");
        // A stored U+240A is a printable character, so it also stays in the proposed name, where a
        // real line break would be dropped.
        QTest::newRow("the control pictures themselves stay")
            << QStringLiteral("a\u240Ab") << QStringLiteral("a\u240Ab")
            << QStringLiteral("a\u240Ab");
        // The proposed name loses the override along with its folder; the shown name keeps the
        // whole path and marks it.
        QTest::newRow("an override in a folder part")
            << QStringLiteral("x\u202E/gpj.exe") << "x" + sign("U+202E") + "/gpj.exe"
            << "gpj.exe";
    }
    void namesShownAndProposed() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, proposed);
        QCOMPARE(ombrix::shownName(stored), shown);
        QCOMPARE(ombrix::saveNameFor(stored), proposed);
    }

    // A download's capture: only the client's own error and total lines count,
    // never a name or path it printed.
    void downloadOutcomes_data() {
        using ombrix::DownloadOutcome;
        QTest::addColumn<QStringList>("capture");
        QTest::addColumn<int>("outcome");
        // The destination path contains the word ERRORS, so a plain search for "ERROR" in the
        // capture would call this arrived file failed.
        const QString copied = "`ombrix/alimain/a.txt` -> `/home/u/ERRORS/a.txt`";
        QTest::newRow("arrived") << QStringList{"`ombrix/alimain/a.txt` -> `/home/u/a.txt`",
                                                "Total: 17 B, Transferred: 17 B, Speed: 1 KiB/s"}
                                 << int(DownloadOutcome::Arrived);
        QTest::newRow("arrived into a folder named ERRORS")
            << QStringList{copied, "Total: 17 B, Transferred: 17 B, Speed: 1 KiB/s"}
            << int(DownloadOutcome::Arrived);
        QTest::newRow("failed") << QStringList{"mc: <ERROR> Failed to copy `ombrix/alimain/a.txt`. "
                                               "Object does not exist."}
                                << int(DownloadOutcome::Failed);
        // The reverse case: a file name contains a word from the total line, and the error must
        // still win.
        QTest::newRow("a file named Transferred that failed")
            << QStringList{"mc: <ERROR> Failed to copy `ombrix/alimain/Transferred`. Reset."}
            << int(DownloadOutcome::Failed);
        // An empty capture proves neither result, so it is Unknown and not Failed.
        QTest::newRow("nothing said") << QStringList{} << int(DownloadOutcome::Unknown);
    }
    void downloadOutcomes() {
        QFETCH(QStringList, capture);
        QFETCH(int, outcome);
        QCOMPARE(int(ombrix::downloadOutcome(capture)), outcome);
    }

    // Lines as the storage client prints them.
    void entries_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        QTest::newRow("file") << "[2024-06-11 10:00:00 UTC]  17B STANDARD report.pdf" << false
                              << "report.pdf"
                              << "17B";
        // A folder line has no storage class. The name keeps its final slash.
        QTest::newRow("folder") << "[2024-06-11 10:00:00 UTC]     0B photos/" << true << "photos/"
                                << "0B";
        QTest::newRow("two-word name")
            << "[2024-06-11 10:00:00 UTC] 1.2MiB STANDARD my report.pdf" << false << "my report.pdf"
            << "1.2MiB";
        QTest::newRow("comma in name")
            << "[2024-06-11 10:00:00 UTC]  17B STANDARD a,b.txt" << false << "a,b.txt"
            << "17B";
        QTest::newRow("run of blanks")
            << "[2024-06-11 10:00:00 UTC]  17B STANDARD a  b.txt" << false << "a  b.txt"
            << "17B";
        // One blank ends the storage class, and any further blank belongs to the name. Blanks
        // before the size are mere padding.
        QTest::newRow("leading blank in name")
            << "[2024-06-11 10:00:00 UTC]  17B STANDARD  lead.txt" << false << " lead.txt"
            << "17B";
        QTest::newRow("quotes") << "[2024-06-11 10:00:00 UTC]  17B STANDARD \"quoted\" 'x'.txt"
                                << false << "\"quoted\" 'x'.txt"
                                << "17B";
        QTest::newRow("persian file")
            << "[2024-06-11 10:00:00 UTC] 5.0MiB STANDARD گزارش سال ۱۴۰۳.pdf" << false
            << "گزارش سال ۱۴۰۳.pdf"
            << "5.0MiB";
        QTest::newRow("persian folder")
            << "[2024-06-11 10:00:00 UTC]     0B اسناد من/" << true << "اسناد من/"
            << "0B";
        // The final slash makes this a folder, so the word STANDARD is part of its name and must
        // not be taken off as a class.
        QTest::newRow("folder named like the storage class")
            << "[2024-06-11 10:00:00 UTC]     0B STANDARD docs/" << true << "STANDARD docs/"
            << "0B";
        // The class is removed once; the second STANDARD begins the name.
        QTest::newRow("file with STANDARD in its name")
            << "[2024-06-11 10:00:00 UTC]  17B STANDARD STANDARD.txt" << false << "STANDARD.txt"
            << "17B";
        // The client writes "%" and control characters of a name as %XX of
        // their bytes: the listing gives back the stored key.
        QTest::newRow("line break and override, encoded")
            << QStringLiteral("[2024-06-11 10:00:00 UTC]    17B STANDARD a%0Ab\u202Etxt.exe")
            << false << QStringLiteral("a\nb\u202Etxt.exe") << "17B";
        QTest::newRow("percent sign, encoded")
            << "[2024-06-11 10:00:00 UTC]    17B STANDARD 100%25 sure.txt" << false
            << "100% sure.txt"
            << "17B";
        // %C2%85 is one character, U+0085, in two UTF-8 bytes, so the bytes must be joined before
        // they are decoded. Decoding each alone would give two wrong characters.
        QTest::newRow("carriage return, tab and C1 in a folder, encoded")
            << "[2024-06-11 10:00:00 UTC]     0B a%0D%09b%C2%85/" << true
            << QStringLiteral("a\r\tb\u0085/") << "0B";
        // A "%" without two hex digits after it is itself, and so is one at the end.
        QTest::newRow("percent signs that stand for no byte")
            << "[2024-06-11 10:00:00 UTC]    17B STANDARD a%;b%4 %zz%" << false << "a%;b%4 %zz%"
            << "17B";
        // The class column is not tied to the word STANDARD.
        QTest::newRow("other storage class")
            << "[2024-06-11 10:00:00 UTC]  17B REDUCED_REDUNDANCY old.bak" << false << "old.bak"
            << "17B";
    }
    void entries() {
        QFETCH(QString, line);
        QFETCH(bool, isFolder);
        QFETCH(QString, name);
        QFETCH(QString, size);
        const auto entry = parseListingLine(line);
        // Ends the test when the line was not parsed, before entry is dereferenced below.
        QVERIFY(entry);
        QCOMPARE(entry->isFolder, isFolder);
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->size, size);
        // The rows share one timestamp, so date and time need no columns. The brackets and the
        // zone are not part of either.
        QCOMPARE(entry->date, QString("2024-06-11"));
        QCOMPARE(entry->time, QString("10:00:00"));
    }

    void notEntries_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("blank line") << "";
        QTest::newRow("line of blanks") << "    ";
        QTest::newRow("too few fields") << "[2024-06-11 10:00:00 UTC] 17B";
        // The blank after the size is there but no name follows it, so the line is refused instead
        // of giving an entry with an empty name.
        QTest::newRow("no name after size") << "[2024-06-11 10:00:00 UTC] 17B ";
    }
    void notEntries() {
        QFETCH(QString, line);
        QVERIFY(!parseListingLine(line));
    }

    void persianDates_data() {
        QTest::addColumn<QDate>("gregorian");
        QTest::addColumn<QString>("persian");
        // Month and day are padded to two digits. 1403 began on 20 March 2024; two months of 31
        // days lead to 21 May as 1 Khordad, and 11 June is 21 days later, hence 03/22.
        QTest::newRow("listing day") << QDate(2024, 6, 11) << "1403/03/22";
        QTest::newRow("new year 1403") << QDate(2024, 3, 20) << "1403/01/01";
        QTest::newRow("last day of 1402") << QDate(2024, 3, 19) << "1402/12/29";
        QTest::newRow("leap day of 1403") << QDate(2025, 3, 20) << "1403/12/30";
        // The four-year rule makes 1407 a leap year, as 1403 was. The row holds the formulas to
        // their own result, which differs from the calendar's, as explained further down.
        QTest::newRow("formula's 1407") << QDate(2029, 3, 20) << "1407/12/30";
        // Six months of 31 days and three of 30 make 276 days from 20 March to 21 December.
        QTest::newRow("first of Dey") << QDate(2024, 12, 21) << "1403/10/01";
        QTest::newRow("end of a Gregorian year") << QDate(2023, 12, 31) << "1402/10/10";
        QTest::newRow("formula's 1371 leap day") << QDate(1993, 3, 20) << "1371/12/30";
    }
    void persianDates() {
        QFETCH(QDate, gregorian);
        QFETCH(QString, persian);
        QCOMPARE(ombrix::persianDateText(gregorian.year(), gregorian.month(), gregorian.day()),
                 persian);
    }

    // The formulas agree with the Jalali calendar day by day from 1990 to 2040
    // except around four leap years, which the calendar places elsewhere than
    // the formulas' four-year rule: from 1992-03-20 to 1993-03-19 they run one
    // day ahead of the calendar; from 2029-03-21 to 2030-03-20, 2033-03-21 to
    // 2034-03-20 and 2037-03-21 to 2038-03-20 one day behind; and 1993-03-20,
    // 2029-03-20, 2033-03-20 and 2037-03-20 become an Esfand 30 that the
    // calendar's year does not have.
    void formulasAgainstTheJalaliCalendar() {
        const QCalendar jalali(QCalendar::System::Jalali);
        struct Span {
            QDate from, to;
            int offset; // days the formulas' date is after the calendar's
        };
        // Both ends of a span belong to it. For 1992-03-20 the offset +1 looks up the calendar's
        // date for 1992-03-21, which is 1371/01/01, the day the formulas already give.
        const QList<Span> spans = {
            {QDate(1992, 3, 20), QDate(1993, 3, 19), +1},
            {QDate(2029, 3, 21), QDate(2030, 3, 20), -1},
            {QDate(2033, 3, 21), QDate(2034, 3, 20), -1},
            {QDate(2037, 3, 21), QDate(2038, 3, 20), -1},
        };
        // These days need their own rule, because no shift of the calendar yields an Esfand 30
        // that it does not have.
        const QList<QDate> extraLeapDays = {QDate(1993, 3, 20), QDate(2029, 3, 20),
                                            QDate(2033, 3, 20), QDate(2037, 3, 20)};
        for (QDate d(1990, 1, 1); d <= QDate(2040, 12, 31); d = d.addDays(1)) {
            int y = d.year(), m = d.month(), day = d.day();
            // Converts its three arguments in place, so it works on copies and d stays the
            // Gregorian day for the lookups below.
            ombrix::convertdate(y, m, day);
            QCalendar::YearMonthDay expected;
            if (extraLeapDays.contains(d)) {
                const auto calendar = jalali.partsFromDate(d);
                // The calendar may already be in the next year. 2029-03-20 is 1408/01/01 there, so
                // the expected year steps back to give 1407/12/30. 1993-03-20 is still 1371/12/29,
                // so its year stays and 1371/12/30 is expected.
                expected = {calendar.month == 1 ? calendar.year - 1 : calendar.year, 12, 30};
            } else {
                int offset = 0;
                for (const Span& span : spans)
                    if (d >= span.from && d <= span.to)
                        offset = span.offset;
                // The spans do not overlap, so at most one sets the offset; a day outside them
                // keeps 0 and is compared with the calendar directly.
                expected = jalali.partsFromDate(d.addDays(offset));
            }
            // The first mismatch ends the test, and its message names the Gregorian day with both
            // results.
            if (y != expected.year || m != expected.month || day != expected.day)
                QFAIL(qPrintable(QString("%1 gives %2/%3/%4, expected %5/%6/%7")
                                     .arg(d.toString(Qt::ISODate))
                                     .arg(y)
                                     .arg(m)
                                     .arg(day)
                                     .arg(expected.year)
                                     .arg(expected.month)
                                     .arg(expected.day)));
        }
    }
};

// Starts a QCoreApplication, so the tests run without a display. The .moc include below is needed
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestListing)
#include "tst_listing.moc"
