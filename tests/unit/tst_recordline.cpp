/*
 * Checks how records are written as single lines of comma text and added to a file. Fields go
 * through recordLine and come back through splitCommaText, which must undo the quoting exactly;
 * texts with line breaks are refused by a check of their own, since a record may not span lines.
 * The appending tests then compare whole files byte by byte, for several encodings, for files that
 * end mid-line and for a disk that runs full. Every test that needs a file makes it in its own
 * temporary folder, so no state passes between them.
 */
#include "../support/fulldisk.hpp"
#include "core/base/commatext.h"
#include "core/base/recordline.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Record lines are read back by the comma-text rules; whatever a name holds,
// the fields read back are the fields written.
class TestRecordLine : public QObject {
    Q_OBJECT
private slots:
    // Bare fields are written without quotes and so hold no blank, comma or quote; anything that
    // may hold them goes into the quoted list.
    void readsBackWhatItWrote_data() {
        QTest::addColumn<QStringList>("bare");
        QTest::addColumn<QStringList>("quoted");
        QTest::newRow("plain") << QStringList{"0", "cp"} << QStringList{"/home/u/a.txt", "a.txt"};
        QTest::newRow("persian with blanks")
            << QStringList{"2", "cp"}
            << QStringList{"/home/u/گزارش سال ۱۴۰۳.pdf", "گزارش سال ۱۴۰۳.pdf"};
        QTest::newRow("comma and two blanks")
            << QStringList{"1", "cp"} << QStringList{"/tmp/a,b  c.txt", "a,b  c.txt"};
        QTest::newRow("double quotes")
            << QStringList{"0", "cp"} << QStringList{"/tmp/say \"hi\".txt", "say \"hi\".txt"};
        // The name \",\"x without its backslashes is written as \"\"\",\"\"x\" in the same
        // notation: each inner quote doubled, then one pair around the whole. A reader that split
        // at every comma would make two fields of it.
        QTest::newRow("a quote next to a comma")
            << QStringList{"0", "cp"} << QStringList{"/tmp/\",\"x", "\",\"x"};
        QTest::newRow("leading and trailing blanks")
            << QStringList{"0", "cp"} << QStringList{"/tmp/ a ", " a "};
        // An empty field must still be written as a pair of quotes and counted when read, or the
        // fields after it would move up one place.
        QTest::newRow("empty quoted field") << QStringList{"0"} << QStringList{""};
        QTest::newRow("tab inside a name") << QStringList{"0"} << QStringList{"a\tb"};
        // A blank outside quotes separates fields, so a date, a time and its PM mark are three
        // fields rather than one.
        QTest::newRow("sync record with a date in three pieces")
            << QStringList{"0", "2024/06/11", "10:00:00", "PM"}
            << QStringList{"/a/b/", "/home/u/w/a/b/x.txt", "x.txt"};
    }
    void readsBackWhatItWrote() {
        QFETCH(QStringList, bare);
        QFETCH(QStringList, quoted);
        const QString line = ombrix::recordLine(bare, quoted);
        QVERIFY(!line.contains(u'\n') && !line.contains(u'\r'));
        // The order is fixed: the tag, the bare fields, then the quoted ones. Readers can
        // therefore find a field by its position.
        QCOMPARE(ombrix::splitCommaText(line), QStringList{ombrix::SiteTag} + bare + quoted);
    }

