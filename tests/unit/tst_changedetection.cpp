// Change detection by the journal of sent files over a temporary tree: a tree
// whose files are all in the journal gives nothing; a file new, edited,
// replaced, moved or renamed in is found whatever its times say, and so are the
// files of a renamed folder. The journal keeps its entries across a restart.
#include "core/autosend/exclusions.h"
#include "core/autosend/folderscan.h"
#include "core/autosend/sendjournal.h"
#include "core/autosend/treewatcher.h"
#include "core/base/recordline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "../support/testtree.hpp"

using namespace ombrix;
using namespace ombrix::testsupport;

class TestChangeDetection : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    std::unique_ptr<SendJournal> m_journal;
    WalkFilter m_filter;

    QString file(const QString& relative) const { return m_root + relative; }
    QString journalFile() const { return m_dir->filePath("sent.db"); }

    ChangeScan scan() {
        return changedFiles(
            m_root,
            [this](const QString& relative, const FileState& state) {
                return m_journal->toSend(relative, state);
            },
            m_filter, {}, QLocale::c());
    }

    // Every file the scan finds goes into the journal as it stands.
    void sendAll() {
        for (const SyncRecord& r : scan().records) {
            const std::optional<FileState> state = fileStateOf(r.fullPath());
            QVERIFY(state);
            QVERIFY(m_journal->markSent(r.folder.mid(1) + r.name, *state, 1));
        }
    }

