// Change detection over a temporary tree whose file times the test sets: which
// files count against a scan date, how the append scan raises the mark, and
// that a tree scanned again with the new mark gives nothing. Creation times are
// the real birth times of the files (taken when the test made them), so the
// scan dates are placed around the moment the tree was made.
#include "core/autosend/folderscan.h"
#include "core/base/recordline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "../support/testtree.hpp"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {


} // namespace

class TestChangeDetection : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    qint64 m_made = 0; // the second the tree was made in
    qint64 m_scan = 0; // a scan date after it, before every changed time below

    QDateTime at(qint64 seconds) const { return QDateTime::fromSecsSinceEpoch(seconds); }
    QString file(const QString& relative) const { return m_root + relative; }

private slots:
    // A tree that was sent: every file and folder older than the scan date.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = m_dir->filePath("watched");
        m_made = QDateTime::currentSecsSinceEpoch();
        for (const char* name : {"/old.txt", "/a/old2.txt", "/a/b/old3.txt", "/.hidden"})
            QVERIFY(makeTreeFile(file(name)));
        m_scan = m_made + 100;
        for (const char* name :
             {"/old.txt", "/a/old2.txt", "/a/b/old3.txt", "/.hidden", "/a/b", "/a", ""})
            QVERIFY(setModified(file(name), m_made - 1000));
    }

    void nothingChanged() {
        const ChangeScan probe = ListFiles(m_root, at(m_scan), QLocale::c());
        QVERIFY(probe.records.isEmpty());
        QCOMPARE(probe.mark, at(m_scan));
        const ChangeScan append =
            ListFilesAppend(m_root, at(m_scan), at(m_scan + 500), QLocale::c());
        QVERIFY(append.records.isEmpty());
        QCOMPARE(append.mark, at(m_scan));
    }

    void changedFilesCount_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("offset"); // last-write time after the scan date
        QTest::newRow("new file in the root") << "/new.txt" << qint64(10);
        QTest::newRow("edited file") << "/old.txt" << qint64(20);
        QTest::newRow("file two folders down") << "/a/b/new.txt" << qint64(30);
        QTest::newRow("hidden file edited") << "/.hidden" << qint64(5);
        QTest::newRow("one second later") << "/a/old2.txt" << qint64(1);
    }
    void changedFilesCount() {
        QFETCH(QString, path);
        QFETCH(qint64, offset);
        QVERIFY(QFile::exists(file(path)) || makeTreeFile(file(path)));
        QVERIFY(setModified(file(path), m_scan + offset));

        const ChangeScan probe = ListFiles(m_root, at(m_scan), QLocale::c());
        QCOMPARE(recordPaths(probe.records), QStringList{path});
        QCOMPARE(probe.mark, at(m_scan));

        const ChangeScan append =
            ListFilesAppend(m_root, at(m_scan), at(m_scan + 500), QLocale::c());
        QCOMPARE(recordPaths(append.records), QStringList{path});
        QCOMPARE(append.mark, at(m_scan + offset));
        const SyncRecord& r = append.records.constFirst();
        QCOMPARE(r.status, kStatusWaiting);
        QCOMPARE(r.root, m_root);
        QCOMPARE(r.dateTime, detectionDateTimeText(at(m_scan + offset), QLocale::c()));
        QVERIFY(readSyncRecord(r.line()) == r);

        // The same tree again, against the raised mark: the newest file is not
        // taken again.
        QVERIFY(
            ListFilesAppend(m_root, append.mark, at(m_scan + 500), QLocale::c()).records.isEmpty());
        QVERIFY(ListFiles(m_root, append.mark, QLocale::c()).records.isEmpty());
    }

    // The same second as the scan date is not later: whole seconds compared.
    void sameSecondDoesNotCount() {
        QVERIFY(setModified(file("/old.txt"), m_scan));
        QVERIFY(ListFiles(m_root, at(m_scan), QLocale::c()).records.isEmpty());
        QVERIFY(ListFiles(m_root, at(m_scan).addMSecs(999), QLocale::c()).records.isEmpty());
    }

    // A file copied in keeps its old last-write time; its new creation time counts.
    void copiedFileCountsByItsCreation() {
        const ChangeScan probe = ListFiles(m_root, at(m_made - 10), QLocale::c());
        QCOMPARE(recordPaths(probe.records),
                 (QStringList{"/.hidden", "/a/b/old3.txt", "/a/old2.txt", "/old.txt"}));
        const ChangeScan append =
            ListFilesAppend(m_root, at(m_made - 10), at(m_scan + 500), QLocale::c());
        QVERIFY(append.mark >= at(m_made));
        QVERIFY(
            ListFilesAppend(m_root, append.mark, at(m_scan + 500), QLocale::c()).records.isEmpty());
    }

    // A rename keeps both times: not taken again.
    void renamedFileDoesNotCount() {
        QVERIFY(QFile::rename(file("/old.txt"), file("/a/renamed.txt")));
        QVERIFY(setModified(file("/a"), m_made - 1000));
        QVERIFY(ListFiles(m_root, at(m_scan), QLocale::c()).records.isEmpty());
    }

    // An empty new folder makes no record; its last-write time raises the mark
    // of an append scan only.
    void emptyNewFolder() {
        QVERIFY(QDir().mkpath(file("/a/fresh")));
        QVERIFY(setModified(file("/a/fresh"), m_scan + 40));
        const ChangeScan probe = ListFiles(m_root, at(m_scan), QLocale::c());
        QVERIFY(probe.records.isEmpty());
        QCOMPARE(probe.mark, at(m_scan));
        const ChangeScan append =
            ListFilesAppend(m_root, at(m_scan), at(m_scan + 500), QLocale::c());
        QVERIFY(append.records.isEmpty());
        QCOMPARE(append.mark, at(m_scan + 40));
    }

    // Records carry the mark as it stood when each was made.
    void recordsCarryTheRunningMark() {
        QVERIFY(makeTreeFile(file("/a/b/c/new.txt")));
        QVERIFY(setModified(file("/a/b/c/new.txt"), m_scan + 50));
        QVERIFY(setModified(file("/old.txt"), m_scan + 70));
        const ChangeScan append =
            ListFilesAppend(m_root, at(m_scan), at(m_scan + 500), QLocale::c());
        QCOMPARE(recordPaths(append.records), (QStringList{"/a/b/c/new.txt", "/old.txt"}));
        QCOMPARE(append.mark, at(m_scan + 70));
        for (const SyncRecord& r : append.records) {
            const bool deep = r.name == QStringLiteral("new.txt");
            QCOMPARE(r.folder, deep ? QStringLiteral("/a/b/c/") : QStringLiteral("/"));
        }
    }

    // A time in the second the pass runs in raises the mark only to the second
    // before, so a file written later in that second is found by the next pass.
    void theRunningSecondStaysOpen() {
        const qint64 now = m_scan + 60;
        QVERIFY(setModified(file("/old.txt"), now));
        const ChangeScan first = ListFilesAppend(m_root, at(m_scan), at(now), QLocale::c());
        QCOMPARE(recordPaths(first.records), QStringList{"/old.txt"});
        QCOMPARE(first.mark, at(now - 1));
        QVERIFY(makeTreeFile(file("/late.txt")));
        QVERIFY(setModified(file("/late.txt"), now));
        const ChangeScan second = ListFilesAppend(m_root, first.mark, at(now + 15), QLocale::c());
        QCOMPARE(recordPaths(second.records), (QStringList{"/late.txt", "/old.txt"}));
        QCOMPARE(second.mark, at(now));
        QVERIFY(ListFilesAppend(m_root, second.mark, at(now + 30), QLocale::c()).records.isEmpty());
    }

    void linesBreaksAreLeftOutAndCounted() {
        QVERIFY(makeTreeFile(file("/two\nlines.txt")));
        QVERIFY(setModified(file("/two\nlines.txt"), m_scan + 5));
        const ChangeScan probe = ListFiles(m_root, at(m_scan), QLocale::c());
        QVERIFY(probe.records.isEmpty());
        QCOMPARE(probe.skippedLineBreak, 1);
    }
};

QTEST_GUILESS_MAIN(TestChangeDetection)
#include "tst_changedetection.moc"
