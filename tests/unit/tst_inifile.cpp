/*
 * Runs IniFile on real files and checks both the values it reads back and, where layout matters,
 * the exact bytes it leaves. A test prepares its file through writeString or by placing raw bytes
 * with put, then reads it with readString or contents. Each test makes its own temporary folder,
 * so they share no state and need no order. A slot ending in _data fills a table, and Qt Test runs
 * the slot of the same name once per row. The last tests cover refused writes, a full disk, and a
 * reader thread beside a writer.
 */
#include "../support/fulldisk.hpp"
#include "core/base/error.h"
#include "core/base/inifile.h"
#include "core/base/textfile.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <unistd.h>

using ombrix::IniFile;

class TestIniFile : public QObject {
    Q_OBJECT

    static QByteArray contents(const QString& path) {
        // A file that cannot be opened comes back as empty bytes, just like an empty file.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void put(const QString& path, const QByteArray& bytes) {
        // The destructor closes the file and flushes its buffer, so IniFile can read the bytes
        // once put has returned.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void missingFileReadsNullAndFirstWriteCreatesIt() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        // The default for a missing value is the four-letter text "null", not a null QString; a
        // third argument replaces it.
        QCOMPARE(ini.readString("1", "done"), QString("null"));
        QCOMPARE(ini.readString("1", "done", "x"), QString("x"));
        ini.writeString("5", "buc", "alimain");
        QVERIFY(QFile::exists(ini.path()));
        QCOMPARE(ini.readString("5", "buc"), QString("alimain"));
        // A missing key in a present section and a missing section give the same default.
        QCOMPARE(ini.readString("5", "other"), QString("null"));
        QCOMPARE(ini.readString("6", "buc"), QString("null"));
        // Created as UTF-8 without a byte-order mark.
        QCOMPARE(contents(ini.path()), QByteArray("[5]\nbuc=alimain\n"));
    }