private slots:
    // A tree that was sent.
    void init() {
        m_filter = {};
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = m_dir->filePath("watched");
        for (const char* name : {"/old.txt", "/a/old2.txt", "/a/b/old3.txt", "/.hidden"})
            QVERIFY(makeTreeFile(file(name)));
        m_journal = std::make_unique<SendJournal>();
        bool created = false;
        QVERIFY(m_journal->open(journalFile(), &created));
        QVERIFY(created);
        const ChangeScan first = scan();
        QCOMPARE(recordPaths(first.records),
                 (QStringList{"/.hidden", "/a/b/old3.txt", "/a/old2.txt", "/old.txt"}));
        const SyncRecord& r = first.records.constFirst();
        QCOMPARE(r.status, kStatusWaiting);
        QCOMPARE(r.root, m_root);
        QVERIFY(readSyncRecord(r.line()) == r);
        sendAll();
        QVERIFY(scan().records.isEmpty());
    }

    // What the old scan date missed or took again: each change is found once,
    // and once it is in the journal nothing is found again.
    void changesAreFound_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("new file") << "new" << QStringList{"/a/new.txt"};
        QTest::newRow("edited, same size, same second") << "edit" << QStringList{"/old.txt"};
        QTest::newRow("new file with a time in the future")
            << "future" << QStringList{"/future.jpg"};
        QTest::newRow("new file with a time long past") << "past" << QStringList{"/past.jpg"};
        QTest::newRow("moved in with its old times") << "moved in" << QStringList{"/a/moved.txt"};
        QTest::newRow("renamed file") << "rename" << QStringList{"/renamed.txt"};
        QTest::newRow("renamed folder")
            << "rename folder" << QStringList{"/a/c/old3.txt", "/a/old2.txt"};
        QTest::newRow("replaced by a rename, size and time kept")
            << "replace" << QStringList{"/old.txt"};
        QTest::newRow("rewritten in place, size and time put back")
            << "restored" << QStringList{"/old.txt"};
    }
    void changesAreFound() {
        QFETCH(QString, change);
        QFETCH(QStringList, found);
        const QString outside = m_dir->filePath("outside.txt");
        if (change == "new") {
            QVERIFY(makeTreeFile(file("/a/new.txt")));
        } else if (change == "edit") {
            struct stat before {};
            QVERIFY(::stat(QFile::encodeName(file("/old.txt")).constData(), &before) == 0);
            QVERIFY(makeTreeFile(file("/old.txt"), "y"));
            // Within the same second as before: only the nanoseconds differ.
            const timespec times[2] = {
                before.st_atim, {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1000000000}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file("/old.txt")).constData(), times,
                                0) == 0);
        } else if (change == "future") {
            // A camera with a wrong clock: one file from far ahead, then an
            // ordinary file must still be found.
            QVERIFY(makeTreeFile(file("/future.jpg")));
            QVERIFY(
                setModified(file("/future.jpg"), QDateTime::currentSecsSinceEpoch() + 86400 * 400));
        } else if (change == "past") {
            QVERIFY(makeTreeFile(file("/past.jpg")));
            QVERIFY(setModified(file("/past.jpg"), 1000));
        } else if (change == "moved in") {
            QVERIFY(makeTreeFile(outside));
            QVERIFY(setModified(outside, 1000));
            QVERIFY(QFile::rename(outside, file("/a/moved.txt")));
        } else if (change == "rename") {
            QVERIFY(QFile::rename(file("/old.txt"), file("/renamed.txt")));
        } else if (change == "rename folder") {
            QVERIFY(QDir().rename(file("/a/b"), file("/a/c")));
            QVERIFY(makeTreeFile(file("/a/old2.txt"), "z")); // and one edited beside it
        } else if (change == "restored") {
            struct stat before {};
            QVERIFY(::stat(QFile::encodeName(file("/old.txt")).constData(), &before) == 0);
            QFile same(file("/old.txt"));
            QVERIFY(same.open(QIODevice::ReadWrite));
            const QByteArray bytes = same.readAll();
            QVERIFY(!bytes.isEmpty());
            QVERIFY(same.seek(0));
            QCOMPARE(same.write(QByteArray(bytes.size(), '#')), bytes.size());
            same.close();
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file("/old.txt")).constData(), times,
                                0) == 0);
            QVERIFY(fileStateOf(file("/old.txt"))->size == before.st_size);
        } else if (change == "replace") {
            QVERIFY(QFile::copy(file("/old.txt"), outside));
            struct stat before {};
            QVERIFY(::stat(QFile::encodeName(file("/old.txt")).constData(), &before) == 0);
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(outside).constData(), times, 0) == 0);
            QVERIFY(::rename(QFile::encodeName(outside).constData(),
                             QFile::encodeName(file("/old.txt")).constData()) == 0);
        }
        QCOMPARE(recordPaths(scan().records), found);
        sendAll();
        QVERIFY(scan().records.isEmpty());
        if (change == "future") {
            QVERIFY(makeTreeFile(file("/after.jpg")));
            QCOMPARE(recordPaths(scan().records), QStringList{"/after.jpg"});
        }
    }

    // The journal holds times as instants: another time zone finds nothing new,
    // and a file made meanwhile is found.
    void aTimeZoneChangeFindsWhatIsNew() {
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Asia/Tehran");
        ::tzset();
        QVERIFY(scan().records.isEmpty());
        QVERIFY(makeTreeFile(file("/gap.txt")));
        qputenv("TZ", "America/Los_Angeles");
        ::tzset();
        QCOMPARE(recordPaths(scan().records), QStringList{"/gap.txt"});
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();
    }

    // Closed and opened again (a restart), the journal still holds every entry.
    void theJournalOutlivesTheProgram() {
        m_journal->close();
        m_journal = std::make_unique<SendJournal>();
        bool created = true;
        QVERIFY(m_journal->open(journalFile(), &created));
        QVERIFY(!created);
        QCOMPARE(m_journal->count(), 4);
        QVERIFY(scan().records.isEmpty());
        QVERIFY(m_journal->clear());
        QCOMPARE(scan().records.size(), 4);
    }

    // A journal that cannot be read is put aside whole and made new, never
    // taken as an empty journal that fails each write; one of this form opens
    // as it is. The journal and its companions are the user's alone.
    void aDamagedJournalIsPutAsideAndMadeNew_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("putAside");
        QTest::newRow("cut to half") << "half" << true;
        QTest::newRow("garbage") << "garbage" << true;
        QTest::newRow("a later form") << "version" << true;
        QTest::newRow("an earlier program's, without a version") << "unversioned" << false;
        // Without the status-change time: brought up to date, its entries kept.
        QTest::newRow("an earlier form") << "form 1" << false;
        QTest::newRow("sound") << "" << false;
    }
    void aDamagedJournalIsPutAsideAndMadeNew() {
        QFETCH(QString, damage);
        QFETCH(bool, putAside);
        for (int i = 0; i < 300; ++i)
            QVERIFY(
                m_journal->markSent(QString("padding/%1.txt").arg(i), FileState{i, i, 1, 1, i}, 1));
        m_journal->close();
        QVERIFY(!QFileInfo::exists(journalFile() + "-wal")); // checkpointed on close
        QFile db(journalFile());
        if (damage == "half") {
            QVERIFY(db.resize(db.size() / 2));
        } else if (damage == "garbage") {
            QVERIFY(db.open(QIODevice::ReadWrite));
            db.write(QByteArray(int(db.size()), 'g'));
            db.close();
        } else if (damage == "form 1") {
            sqlite3* raw = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(journalFile()).constData(), &raw), SQLITE_OK);
            QCOMPARE(
                sqlite3_exec(raw,
                             "CREATE TABLE old AS SELECT path, size, modified_ns, device, inode, "
                             "sent_at FROM sent; DROP TABLE sent; ALTER TABLE old RENAME TO "
                             "sent; PRAGMA user_version=1",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(raw);
        } else if (damage == "version" || damage == "unversioned") {
            SendJournal other;
            QVERIFY(other.open(journalFile()));
            other.close();
            sqlite3* raw = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(journalFile()).constData(), &raw), SQLITE_OK);
            const char* sql =
                damage == "version" ? "PRAGMA user_version=7" : "PRAGMA user_version=0";
            QCOMPARE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(raw);
        }
        m_journal = std::make_unique<SendJournal>();
        bool created = false;
        QString aside;
        QVERIFY(m_journal->open(journalFile(), &created, &aside));
        QCOMPARE(created, putAside);
        QCOMPARE(!aside.isEmpty(), putAside);
        if (putAside) {
            QVERIFY(QFileInfo::exists(aside));
            QCOMPARE(m_journal->count(), 0);
            QCOMPARE(scan().records.size(), 4);
        } else {
            QCOMPARE(m_journal->count(), 304);
            QVERIFY(scan().records.isEmpty());
        }
        // It takes changes again.
        QVERIFY(m_journal->markSent("new.txt", FileState{1, 1, 1, 1, 1}, 1));
        for (const char* suffix : {"", "-wal", "-shm"})
            if (QFileInfo::exists(journalFile() + suffix))
                QCOMPARE(QFile::permissions(journalFile() + suffix),
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // Paths with quotes, commas or SQL in them are plain values to the journal.
    void oddNamesAreJustNames() {
        const QString name = QStringLiteral("/it's \"x\", y'); DROP TABLE sent; --.txt");
        QVERIFY(makeTreeFile(file(name)));
        QCOMPARE(recordPaths(scan().records), QStringList{name});
        sendAll();
        QVERIFY(scan().records.isEmpty());
        QCOMPARE(m_journal->count(), 5);
    }

    // Watching a folder that holds the program folder and the client's
    // configuration (a home folder): neither is ever sent, the journal and the
    // program's own writes find nothing new, and files matching the exclusion
    // list are left out, as the user edits it.
    void theProgramAndTheClientsKeysAreNeverSent() {
        const QString home = m_root + "/home";
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("OMBRIX_MC_CONFIG_DIR");
        qputenv("HOME", QFile::encodeName(home));
        qunsetenv("OMBRIX_MC_CONFIG_DIR");
        const ProgramFolder program(home + "/ombrix");
        for (const char* name :
             {"/ombrix/ombrix.ini", "/ombrix/log/sync", "/.config/ombrix/mc/config.json",
              "/doc.txt", "/~$doc.docx", "/.~lock.doc.odt#", "/film.mkv.part", "/a.crdownload",
              "/.x.mc-partial-a1B2c3", "/notes.partial"})
            QVERIFY(makeTreeFile(home + name));
        SendJournal inside;
        QVERIFY(inside.open(program.sendJournal()));
        m_filter = sendExclusions(program);
        QCOMPARE(recordPaths(scan().records),
                 (QStringList{"/home/doc.txt", "/home/notes.partial"}));
        QVERIFY(makeTreeFile(program.exclusionList(), "# mine\n*.txt\n\n"));
        m_filter = sendExclusions(program);
        QCOMPARE(recordPaths(scan().records),
                 (QStringList{"/home/.x.mc-partial-a1B2c3", "/home/.~lock.doc.odt#",
                              "/home/a.crdownload", "/home/film.mkv.part", "/home/notes.partial",
                              "/home/~$doc.docx"}));
        // The watched folder being the program folder itself: nothing.
        const QString root = m_root;
        m_root = program.path();
        QVERIFY(scan().records.isEmpty());
        m_root = root;
        qputenv("HOME", oldHome);
        if (!oldConfig.isNull())
            qputenv("OMBRIX_MC_CONFIG_DIR", oldConfig);
    }

    // A link in the tree to the client's keys or to the settings is never
    // sent, by the first scan or by change detection, whatever its own name; a
    // link to an ordinary file is sent as that file.
    void linksIntoTheProgramOrTheKeysAreNeverSent() {
        const QString home = m_dir->filePath("home");
        const QByteArray oldConfig = qgetenv("OMBRIX_MC_CONFIG_DIR");
        qputenv("OMBRIX_MC_CONFIG_DIR", QFile::encodeName(home + "/mc"));
        const ProgramFolder program(home + "/ombrix");
        for (const char* name : {"/ombrix/ombrix.ini", "/mc/config.json", "/elsewhere/doc.txt"})
            QVERIFY(makeTreeFile(home + name));
        QVERIFY(QFile::link(home + "/mc/config.json", file("/keys.json")));
        QVERIFY(QFile::link(home + "/ombrix/ombrix.ini", file("/a/settings.txt")));
        QVERIFY(QFile::link(home + "/elsewhere/doc.txt", file("/doc link.txt")));
        // A link to a link into the program folder.
        QVERIFY(QFile::link(file("/a/settings.txt"), file("/a/b/again.txt")));
        m_filter = sendExclusions(program);
        QCOMPARE(recordPaths(scan().records), QStringList{"/doc link.txt"});
        QCOMPARE(
            recordPaths(rec_list_dir(m_root, m_filter).records),
            (QStringList{"/.hidden", "/a/b/old3.txt", "/a/old2.txt", "/doc link.txt", "/old.txt"}));
        if (oldConfig.isNull())
            qunsetenv("OMBRIX_MC_CONFIG_DIR");
        else
            qputenv("OMBRIX_MC_CONFIG_DIR", oldConfig);
    }

    // A watched folder inside the program folder (its log folder, a folder the
    // user made in it, reached through a link) sends nothing and watches nothing,
    // as the program's own writes there would come back as changes for ever.
    void nothingInsideTheProgramFolderIsSent_data() {
        QTest::addColumn<QString>("watched"); // below the program folder
        QTest::addColumn<QString>("link");    // a link to it, outside, watched instead
        QTest::newRow("the program folder") << ""
                                            << "";
        QTest::newRow("its log folder") << "/log"
                                        << "";
        QTest::newRow("deep inside") << "/mine/photos"
                                     << "";
        QTest::newRow("through a link") << "/mine"
                                        << "/linked";
    }
    void nothingInsideTheProgramFolderIsSent() {
        QFETCH(QString, watched);
        QFETCH(QString, link);
        const ProgramFolder program(m_dir->filePath("ombrix"));
        for (const char* name :
             {"/ombrix.ini", "/log/sync", "/log/file_dirsync", "/mine/photos/a.jpg"})
            QVERIFY(makeTreeFile(program.path() + name));
        m_filter = sendExclusions(program);
        m_root = program.path() + watched;
        if (!link.isEmpty()) {
            QVERIFY(QFile::link(m_root, m_dir->filePath("linked")));
            m_root = m_dir->filePath("linked");
        }
        QVERIFY(scan().records.isEmpty());
        QVERIFY(rec_list_dir(m_root, m_filter).records.isEmpty());
        TreeWatcher watcher;
        QVERIFY(!watcher.watch(m_root, m_filter));
        // The same folders outside the program folder are watched and sent.
        m_filter = {};
        QVERIFY(!scan().records.isEmpty());
        QVERIFY(watcher.watch(m_root, m_filter));
    }

    // The shipped exclusion list is the one the program falls back on.
    void theShippedListIsTheDefault() {
        QCOMPARE(readExclusionPatterns(
                     QStringLiteral(OMBRIX_TEST_SOURCE_DIR "/assets/folder/exclude.txt")),
                 defaultExclusionPatterns());
        QCOMPARE(readExclusionPatterns(m_dir->filePath("none.txt")), defaultExclusionPatterns());
    }

    // A file changed within the settling time, not closed, is taken once it
    // stands as it did at the look before: one still growing waits, one dated
    // far ahead by a wrong clock goes at the second look, one closed at once.
    void unsettledFilesWaitForASecondLook() {
        const auto look = [this](const WalkScope& scope) {
            return changedFiles(
                m_root,
                [this](const QString& relative, const FileState& state) {
                    return m_journal->toSend(relative, state);
                },
                m_filter, scope, QLocale::c());
        };
        QVERIFY(makeTreeFile(file("/a/growing.bin"), "part"));
        QVERIFY(makeTreeFile(file("/ahead.jpg")));
        QVERIFY(setModified(file("/ahead.jpg"), QDateTime::currentSecsSinceEpoch() + 86400 * 30));
        QVERIFY(makeTreeFile(file("/closed.txt")));
        WalkScope scope;
        scope.settledBeforeNs = QDateTime::currentMSecsSinceEpoch() * 1000000 - 2000000000;
        scope.closed = {"closed.txt"};
        const ChangeScan first = look(scope);
        QCOMPARE(recordPaths(first.records), QStringList{"/closed.txt"});
        QCOMPARE(first.unsettled, (QSet<QString>{"/", "/a/"}));
        QVERIFY(makeTreeFile(file("/a/growing.bin"), "part and more"));
        scope.whole = false;
        scope.folders = first.unsettled;
        scope.seen = first.seen;
        const ChangeScan second = look(scope);
        QCOMPARE(recordPaths(second.records), (QStringList{"/ahead.jpg", "/closed.txt"}));
        QCOMPARE(second.unsettled, QSet<QString>{"/a/"});
        scope.seen = second.seen; // what was taken is in the list by now, not seen again
        QCOMPARE(recordPaths(look(scope).records), (QStringList{"/a/growing.bin", "/closed.txt"}));
    }

    // Judged per file: one the kernel saw written and not yet closed waits,
    // however long ago its last write, while the others of its folder close
    // and go; once closed it goes. A tool's temporary name (hidden, a random
    // suffix) waits for its rename even when closed, and goes only when it has
    // stood for long; a hidden name that only looks alike goes as any file.
    void filesStillWrittenWaitForTheirClose_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("writing"); // modified and not closed, as the kernel said
        QTest::addColumn<bool>("closed");
        QTest::addColumn<qint64>("age"); // seconds since its last change
        QTest::addColumn<bool>("taken");
        QTest::newRow("written with pauses")
            << "/a/slow.bin" << true << false << qint64(3) << false;
        QTest::newRow("then closed") << "/a/slow.bin" << true << true << qint64(3) << true;
        QTest::newRow("open and untouched for long")
            << "/a/slow.bin" << true << false << qint64(600) << true;
        QTest::newRow("temporary name, closed")
            << "/a/.movie.mp4.Xk3f9Q" << false << true << qint64(3) << false;
        QTest::newRow("temporary name, left for long")
            << "/a/.movie.mp4.Xk3f9Q" << false << false << qint64(3600) << true;
        QTest::newRow("a hidden name alike")
            << "/a/.bashrc.backup" << false << true << qint64(3) << true;
    }
    void filesStillWrittenWaitForTheirClose() {
        QFETCH(QString, name);
        QFETCH(bool, writing);
        QFETCH(bool, closed);
        QFETCH(qint64, age);
        QFETCH(bool, taken);
        QVERIFY(makeTreeFile(file(name), "part"));
        QVERIFY(makeTreeFile(file("/a/other.txt")));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(setModified(file(name), now - age));
        WalkScope scope;
        scope.whole = false;
        scope.folders = {"/a/"};
        scope.settledBeforeNs = (now - 2) * 1000000000;
        scope.temporaryBeforeNs = (now - 600) * 1000000000;
        scope.openWriterBeforeNs = (now - 60) * 1000000000;
        scope.closed = {"a/other.txt"};
        if (closed)
            scope.closed.insert(name.mid(1));
        if (writing)
            scope.writing.insert(name.mid(1));
        const ChangeScan found = changedFiles(
            m_root,
            [this](const QString& relative, const FileState& state) {
                return m_journal->toSend(relative, state);
            },
            m_filter, scope, QLocale::c());
        QStringList expected{"/a/other.txt"};
        if (taken)
            expected << name;
        expected.sort();
        QCOMPARE(recordPaths(found.records), expected);
        QCOMPARE(found.unsettled.contains("/a/"), !taken);
    }

    // The kernel's word on a file being written: modified and not closed, then closed.
    void theWatcherTellsAFileBeingWritten() {
        TreeWatcher watcher;
        QVERIFY(watcher.watch(m_root, m_filter));
        QFile open(file("/a/open.bin"));
        QVERIFY(open.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(open.write("first part") > 0);
        // What the watcher said, gathered over the looks.
        QSet<QString> writing, closed;
        const auto look = [&] {
            const WalkScope said = watcher.take();
            writing.unite(said.writing);
            closed.unite(said.closed);
            writing.subtract(said.closed);
        };
        QTRY_VERIFY((look(), writing.contains("a/open.bin")));
        QVERIFY(!closed.contains("a/open.bin"));
        open.close();
        QTRY_VERIFY((look(), closed.contains("a/open.bin")));
        QVERIFY(!writing.contains("a/open.bin"));
    }

    // A hard link or a link to a file made in the tree is complete at once,
    // and a folder whose rights change (unreadable, then readable) is looked
    // at whole: the kernel says so, no walk of the whole tree needed.
    void linksAndFoldersMadeReadableAreToldAtOnce() {
        TreeWatcher watcher;
        QVERIFY(watcher.watch(m_root, m_filter));
        QSet<QString> closed, trees;
        const auto look = [&] {
            const WalkScope said = watcher.take();
            QVERIFY(!said.whole);
            closed.unite(said.closed);
            trees.unite(said.trees);
        };
        QVERIFY(makeTreeFile(m_dir->filePath("outside.txt")));
        QVERIFY(QFile::link(m_dir->filePath("outside.txt"), file("/a/link.txt")));
        QCOMPARE(::link(QFile::encodeName(file("/old.txt")).constData(),
                        QFile::encodeName(file("/a/b/hard.txt")).constData()),
                 0);
        QTRY_VERIFY((look(), closed.contains("a/link.txt") && closed.contains("a/b/hard.txt")));
        QVERIFY(QFile::setPermissions(file("/a/b"), QFile::Permissions()));
        QVERIFY(QFile::setPermissions(file("/a/b"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QTRY_VERIFY((look(), trees.contains("/a/b/")));
        // A new file being written is not complete yet.
        QFile open(file("/a/new.bin"));
        QVERIFY(open.open(QIODevice::WriteOnly));
        look();
        QVERIFY(!closed.contains("a/new.bin"));
    }

    // A disk mounted on a folder of the tree, or on the tree itself, and taken
    // away again: the kernel's table of mounts says so, the watcher lets the
    // tree go to be watched anew and looked at whole; a mount elsewhere is no news.
    void aDiskMountedInTheTreeIsTold_data() {
        QTest::addColumn<QString>("where"); // relative to the tree, or outside it
        QTest::addColumn<bool>("inTree");
        QTest::newRow("on a folder of the tree") << "/a" << true;
        QTest::newRow("on the tree itself") << "" << true;
        QTest::newRow("beside the tree") << "../beside" << false;
    }
    void aDiskMountedInTheTreeIsTold() {
        if (::geteuid() != 0)
            QSKIP("mounting a disk needs root");
        QFETCH(QString, where);
        QFETCH(bool, inTree);
        const QString point = QDir::cleanPath(m_root + (where.startsWith("..") ? "/" : "") + where);
        QVERIFY(QDir().mkpath(point));
        TreeWatcher watcher;
        QVERIFY(watcher.watch(m_root, m_filter));
        QSignalSpy lost(&watcher, &TreeWatcher::rootLost);
        // The test's own look at the table of mounts: once it has seen the
        // change, the watcher has had it too.
        const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        QVERIFY(table >= 0);
        const auto closeTable = qScopeGuard([table] { ::close(table); });
        QSocketNotifier seen(table, QSocketNotifier::Exception);
        QSignalSpy told(&seen, &QSocketNotifier::activated);
        const QByteArray target = QFile::encodeName(point);
        QCOMPARE(::mount("tmpfs", target.constData(), "tmpfs", 0, "size=64k"), 0);
        const auto unmount = qScopeGuard([&target] { ::umount2(target.constData(), MNT_DETACH); });
        if (!inTree) {
            QVERIFY(told.wait(10000));
            QCoreApplication::processEvents();
            QCOMPARE(lost.count(), 0);
            QVERIFY(watcher.watching());
            return;
        }
        QVERIFY(lost.wait(10000));
        QVERIFY(!watcher.watching());
        QVERIFY(watcher.pending());
        QVERIFY(watcher.take().whole);
        // Watched anew, the disk taken away is told too.
        QVERIFY(watcher.watch(m_root, m_filter));
        QCOMPARE(::umount2(target.constData(), 0), 0);
        QVERIFY(lost.wait(10000));
        QVERIFY(watcher.take().whole);
    }

    void linesBreaksAreLeftOutAndCounted() {
        QVERIFY(makeTreeFile(file("/two\nlines.txt")));
        const ChangeScan found = scan();
        QVERIFY(found.records.isEmpty());
        QCOMPARE(found.skippedLineBreak, 1);
    }
};

QTEST_GUILESS_MAIN(TestChangeDetection)
#include "tst_changedetection.moc"
