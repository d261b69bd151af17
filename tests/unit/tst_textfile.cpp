/*
 * Checks, on real files in a temporary folder, how text files are read as lines, how a search and
 * replace rewrites them, and how a marker is found in captured lines. Test rows hold raw bytes,
 * which go to a fresh file before the functions under test see it. Reading is checked through both
 * the whole-file call and the line-by-line callback, which must agree. Rewriting is checked on the
 * resulting bytes, since line breaks and encoding are part of what must survive.
 */
#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs a slot once per row of the slot with the same name plus "_data". One object serves
// the whole run, so the folder and the counter are shared by the cases.
class TestTextFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The counter gives each call its own file name ("1", "2" and so on), so no row reads what an
    // earlier one left behind.
    QString write(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QString::number(++m_count));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }
    // A file that cannot be opened gives an empty array. The rows of searchAndReplace all expect
    // some bytes, so a vanished file still fails them.
    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int m_count = 0;

private slots:
    void readsLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("cr") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("mixed, no final break")
            << QByteArray("a\r\nb\nc\rd") << QStringList{"a", "b", "c", "d"};
        // A break ends a line and does not open another: four breaks here give four lines, the
        // last of them empty, not five.
        QTest::newRow("empty lines kept")
            << QByteArray("\n\na\n\n") << QStringList{"", "", "a", ""};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("one break") << QByteArray("\r\n") << QStringList{""};
        QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBFسلام\r\n") << QStringList{"سلام"};
        // The size is passed because the bytes hold zeros, at which a plain C string would end: 2
        // for the mark and 2 for each of four characters make 10. The literal is split so that
        // "\xFE" does not take the "a" as a further hex digit, nor "\0" the "3" as an octal one.
        QTest::newRow("utf-16 le bom") << QByteArray("\xFF\xFE"
                                                     "a\0\r\0\n\0"
                                                     "3\x06",
                                                     10)
                                       << QStringList{"a", "\u0633"};
        QTest::newRow("utf-16 be bom") << QByteArray("\xFE\xFF"
                                                     "\0a\0\n\x06\x33",
                                                     8)
                                       << QStringList{"a", "\u0633"};
        QTest::newRow("persian capture")
            << QByteArray("`/home/u/گزارش.pdf` -> `ombrix/b/گزارش.pdf`\n")
            << QStringList{"`/home/u/گزارش.pdf` -> `ombrix/b/گزارش.pdf`"};
        // The line reader takes the file in pieces: a break or a character cut by a piece's end.
        const QByteArray piece(256 * 1024 - 1, 'a');
        // The 262143 bytes before it make CR the last byte of the first 256 KiB and LF the first
        // of the next. Taken as two breaks, they would add an empty line before "b".
        QTest::newRow("CR LF cut by a piece's end") << piece + "\r\nb\r\n"
                                                    << QStringList{QString::fromLatin1(piece), "b"};
        // D8 B3 is one character in UTF-8, so a piece decoded on its own would end in half a
        // character.
        QTest::newRow("a character cut by a piece's end")
            << piece + "\xD8\xB3\n"
            << QStringList{QString::fromLatin1(piece) + "\u0633"};
    }
    // Read whole or a line at a time, a file gives the same lines.
    void readsLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        const QString path = write(bytes);
        QCOMPARE(ombrix::ReadFile(path), lines);
        QStringList each;
        // The limit of 1 MiB is well above the longest row, so no line may be reported as too
        // long. A failed QVERIFY leaves only the lambda, and the reading goes on.
        ombrix::readTextLines(path, 1024 * 1024, [&each](const QString& line, bool tooLong) {
            QVERIFY(!tooLong);
            each << line;
        });
        QCOMPARE(each, lines);
    }

    // A line over the limit is told as too long, without its text, wherever it
    // stands; the lines around it are read as they are.
    void overlongLinesAreNotHeld_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines"); // "!" for a line told too long
        const QByteArray longLine(5000, 'x');
        QTest::newRow("alone, without a break") << longLine << QStringList{"!"};
        QTest::newRow("between lines") << "a\r\n" + longLine + "\r\nb\r\n"
                                       << QStringList{"a", "!", "b"};
        QTest::newRow("last, with its break") << "a\n" + longLine + "\n" << QStringList{"a", "!"};
        // The limit is inclusive and the break does not count towards it: 4096 characters plus a
        // line feed still pass.
        QTest::newRow("at the limit exactly") << QByteArray(4096, 'y') + "\n"
                                              << QStringList{QString(4096, u'y')};
        // However long the line, it is reported once, and the reader finds its way back to the
        // short line after it.
        QTest::newRow("many megabytes of one line")
            << QByteArray(3 * 1024 * 1024, 'z') + "\nend" << QStringList{"!", "end"};
    }
    void overlongLinesAreNotHeld() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QStringList each;
        ombrix::readTextLines(write(bytes), 4096, [&each](const QString& line, bool tooLong) {
            QVERIFY(!tooLong || line.isEmpty());
            each << (tooLong ? QStringLiteral("!") : line);
        });
        QCOMPARE(each, lines);
    }

    void missingFilesAreErrorsNamingTheFile() {
        // The "log" folder is not there either, as write() puts its files straight into the
        // temporary folder.
        const QString missing = m_dir.filePath("log/send");
        try {
            ombrix::ReadFile(missing);
            QFAIL("no error");
        } catch (const ombrix::Error& e) {
            QVERIFY(e.text().contains(missing));
        }
        try {
            ombrix::readTextLines(missing, 100, [](const QString&, bool) {});
            QFAIL("no error");
        } catch (const ombrix::Error& e) {
            QVERIFY(e.text().contains(missing));
        }
        try {
            ombrix::SearchAndReplace(missing, "a", "b");
            QFAIL("no error");
        } catch (const ombrix::Error& e) {
            QVERIFY(e.text().contains(missing));
        }
        // None of the three calls, the rewriting one included, may leave a file behind.
        QVERIFY(!QFile::exists(missing));
    }

    void searchAndReplace_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replace");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no match still rewrites, final break added")
            << QByteArray("one\r\ntwo") << "zzz"
            << "y" << QByteArray("one\r\ntwo\r\n");
        QTest::newRow("no line break at all gets crlf") << QByteArray("one") << "zzz"
                                                        << "y" << QByteArray("one\r\n");
        QTest::newRow("lf file stays lf") << QByteArray("a=1\nb=2") << "1"
                                          << "3" << QByteArray("a=3\nb=2\n");
        // The first break found, CR LF, replaces the later LF and CR and is also added after "d".
        QTest::newRow("mixed breaks take the first one")
            << QByteArray("a\r\nb\nc\rd") << "x"
            << "y" << QByteArray("a\r\nb\r\nc\r\nd\r\n");
        QTest::newRow("case-sensitive") << QByteArray("Replace\r\n") << "replace"
                                        << "x" << QByteArray("Replace\r\n");
        // Three letters become six; searching the inserted text again would find "a" without end.
        QTest::newRow("replaced text not searched again") << QByteArray("aaa\r\n") << "a"
                                                          << "aa" << QByteArray("aaaaaa\r\n");
        QTest::newRow("every occurrence, every line") << QByteArray("x,0,a\r\nx,0,b\r\n") << ",0,"
                                                      << ",2," << QByteArray("x,2,a\r\nx,2,b\r\n");
        // The search runs inside single lines, so a text holding a break finds nothing, unlike in
        // the markers below.
        QTest::newRow("no match across a line break") << QByteArray("ab\r\ncd\r\n") << "b\r\nc"
                                                      << "X" << QByteArray("ab\r\ncd\r\n");
        // An empty search text inserts nothing, but the final break is still added, here a CR like
        // the file's first.
        QTest::newRow("empty search rewrites only") << QByteArray("a\rb") << ""
                                                    << "X" << QByteArray("a\rb\r");
        QTest::newRow("persian record")
            << QByteArray("OMB,0,\"/home/u/سند.txt\"\r\n") << "OMB,0,\"/home/u/سند.txt\""
            << "OMB,2,\"/home/u/سند.txt\"" << QByteArray("OMB,2,\"/home/u/سند.txt\"\r\n");
        // The added CR LF is written in two-byte units too: 2 bytes of mark and 6 for three
        // characters make 8.
        QTest::newRow("utf-16 stays utf-16") << QByteArray("\xFF\xFE"
                                                           "a\0",
                                                           4)
                                             << "a"
                                             << "b"
                                             << QByteArray("\xFF\xFE"
                                                           "b\0\r\0\n\0",
                                                           8);
        // The replacement goes in as it stands: its blank gets no quotes or escapes beyond those
        // already in the file.
        QTest::newRow("bootstrap path")
            << QByteArray("c=replace\nuse \"replace\"\n") << "replace"
            << "/opt/o b/mc" << QByteArray("c=/opt/o b/mc\nuse \"/opt/o b/mc\"\n");
    }
    void searchAndReplace() {
        QFETCH(QByteArray, before);
        QFETCH(QString, search);
        QFETCH(QString, replace);
        QFETCH(QByteArray, after);
        const QString path = write(before);
        ombrix::SearchAndReplace(path, search, replace);
        QCOMPARE(contents(path), after);
    }

    void markers_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("present");
        QTest::newRow("in a line")
            << QStringList{"x", "Added `ombrix` successfully."} << "successfully" << true;
        QTest::newRow("case matters") << QStringList{"mc: <error> x"} << "ERROR" << false;
        // The lines count as joined by CR LF, so a marker may run from one into the next.
        QTest::newRow("spans the joining break") << QStringList{"a", "b"} << "a\r\nb" << true;
        QTest::newRow("absent") << QStringList{"Total: 1 B"} << "Transferred" << false;
        QTest::newRow("empty capture") << QStringList{} << "ERROR" << false;
    }
    void markers() {
        QFETCH(QStringList, lines);
        QFETCH(QString, marker);
        QFETCH(bool, present);
        QCOMPARE(ombrix::containsMarker(lines, marker), present);
    }
};

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