    void quotedFieldDoublesInnerQuotes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("none") << "a b"
                              << "\"a b\"";
        QTest::newRow("one") << "a\"b"
                             << "\"a\"\"b\"";
        // Two quotes double to four, and the enclosing pair makes six.
        QTest::newRow("only quotes") << "\"\""
                                     << "\"\"\"\"\"\"";
        QTest::newRow("empty") << ""
                               << "\"\"";
    }
    void quotedFieldDoublesInnerQuotes() {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(ombrix::quotedField(text), field);
    }

    // The tag is the first field as it stands: nothing in it may split or quote.
    void tagNeedsNoQuoting() {
        QVERIFY(!ombrix::SiteTag.isEmpty());
        // Anything up to code 32, the blank and control characters, would end an unquoted field,
        // as a comma would; a quote would change how the rest is read.
        for (const QChar c : ombrix::SiteTag)
            QVERIFY2(c.unicode() > 32 && c != u',' && c != u'"', qPrintable(ombrix::SiteTag));
        // Without quoted fields there are exactly two fields, with no empty one left over at the
        // end.
        QCOMPARE(ombrix::splitCommaText(ombrix::recordLine({"0"}, {})),
                 (QStringList{ombrix::SiteTag, "0"}));
    }

    // Quoting cannot help with a line break, because the file is divided into lines before fields
    // are read. A tab is accepted, since quotes do preserve it.
    void lineBreaksCannotBeRecorded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("line feed") << "/tmp/a\nb" << true;
        QTest::newRow("carriage return") << "/tmp/a\rb" << true;
        QTest::newRow("crlf at the end") << "/tmp/a\r\n" << true;
        QTest::newRow("tab") << "/tmp/a\tb" << false;
        QTest::newRow("persian") << "/tmp/گزارش.txt" << false;
    }
    void lineBreaksCannotBeRecorded() {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        QCOMPARE(ombrix::unrecordable(text), refused);
    }

    // An append ends a last line cut short before its own, writes in the file's
    // encoding and creates a missing file; what stood there stays byte for byte.
    void appendEndsTheLastLineFirst_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // A null array means that no file is made beforehand, while the non-null "" in the next
        // row makes an empty one. Both must end up the same.
        QTest::newRow("missing") << QByteArray() << QByteArray("a,1\r\nb\r\n");
        QTest::newRow("empty") << QByteArray("") << QByteArray("a,1\r\nb\r\n");
        QTest::newRow("ended") << QByteArray("x\r\n") << QByteArray("x\r\na,1\r\nb\r\n");
        // A lone LF counts as a finished line: no second line end is added, and the old one is not
        // turned into CRLF.
        QTest::newRow("ended by LF") << QByteArray("x\n") << QByteArray("x\na,1\r\nb\r\n");
        // The half record stays as it is and only gets a line end, so its open quote stays on its
        // own line and the new records start on fresh ones.
        QTest::newRow("cut short")
            << QByteArray("x,\"hal") << QByteArray("x,\"hal\r\na,1\r\nb\r\n");
        QTest::newRow("not UTF-8 kept")
            << QByteArray("z\xff\xfe\xfd") << QByteArray("z\xff\xfe\xfd\r\na,1\r\nb\r\n");
        QTest::newRow("UTF-8 mark")
            << QByteArray("\xEF\xBB\xBFx\r\n") << QByteArray("\xEF\xBB\xBFx\r\na,1\r\nb\r\n");
        const auto le = [](const QString& text) {
            QByteArray bytes;
            for (QChar c : text)
                bytes += char(c.unicode() & 0xFF), bytes += char(c.unicode() >> 8);
            return bytes;
        };
        // Swaps the two bytes of each character of the little-endian form: "x" is 78 00 there and
        // 00 78 here.
        const auto be = [&le](const QString& text) {
            QByteArray bytes = le(text);
            for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
                std::swap(bytes[i], bytes[i + 1]);
            return bytes;
        };
        QTest::newRow("UTF-16 LE cut short")
            << "\xFF\xFE" + le("x") << "\xFF\xFE" + le("x\r\na,1\r\nb\r\n");
        // A UTF-16 file cut within its last character keeps its bytes; the new lines
        // stand on whole characters after it.
        QTest::newRow("UTF-16 LE cut within a character")
            << "\xFF\xFE" + le("xy").chopped(1) << "\xFF\xFE" + le("xy\r\na,1\r\nb\r\n");
        // Only the first byte of "x", 00, is left. A zero byte completes it to U+0000, as the
        // second half is lost. In the little-endian row above, "y" keeps 79 and the added 00 makes
        // it whole again. Without the extra byte every later character would be read one byte out
        // of step.
        QTest::newRow("UTF-16 BE cut within a character")
            << "\xFE\xFF" + be("x").chopped(1)
            << "\xFE\xFF" + be(QString(QChar(0)) + "\r\na,1\r\nb\r\n");
        QTest::newRow("UTF-16 BE ended")
            << "\xFE\xFF" + be("x\r\n") << "\xFE\xFF" + be("x\r\na,1\r\nb\r\n");
    }
    void appendEndsTheLastLineFirst() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("sync");
        // isNull, not isEmpty: the "empty" row must still create its file.
        if (!before.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }
        // The lines are passed without line ends and already in their final form; each gets its
        // CRLF on writing.
        ombrix::appendRecordLines(path, {"a,1", "b"});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
    }

    // Records added on a full disk leave the file as it was: no half record at
    // its end; the same records go in once there is room.
    void fullDiskAddsNoHalfRecord_data() { FullDisk::addRows(); }
    void fullDiskAddsNoHalfRecord() {
        QFETCH(bool, realDisk);
        QTemporaryDir dir;
        FullDisk disk(dir.path(), realDisk);
        if (!disk.ready())
            QSKIP("a small file system can be mounted only by root");
        const QString path = disk.path() + "/sync";
        // Written while there is room, so that there is something to preserve when the disk is
        // full.
        ombrix::appendRecordLines(path, {"OMBRIX,2,x"});
        disk.fill();
        // Each line takes 32 bytes with its CRLF, 12,800 in all, enough for a write to stop part
        // way through.
        const QStringList many(400, QString("OMBRIX,0,\"/a/\",\"file name.txt\""));
        std::optional<ombrix::Msg> told;
        try {
            ombrix::appendRecordLines(path, many);
        } catch (const ombrix::Error& e) {
            told = e.message();
        }
        // Stays empty if nothing was thrown, so a silent failure to write is caught here too.
        QCOMPARE(told, std::optional<ombrix::Msg>(ombrix::Msg::DiskFull));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("OMBRIX,2,x\r\n"));
        // Closed because the same object is opened again below, and QFile refuses to open while it
        // is open.
        file.close();
        disk.release();
        ombrix::appendRecordLines(path, {"OMBRIX,0,y"});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("OMBRIX,2,x\r\nOMBRIX,0,y\r\n"));
    }
};

QTEST_APPLESS_MAIN(TestRecordLine)
#include "tst_recordline.moc"