    void emptyValueIsNotNull() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        put(ini.path(), "[12]\nhelp=\n");
        // QCOMPARE treats a null and an empty QString as equal, so what is told apart here is a
        // present but empty value and the "null" default.
        QCOMPARE(ini.readString("12", "help"), QString(""));
        ini.writeString("12", "del", "");
        QCOMPARE(ini.readString("12", "del"), QString(""));
    }

    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("persian folder") << QString::fromUtf8("/home/علی/اسناد من/پروژه ۱");
        QTest::newRow("comma text") << QString(R"(,"a b","c,d")");
        // Blanks around a bare value are dropped on reading, as the hand-edit test shows, so the
        // writer has to protect these for them to survive.
        QTest::newRow("outer blanks") << QString("  padded  ");
        QTest::newRow("outer quotes") << QString(R"("quoted")");
        // The first "=" after the key ends it; a later "=", a bracket or a semicolon is part of
        // the value.
        QTest::newRow("equals and brackets") << QString("a=b [c] ;d");
        QTest::newRow("date time") << QString("12/15/26 4:05:06 AM");
        QTest::newRow("arabic") << QString::fromUtf8("المجلد المحدد");
    }
    void valuesRoundTrip() {
        QFETCH(QString, value);
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        ini.writeString("7", "dir", value);
        QCOMPARE(ini.readString("7", "dir"), value);
        // A second object on the same file sees it too: nothing is cached.
        QCOMPARE(IniFile(ini.path()).readString("7", "dir"), value);
    }

    void handEditIsSeenByTheNextRead() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        ini.writeString("3", "lan", "1");
        QCOMPARE(ini.readString("3", "lan"), QString("1"));
        // The edit goes round the IniFile object, so the same object must read the file again. It
        // also shows that keys match without regard to case and that blanks around key and value
        // are dropped.
        put(ini.path(), "[3]\r\n  LAN = 2  \r\n");
        QCOMPARE(ini.readString("3", "lan"), QString("2"));
        QCOMPARE(ini.readInteger("3", "lan"), 2);
    }

    void writeKeepsTheRestOfTheFile() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        const QByteArray before =
            "; shipped settings\r\n[1]\r\nmc=0\r\ndone=0\r\n\r\n[3]\r\nlan=1\r\n"
            "[4]\r\nlink=api/v1/dashboard.json\r\n";
        put(ini.path(), before);
        ini.writeString("1", "done", "1");
        // One digit differs from the old bytes: the comment, the blank line and the CRLF ends stay
        // as they were.
        QCOMPARE(contents(ini.path()),
                 QByteArray("; shipped settings\r\n[1]\r\nmc=0\r\ndone=1\r\n\r\n[3]\r\nlan=1\r\n"
                            "[4]\r\nlink=api/v1/dashboard.json\r\n"));
        ini.writeString("1", "extra", "x"); // a new key goes after the section's last entry
        ini.writeString("13", "1", "/pic/1.png");
        // The new key lands before the blank line that closes [1], and the missing section [13] is
        // added at the end. Both take the file's CRLF, whereas a newly created file gets a plain
        // line feed.
        QCOMPARE(
            contents(ini.path()),
            QByteArray("; shipped settings\r\n[1]\r\nmc=0\r\ndone=1\r\nextra=x\r\n\r\n[3]\r\n"
                       "lan=1\r\n[4]\r\nlink=api/v1/dashboard.json\r\n[13]\r\n1=/pic/1.png\r\n"));
    }

    void byteOrderMarksAreReadAndKept_data() {
        QTest::addColumn<QByteArray>("bom");
        QTest::addColumn<QString>("codec");
        QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF") << "utf8";
        QTest::newRow("utf-16 le") << QByteArray("\xFF\xFE") << "le";
        QTest::newRow("utf-16 be") << QByteArray("\xFE\xFF") << "be";
    }
    void byteOrderMarksAreReadAndKept() {
        QFETCH(QByteArray, bom);
        QFETCH(QString, codec);
        // Builds the expected bytes without IniFile's help and without a mark, which callers put
        // in front. For UTF-16 each code unit gives two bytes: U+062F becomes 2F 06 in "le" and 06
        // 2F in "be".
        auto encode = [&](const QString& s) {
            if (codec == "utf8")
                return s.toUtf8();
            QByteArray out;
            for (QChar c : s) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
                if (codec == "le")
                    out.append(lo).append(hi);
                else
                    out.append(hi).append(lo);
            }
            return out;
        };
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        put(ini.path(), bom + encode(QString::fromUtf8("[7]\r\ndir=C:/داده\r\n")));
        QCOMPARE(ini.readString("7", "dir"), QString::fromUtf8("C:/داده"));
        ini.writeString("7", "dir2", QString::fromUtf8("Ombrix:پوشه/"));
        QCOMPARE(contents(ini.path()),
                 bom + encode(QString::fromUtf8("[7]\r\ndir=C:/داده\r\ndir2=Ombrix:پوشه/\r\n")));
    }

    void longValuesAreCutAt2047Characters() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        // The letter takes two bytes in UTF-8, so the limit counts characters: 2047 of them fill
        // 4094 bytes.
        ini.writeString("7", "dir", QString(3000, QChar(u'ب')));
        QCOMPARE(ini.readString("7", "dir"), QString(2047, QChar(u'ب')));
    }

    void lineBreaksCannotAddKeys() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        // Each line break becomes one blank. Written as it is, it would start a real [1] section
        // and the first check would read "1".
        ini.writeString("7", "dir", "/tmp/x\n[1]\ndone=1");
        QCOMPARE(ini.readString("1", "done"), QString("null"));
        QCOMPARE(ini.readString("7", "dir"), QString("/tmp/x [1] done=1"));
    }

    void integersAreStrict_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // With no key, readInteger tries to parse the default text, which is why the message
        // quotes 'null'.
        QTest::newRow("missing") << QByteArray("[1]\n") << "'null' is not a valid integer value";
        QTest::newRow("text") << QByteArray("[1]\ndone=yes\n")
                              << "'yes' is not a valid integer value";
        QTest::newRow("empty") << QByteArray("[1]\ndone=\n") << "'' is not a valid integer value";
    }
    void integersAreStrict() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        put(ini.path(), file);
        try {
            ini.readInteger("1", "done");
            QFAIL("no error raised");
        } catch (const ombrix::Error& e) {
            QCOMPARE(e.text(), message);
        }
    }

    void refusedWriteNamesTheFile_data() {
        QTest::addColumn<bool>("fileReadOnly");
        // The file itself stays writable in this row, yet the write must fail, so a writable file
        // is not enough: its folder must take changes too.
        QTest::newRow("read-only folder") << false;
        QTest::newRow("read-only file") << true;
    }
    void refusedWriteNamesTheFile() {
        QFETCH(bool, fileReadOnly);
        const bool root = ::geteuid() == 0;
        if (root && fileReadOnly)
            QSKIP("the system lets root write a read-only file");
        QTemporaryDir dir;
        QString path = dir.filePath("ombrix.ini");
        QString target;
        if (root) {
            // Permission bits do not stop root; /proc takes no new files from anyone.
            path = "/proc/ombrix.ini";
        } else {
            put(path, "[1]\nmc=0\n");
            target = fileReadOnly ? path : dir.path();
            // The execute bit lets a read-only folder still be entered, which the last readString
            // needs.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
        }
        IniFile ini(path);
        // Stays empty if nothing is thrown, and then the comparison with the message fails.
        QString error;
        try {
            ini.writeString("1", "mc", "1");
        } catch (const ombrix::Error& e) {
            error = e.text();
        }
        // Comes before the comparisons because a failed one returns at once, and QTemporaryDir
        // could not empty a folder without write permission. As root, target is empty and nothing
        // needs restoring.
        if (!target.isEmpty())
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(error, QString("Unable to write to ") + path);
        QCOMPARE(ini.readString("1", "mc"), root ? QString("null") : QString("0"));
    }

    // A full disk leaves the settings as they were, whole, and says so in the
    // user's words; once there is room again the same write goes through.
    void fullDiskKeepsTheSettings_data() { FullDisk::addRows(); }
    void fullDiskKeepsTheSettings() {
        QFETCH(bool, realDisk);
        QTemporaryDir dir;
        // Declared after dir, so it is destroyed first, while the folder it was given still
        // exists.
        FullDisk disk(dir.path(), realDisk);
        if (!disk.ready())
            QSKIP("a small file system can be mounted only by root");
        const QString path = disk.path() + "/ombrix.ini";
        IniFile ini(path);
        ini.writeString("5", "buc", "alimain");
        ini.writeString("7", "dir", "/home/ali/docs");
        const QByteArray before = contents(path);
        disk.fill();
        std::optional<ombrix::Msg> told;
        try {
            ini.writeString("7", "dir", QString(4000, u'y'));
        } catch (const ombrix::Error& e) {
            told = e.message();
            QCOMPARE(e.subject(), path);
        }
        QCOMPARE(told, std::optional<ombrix::Msg>(ombrix::Msg::DiskFull));
        QCOMPARE(contents(path), before);
        QCOMPARE(ini.readString("5", "buc"), QString("alimain"));
        // No temporary file is left behind to take what room there is.
        QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
        // QDir::Hidden lists dot files too, so a leftover with a hidden name would be found;
        // .filler is the one extra name accepted.
        left.removeAll(".filler");
        QCOMPARE(left, QStringList{"ombrix.ini"});
        disk.release();
        ini.writeString("7", "dir", "/home/ali/other");
        QCOMPARE(ini.readString("7", "dir"), QString("/home/ali/other"));
        QCOMPARE(ini.readString("5", "buc"), QString("alimain"));
    }

    // The upload worker reads [5] buc while the window thread writes other keys:
    // it must never see a file without the key.
    void readerNeverSeesATornFile() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("ombrix.ini"));
        ini.writeString("5", "buc", "alimain");
        // With the number added, a value has at most 1503 characters, below the 2047 limit, so the
        // last write's "399" is not cut off.
        const QString big(1500, QChar(u'ک'));
        QAtomicInt stop(0), bad(0), reads(0);
        QThread* reader = QThread::create([&] {
            // The thread has its own IniFile; the two sides share the file and the atomic
            // counters.
            IniFile mine(ini.path());
            while (!stop.loadAcquire()) {
                // A file that is absent, empty or cut before the key would read as "null" and be
                // counted.
                if (mine.readString("5", "buc") != QLatin1String("alimain"))
                    bad.ref();
                reads.ref();
            }
        });
        reader->start();
        for (int i = 0; i < 400; ++i)
            ini.writeString("7", "dir", big + QString::number(i));
        stop.storeRelease(1);
        // Waiting comes before the delete, since destroying a running QThread aborts the program,
        // and before the checks, since a failed one returns while the thread would still use these
        // locals.
        reader->wait();
        delete reader;
        // Without at least one read, a zero in bad would prove nothing.
        QVERIFY(reads.loadRelaxed() > 0);
        QCOMPARE(bad.loadRelaxed(), 0);
        QCOMPARE(ini.readString("7", "dir"), big + "399");
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
