// The watched folder's size and first scan over a temporary tree: folder
// fields, hidden files, a .git folder recorded but not counted, links to
// folders not followed (a loop), a link to a file, names with line breaks left
// out and counted, entries that cannot be read left out; the size text table.
#include "core/autosend/folderscan.h"
#include "core/base/error.h"
#include "core/base/recordline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "../support/testtree.hpp"

#include <unistd.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {} // namespace

class TestFolderScan : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Has no slash at its end: the scan's records must give back exactly this text as their root.
    QString m_root;

private slots:
    void initTestCase() {
        m_root = m_dir.filePath("watched");
        QVERIFY(makeTreeFile(m_root + "/top.txt", QByteArray(10, 'x')));
        QVERIFY(makeTreeFile(m_root + "/.hidden", QByteArray(7, 'x')));
        QVERIFY(makeTreeFile(m_root + "/empty", QByteArray(0, 'x')));
        QVERIFY(makeTreeFile(m_root + "/a/b/deep, \"odd\" name.txt", QByteArray(1000, 'x')));
        QVERIFY(makeTreeFile(m_root + QStringLiteral("/پوشه/فایل.txt"), QByteArray(20, 'x')));
        QVERIFY(makeTreeFile(m_root + "/.git/objects/o1", QByteArray(5000, 'x')));
        QVERIFY(makeTreeFile(m_root + "/bad\nname.txt", QByteArray(3, 'x')));
        QVERIFY(makeTreeFile(m_root + "/bad\nfolder/inside.txt", QByteArray(4, 'x')));
        QVERIFY(QDir().mkpath(m_root + "/emptyfolder"));
        // A loop of links to folders, a link to a file and a link to nothing.
        QVERIFY(::symlink("..", QFile::encodeName(m_root + "/a/up").constData()) == 0);
        // Unlike its neighbours this link holds an absolute target. Followed, it would start the
        // whole tree again from two levels down.
        QVERIFY(::symlink(QFile::encodeName(m_root).constData(),
                          QFile::encodeName(m_root + "/a/b/root").constData()) == 0);
        // A relative target is resolved from the link's own folder, so this names the 10-byte
        // top.txt beside it.
        QVERIFY(::symlink("top.txt", QFile::encodeName(m_root + "/link.txt").constData()) == 0);
        // symlink() does not ask whether its target exists, so this succeeds and leaves the one
        // entry the scan has to report as unreadable.
        QVERIFY(::symlink("gone", QFile::encodeName(m_root + "/dangling").constData()) == 0);
    }

    void scanRecordsEveryFileOnce() {
        const FolderScan scan = rec_list_dir(m_root, {}, QLocale::c());
        QCOMPARE(
            recordPaths(scan.records),
            (QStringList{"/.git/objects/o1", "/.hidden", "/a/b/deep, \"odd\" name.txt", "/empty",
                         "/link.txt", "/top.txt", QStringLiteral("/پوشه/فایل.txt")}));
        // One comes from the file with a break in its name and one from the folder with a break,
        // which holds a single file. The figure is therefore the same whether the folder or the
        // file inside it is counted.
        QCOMPARE(scan.skippedLineBreak, 2);
        QCOMPARE(scan.unreadable, 1); // the link to nothing
        for (const SyncRecord& r : scan.records) {
            QCOMPARE(r.status, kStatusWaiting);
            QCOMPARE(r.root, m_root);
            QVERIFY2(QFile::exists(r.fullPath()), qPrintable(r.fullPath()));
            // split() keeps empty parts, so a doubled or trailing blank in the date text would
            // raise the count and fail here.
            QCOMPARE(r.dateTime.split(u' ').size(), 3);
            // A record has to survive being written as a line and read back. The deep file, with a
            // comma, blanks and quotes in its name, is the hard case.
            QVERIFY(readSyncRecord(r.line()) == r);
        }
    }

    // Each folder is scanned where it is met: the records of a sub-folder's
    // whole tree stand together, between the records of the folders around it.
    void scanKeepsEachSubtreeTogether() {
        const FolderScan scan = rec_list_dir(m_root, {}, QLocale::c());
        for (const SyncRecord& r : scan.records) {
            if (r.folder == QStringLiteral("/"))
                continue;
            // Cuts a folder down to its first level: "/a/b/" gives "/a" and then "/a/". The
            // closing slash keeps a neighbour such as "/ab/" from matching.
            const QString top = r.folder.section(u'/', 0, 1) + u'/';
            qsizetype first = -1, last = -1, count = 0;
            for (qsizetype i = 0; i < scan.records.size(); ++i) {
                if (!scan.records[i].folder.startsWith(top))
                    continue;
                if (first < 0)
                    first = i;
                last = i;
                ++count;
            }
            // The span from first to last match equals the number of matches only when nothing
            // stands between them: matches at 2 and 4 span 3 but count 2. With no match at all the
            // span is 1 against 0, so that fails too.
            QCOMPARE(last - first + 1, count);
        }
    }

    void sizeLeavesOutFoldersBeginningWithAPoint() {
        // top 10, .hidden 7, link.txt counts as the 10 bytes it names, deep 1000,
        // Persian 20, the two line-break files 3 and 4; .git is not counted.
        const qint64 expected = 10 + 7 + 10 + 1000 + 20 + 3 + 4;
        QCOMPARE(GetDirSize(m_root, true), expected);
        QCOMPARE(GetDirSize(m_root + "/", true), expected);
        // The scan's own total follows the same rule as GetDirSize: it leaves out the .git file
        // although that is recorded, and includes the two line-break files although they are not.
        QCOMPARE(rec_list_dir(m_root, {}, QLocale::c()).size, expected);
        // Without sub-folders only the files directly in the root count, again with the link taken
        // at the size of its target.
        QCOMPARE(GetDirSize(m_root, false), qint64(10 + 7 + 10 + 3));
        // The leading point matters for folders met on the way down, not for the folder that was
        // asked for.
        QCOMPARE(GetDirSize(m_root + "/.git", true), qint64(5000));
    }

    void missingFolder() {
        QVERIFY(!folderReachable(m_root + "/nothing"));
        QVERIFY(!folderReachable(m_root + "/top.txt"));
        QVERIFY(!folderReachable(QString()));
        QVERIFY(folderReachable(m_root));
        QCOMPARE(GetDirSize(m_root + "/nothing", true), qint64(0));
        // A missing root raises no error: it gives an empty list and counts as one unreadable
        // entry.
        const FolderScan scan = rec_list_dir(m_root + "/nothing", {}, QLocale::c());
        QVERIFY(scan.records.isEmpty());
        QCOMPARE(scan.unreadable, 1);
    }

    // The figure after the point fits whole hundreds of left-over KB, not a decimal fraction: 999
    // KB gives 9, but 1023 KB gives 10 and so "0.10". Read as a number that is 0.1, less than the
    // 0.9 of the smaller folder.
    void sizeText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("empty") << qint64(0) << "0.0" << 0.0;
        QTest::newRow("1023 KB") << qint64(1023) * 1024 << "0.10" << 0.1;
        QTest::newRow("999 KB") << qint64(999) * 1024 << "0.9" << 0.9;
        QTest::newRow("1 MB") << qint64(1024) * 1024 << "1.0" << 1.0;
        QTest::newRow("1.5 MB") << qint64(1536) * 1024 << "1.5" << 1.5;
        QTest::newRow("5000 MB") << qint64(5242880000) << "5000.0" << 5000.0;
        QTest::newRow("5000 MB less a byte") << qint64(5242879999) << "4999.10" << 4999.1;
    }
    void sizeText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(folderSizeText(bytes), text);
        QCOMPARE(folderSizeValue(bytes), value);
    }

    // The allowed figure stands for thousands of MB of 1048576 bytes, and the size must stay below
    // it. With "5" the limit is 5000: 5242880000 bytes are exactly 5000.0 and refused, while one
    // byte less reads as 4999.1 and passes.
    void allowedVolume_data() {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("exactly 5000 MB refused") << "5"
                                                 << "C" << qint64(5242880000) << false;
        QTest::newRow("a byte less admitted") << "5"
                                              << "C" << qint64(5242879999) << true;
        QTest::newRow("empty folder") << "5"
                                      << "C" << qint64(0) << true;
        QTest::newRow("regional decimal comma") << "2,5"
                                                << "de_DE" << qint64(2499) * 1048576 << true;
        QTest::newRow("regional comma, too large") << "2,5"
                                                   << "de_DE" << qint64(2500) * 1048576 << false;
        QTest::newRow("point under a comma region") << "2.5"
                                                    << "de_DE" << qint64(2499) * 1048576 << true;
    }
    void allowedVolume() {
        QFETCH(QString, allowed);
        QFETCH(QString, locale);
        QFETCH(qint64, bytes);
        QFETCH(bool, admitted);
        QCOMPARE(allowedVolumeAdmits(allowed, bytes, QLocale(locale)), admitted);
    }

    void allowedVolumeNotANumber_data() {
        QTest::addColumn<QString>("allowed");
        QTest::newRow("absent") << "null";
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "five";
    }
    void allowedVolumeNotANumber() {
        QFETCH(QString, allowed);
        try {
            allowedVolumeAdmits(allowed, 1, QLocale::c());
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QString("'%1' is not a valid floating point value").arg(allowed));
            // In the user's language where the box is not English.
            QCOMPARE(e.message(), std::optional<Msg>(Msg::NotANumber));
            QCOMPARE(e.subject(), allowed);
        }
    }
};

QTEST_GUILESS_MAIN(TestFolderScan)
#include "tst_folderscan.moc"
