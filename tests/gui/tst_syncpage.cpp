// The automatic-sending page offscreen, without a storage server: opening it in
// both states, the folder choice through the dialog seam, start and stop and
// their refusals, the start-up load, the drawn status pictures, and change
// detection's passes driven by calling the timer's handler.
#include "../support/heldreads.hpp"
#include "../support/testtree.hpp"
#include "core/autosend/syncrecord.h"
#include "core/base/catalog.h"
#include "core/base/loginstart.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"
#include "core/base/textfile.h"
#include "gui/kit/controls.h"
#include "gui/sync/Sync.h"
#include "gui/sync/SyncGrid.h"
#include "standinclient.h"
#include "testfiles.hpp"
#include "windowfixture.h"

#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// `extra` lands right after size=5 while section [10] is still open, so a text that begins with a
// key, such as runs=2, adds it to [10], and one that begins with a bracketed header opens a new
// section. It is filled in last, so a percent sign in a path is not taken for a placeholder.
QByteArray settings(int ln, int done, const QString& extra = {}) {
    return QStringLiteral("[1]\nmc=1\ndone=%1\n[3]\nlan=%2\n[5]\nbuc=umain\n[6]\nday=0\n[10]\n"
                          "size=5\n%3")
        .arg(done)
        .arg(ln)
        .arg(extra)
        .toUtf8();
}

// Expected wording is looked up in the catalog by language number and message, so a changed
// translation needs no change in the tests.
QString m(int ln, Msg message) {
    return language(ln, message);
}

} // namespace

class TestSyncPage : public QObject {
    Q_OBJECT

    WindowSeams m_seams;
    // One directory serves the whole class, so each test passes tree() names of its own; the data
    // rows of one test share the name and therefore the same files.
    QTemporaryDir m_trees;

    // The stored list is loaded during start(), so whatever a test wants loaded must be in the
    // folder before this call. The interval of 3600000 ms is one hour, longer than a test takes;
    // setting it leaves a timer active or stopped as start-up left it, which the tests check with
    // isActive().
    std::unique_ptr<TFMain> window(const ProgramDir& folder) {
        auto w = m_seams.start(folder, kNoServer);
        // Timers run only when the test calls their handlers.
        w->Timer_modify->setInterval(3600000);
        w->Timer_sync->setInterval(3600000);
        return w;
    }

    // A watched folder with three files, one two folders down.
    QString tree(const QString& name) {
        // The names carry what a record line must bring back unchanged: Persian letters in a
        // folder and a file, and a comma, a space and quotation marks in a file name.
        const QString root = m_trees.filePath(name);
        makeTreeFile(root + "/a.txt");
        makeTreeFile(root + QStringLiteral("/پوشه/ب.txt"));
        makeTreeFile(root + "/x/y/c, \"d\".txt", QByteArray(2048, 'c'));
        return root;
    }

    // A program folder whose log/sync lists three records of `root`.
    void writeList(const ProgramDir& folder, const QString& root, const QStringList& statuses) {
        // One record is written per status, a.txt first, so at most three statuses may be given:
        // {"0"} lists a.txt alone, and an empty list writes a file without records. Each folder is
        // relative to `root` and begins and ends with a slash, so root, folder and name join into
        // the full path without further separators.
        QStringList lines;
        const QStringList names{"a.txt", QStringLiteral("ب.txt"), "c, \"d\".txt"};
        const QStringList folders{"/", QStringLiteral("/پوشه/"), "/x/y/"};
        for (int k = 0; k < statuses.size(); ++k)
            lines << SyncRecord{statuses[k], scanDateTimeText(QDateTime::currentDateTime()), root,
                                folders[k], names[k]}
                         .line();
        writeTextFile(folder.capture("sync"), lines, TextEncoding::Utf8);
    }

private slots:
    void initTestCase() { useTemporaryHome(); }

    void init() { m_seams.reset(); }

    void openingShowsTheStoredState_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<bool>("running");
        QTest::newRow("Persian, stopped") << 1 << false;
        QTest::newRow("Persian, running") << 1 << true;
        QTest::newRow("English, stopped") << 2 << false;
        QTest::newRow("English, running") << 2 << true;
    }
    void openingShowsTheStoredState() {
        QFETCH(int, ln);
        QFETCH(bool, running);
        const QString root = tree("opening");
        ProgramDir folder(settings(ln, 1, QStringLiteral("[7]\ndir=%1\n").arg(root)));
        writeList(folder, root, {"2", "0", "1"});
        auto w = window(folder);
        folder.setSetting("2", "sync", running ? "1" : "0");
        w->chooseMenuEntry(4);
        TFrame_Sync& page = *w->Frame_Sync1;
        QVERIFY(!page.isHidden());
        QCOMPARE(!page.Image4->isHidden(), running);
        QCOMPARE(!page.Image3->isHidden(), !running);
        QCOMPARE(page.gridModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 m(ln, Msg::FolderCaption));
        QCOMPARE(page.gridModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 m(ln, Msg::NameCaption));
        QCOMPARE(page.Image2->toolTip(), m(ln, Msg::ChooseWatchedFolder));
        QCOMPARE(page.Edit1->width(), page.Panel6->width() - 30);
        // The paths stand on the language's reading side.
        const Qt::Alignment side = (ln == 2 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute;
        QCOMPARE(page.Edit1->alignment() & Qt::AlignHorizontal_Mask, side);
        QCOMPARE(page.Edit2->alignment() & Qt::AlignHorizontal_Mask, side);
        QCOMPARE(page.StringGrid1->columnWidth(0), page.StringGrid1->width() - 210);
        QCOMPARE(page.Edit2->text(), QString());
        QCOMPARE(page.Panel5->text(), m(ln, Msg::CountCaption) + ": 3");
        QCOMPARE(page.Panel4->text(), "0.0 " + m(ln, Msg::Megabytes));
    }

    void choosingAFolderScansIt() {
        const QString root = tree("chosen");
        makeTreeFile(root + "/.git/HEAD", QByteArray(5000, 'g'));
        ProgramDir folder(settings(1, 1));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        w->chooseMenuEntry(4);
        m_seams.dialogs.answers = {root};
        const QDateTime before = QDateTime::currentDateTime();
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());

        QCOMPARE(page.Panel1->text(), m(1, Msg::FolderReachable));
        QCOMPARE(page.Edit1->text(), root);
        QCOMPARE(folder.setting("7", "dir"), root);
        const QDateTime scanDate = parseStoredDateTime(folder.setting("11", "date"));
        QVERIFY(scanDate >= before.addSecs(-1) && scanDate <= QDateTime::currentDateTime());
        QCOMPARE(page.Panel4->text(), "0.0 " + m(1, Msg::Megabytes));
        QCOMPARE(page.Panel5->text(), m(1, Msg::CountCaption) + ": 4");
        QCOMPARE(page.gridModel()->rowCount(), 4);
        const QStringList lines = readTextFile(folder.capture("sync")).lines;
        QCOMPARE(lines.size(), 4);
        QStringList paths;
        for (const QString& line : lines) {
            const std::optional<SyncRecord> r = readSyncRecord(line);
            QVERIFY2(r, qPrintable(line));
            QCOMPARE(r->status, kStatusWaiting);
            paths << r->fullPath();
        }
        paths.sort();
        QCOMPARE(paths,
                 (QStringList{root + "/.git/HEAD", root + "/a.txt", root + "/x/y/c, \"d\".txt",
                              root + QStringLiteral("/پوشه/ب.txt")}));
        // Selecting a row shows the file's full path.
        page.StringGrid1->setCurrentIndex(page.gridModel()->index(2, 1));
        QCOMPARE(page.Edit2->text(), page.syncList().at(2).fullPath());
        QCOMPARE(page.gridModel()->data(page.gridModel()->index(2, 1), Qt::DisplayRole).toString(),
                 page.syncList().at(2).name);
    }

    void choiceRefusals_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<int>("message"); // -1: the status line stays as it was
        QTest::newRow("dialog cancelled") << ""
                                          << "5" << -1;
        QTest::newRow("larger than allowed") << "tree"
                                             << "0" << int(Msg::FolderTooLarge);
        // Its own writes would come back as changes for ever, and nothing is sent from there.
        QTest::newRow("inside the program folder") << "inside"
                                                   << "5" << int(Msg::FolderInsideProgram);
    }
    void choiceRefusals() {
        QFETCH(QString, answer);
        QFETCH(QString, allowed);
        QFETCH(int, message);
        const QString old = tree("old");
        ProgramDir folder(
            settings(2, 1, QStringLiteral("[7]\ndir=%1\n[11]\ndate=keep\n").arg(old)));
        writeList(folder, old, {"2", "0", "1"});
        folder.setSetting("10", "size", allowed);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        const QByteArray list = readBytes(folder.capture("sync"));
        const QString status = page.Panel1->text();
        if (answer == "inside")
            QVERIFY(makeTreeFile(folder.path() + "/documents/a.txt"));
        m_seams.dialogs.answers = {answer.isEmpty()     ? answer
                                   : answer == "inside" ? folder.path() + "/documents"
                                                        : tree("big")};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(page.Panel1->text(), message < 0 ? status : m(2, Msg(message)));
        QCOMPARE(readBytes(folder.capture("sync")), list);
        QCOMPARE(folder.setting("7", "dir"), old);
        QCOMPARE(folder.setting("11", "date"), QStringLiteral("keep"));
        QCOMPARE(page.gridModel()->rowCount(), 3);
        QCOMPARE(page.Edit1->text(), old);
    }

    // A file that cannot be sent (a line break in its name, a name that is not
    // text) is said on the status line, and the notice stays over the status
    // texts until the page has been seen with it and left. The file is in the
    // grid after the records, with the failed picture, once however often found.
    void namesThatCannotBeSentAreSaidUntilSeen_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("notice");
        QTest::newRow("a line break")
            << QByteArray("/two\nlines.txt") << m(2, Msg::SkippedWithLineBreak) + "1";
        QTest::newRow("not text") << QByteArray("/bad\xff.txt")
                                  << m(2, Msg::NameNotText) +
                                         isolatedName(QFile::decodeName("/bad\xff.txt"));
    }
    void namesThatCannotBeSentAreSaidUntilSeen() {
        QFETCH(QByteArray, name);
        QFETCH(QString, notice);
        const QString root = tree(QString("unsendable ") + QTest::currentDataTag());
        const QByteArray path = QFile::encodeName(root) + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        ProgramDir folder(settings(2, 1));
        auto w = window(folder);
        w->chooseMenuEntry(4);
        TFrame_Sync& page = *w->Frame_Sync1;
        m_seams.dialogs.answers = {root};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(page.Panel1->text(), notice);
        QCOMPARE(page.syncList().count(), 3);
        const auto lastRow = [&page](int column) {
            const SyncGridModel& grid = *page.gridModel();
            return grid.data(grid.index(grid.rowCount() - 1, column), Qt::DisplayRole).toString();
        };
        QCOMPARE(page.gridModel()->rowCount(), 4);
        QCOMPARE(lastRow(0), root);
        QCOMPARE(lastRow(1), QFile::decodeName(name.mid(1)));
        QCOMPARE(lastRow(2), w->statusIcons.address_image03);
        page.StringGrid1SelectCell(1, 3);
        QCOMPARE(page.Edit2->text(), root + QFile::decodeName(name));
        page.sender().check_sync = 1;
        page.Timer_modifyTimer(); // found again: still one row
        QCOMPARE(page.gridModel()->rowCount(), 4);
        page.Timer_syncTimer();
        QCOMPARE(page.Panel1->text(), notice);
        w->chooseMenuEntry(2); // seen, and left
        page.Timer_syncTimer();
        QCOMPARE(page.notice(), QString());
        QVERIFY(page.Panel1->text() != notice);
    }

    void startAndStop() {
        const QString root = tree("startstop");
        ProgramDir folder(settings(1, 1, QStringLiteral("[7]\ndir=%1\n").arg(root)));
        writeList(folder, root, {"0", "0", "0"});
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        w->chooseMenuEntry(4);
        QVERIFY(!page.Image3->isHidden() && page.Image4->isHidden());
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QCOMPARE(folder.setting("2", "sync"), QStringLiteral("1"));
        QVERIFY(!page.Image4->isHidden() && page.Image3->isHidden());
        QVERIFY(!page.Image2->isEnabled());
        QVERIFY(w->Timer_sync->isActive());
        QCOMPARE(page.sender().start_sync, 1);
        QCOMPARE(page.sender().check_sync, 1);
        QCOMPARE(page.syncList().cursor(), 0);
        // The choice is refused while running, even when called directly.
        m_seams.dialogs.answers = {tree("other")};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(m_seams.dialogs.answers.size(), size_t(1));

        QTest::mouseClick(page.Image4, Qt::LeftButton);
        QCOMPARE(folder.setting("2", "sync"), QStringLiteral("0"));
        QVERIFY(!page.Image3->isHidden() && page.Image4->isHidden());
        QVERIFY(page.Image2->isEnabled());
        QVERIFY(!w->Timer_sync->isActive());
        QCOMPARE(page.sender().start_sync, 0);
        QCOMPARE(page.sender().check_sync, 0);
    }

    void startRefusals_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<bool>("withList");
        QTest::addColumn<QString>("status");
        // An empty status means that the refusal leaves the status line as it was. The first row
        // has a folder and a record, so the missing connection is the sole reason to refuse; the
        // second is connected but has neither.
        QTest::newRow("not connected") << 0 << true << m(1, Msg::NotConnected);
        QTest::newRow("no folder chosen") << 1 << false << QString();
    }
    void startRefusals() {
        QFETCH(int, done);
        QFETCH(bool, withList);
        QFETCH(QString, status);
        const QString root = tree("refused");
        ProgramDir folder(
            settings(1, done, withList ? QStringLiteral("[7]\ndir=%1\n").arg(root) : QString()));
        if (withList)
            writeList(folder, root, {"0"});
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        const QString before = page.Panel1->text();
        page.Image3Click();
        QCOMPARE(page.Panel1->text(), status.isEmpty() ? before : status);
        QVERIFY(!w->Timer_sync->isActive());
        // The key may be absent altogether, since the settings start without it, so the check is
        // that it is not "1" and not that it equals "0".
        QVERIFY(folder.setting("2", "sync") != QStringLiteral("1"));
        QCOMPARE(page.sender().start_sync, 0);
    }

    // A chosen folder with an empty list starts; its files are recorded by
    // the next pass.
    void anEmptyListStarts() {
        const QString root = tree("empty start");
        ProgramDir folder(settings(1, 1, QStringLiteral("[7]\ndir=%1\n").arg(root)));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        // No list was written for this folder, so this makes sure that the start below really
        // happens with nothing to send.
        QVERIFY(page.syncList().isEmpty());
        page.Image3Click();
        QVERIFY(w->Timer_sync->isActive());
        QCOMPARE(folder.setting("2", "sync"), QStringLiteral("1"));
        QVERIFY(!page.Image4->isHidden());
    }

    // The choice of sending from login adds and removes the autostart entry,
    // shows the entry as it stands each time the page opens, leaves another
    // program's file alone and says so, and keeps clear of the bar's buttons.
    void sendingFromLogin_data() {
        QTest::addColumn<int>("ln");
        QTest::newRow("Persian") << 1;
        QTest::newRow("English") << 2;
        QTest::newRow("Arabic") << 3;
    }
    void sendingFromLogin() {
        QFETCH(int, ln);
        const QString entry = loginStartFile();
        QVERIFY(entry.startsWith(QDir::homePath() + QStringLiteral("/.config/autostart/")));
        QFile::remove(entry);
        ProgramDir folder(settings(ln, 1));
        auto w = window(folder);
        w->chooseMenuEntry(4);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(page.CheckLogin->text(), m(ln, Msg::LoginStart));
        QCOMPARE(page.CheckLogin->toolTip(), m(ln, Msg::LoginStartHint));
        QVERIFY(!page.CheckLogin->isChecked());
        for (QWidget* button :
             {static_cast<QWidget*>(page.Image1), static_cast<QWidget*>(page.Image2),
              static_cast<QWidget*>(page.Image3), static_cast<QWidget*>(page.Panel5)})
            QVERIFY2(!page.CheckLogin->geometry().intersects(button->geometry()),
                     button->objectName().toUtf8());
        QVERIFY(page.Panel3->rect().contains(page.CheckLogin->geometry()));

        page.CheckLogin->click();
        QVERIFY(page.CheckLogin->isChecked());
        QCOMPARE(loginStartState(entry), LoginStartState::On);
        const QString exec = execArgument(QCoreApplication::applicationFilePath()) + " --hidden";
        QCOMPARE(fileBytes(entry), loginStartEntry(exec).toUtf8());
        page.CheckLogin->click();
        QVERIFY(!page.CheckLogin->isChecked());
        QVERIFY(!QFileInfo::exists(entry));

        // Written meanwhile by another copy of the program: checked when the page opens.
        addLoginStart(entry, QStringLiteral("/opt/ombrix/Ombrix_S3 --hidden"));
        w->chooseMenuEntry(1);
        w->chooseMenuEntry(4);
        QVERIFY(page.CheckLogin->isChecked());

        // Another program's file of that name.
        const QByteArray foreign("[Desktop Entry]\nType=Application\nName=Ombrix\nExec=ombrix\n");
        QVERIFY(putFile(entry, foreign));
        w->chooseMenuEntry(1);
        w->chooseMenuEntry(4);
        QVERIFY(!page.CheckLogin->isChecked());
        page.CheckLogin->click();
        QVERIFY(!page.CheckLogin->isChecked());
        QCOMPARE(fileBytes(entry), foreign);
        QCOMPARE(page.Panel1->text(), m(ln, Msg::LoginStartForeign).replace("%1", entry));
        QFile::remove(entry);

        // The entry cannot be written: said in the language, nothing left behind.
        setWriteFault([](const QString&) { return EIO; });
        page.CheckLogin->click();
        setWriteFault({});
        QVERIFY(!page.CheckLogin->isChecked());
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY2(page.Panel1->text().contains(entry) && page.Panel1->text() != entry,
                 qPrintable(page.Panel1->text()));
    }

    void openingTheFolder() {
        ProgramDir folder(settings(2, 1));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        page.Image1Click();
        QCOMPARE(page.Panel1->text(), m(2, Msg::NoFolderChosen));
        QVERIFY(m_seams.launches.folders.isEmpty());
        const QString root = tree("explore");
        // The folder is set behind the page's back while the window runs, so the second click
        // succeeds only if the handler reads the setting at each click.
        folder.setSetting("7", "dir", root);
        page.Image1Click();
        QCOMPARE(m_seams.launches.folders, QStringList{root});
    }

    void startupLoad_data() {
        QTest::addColumn<QString>("dir"); // "tree": a real folder
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("sync");
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("rows");
        // "null" leaves the key out of the settings, while the next row writes it with an empty
        // value; both count as no folder. Each still has a record in the list, so zero rows show
        // that the list is not loaded without a folder.
        QTest::newRow("no folder chosen")
            << "null" << QStringList{"0"} << "1" << int(Msg::NoWatchedFolder) << 0;
        QTest::newRow("empty folder setting")
            << "" << QStringList{"0"} << "1" << int(Msg::NoWatchedFolder) << 0;
        // Away for now: its records and running state stay.
        QTest::newRow("folder gone") << "/nonexistent/ombrix" << QStringList{"2", "0", "1"} << "1"
                                     << int(Msg::FolderUnreachable) << 3;
        // An empty list runs: files are sent as they appear.
        QTest::newRow("empty list")
            << "tree" << QStringList{} << "1" << int(Msg::FolderReachable) << 0;
        // The damaged line below is counted on the status line.
        QTest::newRow("stopped") << "tree" << QStringList{"2", "0", "1"} << "0"
                                 << int(Msg::UnreadRecordLines) << 3;
        QTest::newRow("running restored")
            << "tree" << QStringList{"2", "0", "1"} << "1" << int(Msg::UnreadRecordLines) << 3;
    }
    void startupLoad() {
        QFETCH(QString, dir);
        QFETCH(QStringList, statuses);
        QFETCH(QString, sync);
        QFETCH(int, message);
        QFETCH(int, rows);
        const QString root = dir == "tree" ? tree("load") : dir;
        ProgramDir folder(settings(1, 1, QStringLiteral("[2]\nsync=%1\n").arg(sync)));
        if (dir != "null")
            folder.setSetting("7", "dir", root);
        writeList(folder, root, statuses);
        if (!statuses.isEmpty()) {
            // A damaged line among them is left out; the rest loads.
            QByteArray bytes = readBytes(folder.capture("sync"));
            // Adding 2 steps over the first line ending, so the damaged line becomes the second of
            // four. Good records stand on both sides of it, and a load that gave up at the bad
            // line would show one row and not three.
            bytes.insert(bytes.indexOf("\r\n") + 2, SiteTag.toUtf8() + ",0,broken\r\n");
            QVERIFY(writeBytes(folder.capture("sync"), bytes));
        }
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(page.Panel1->text(),
                 m(1, Msg(message)) + (Msg(message) == Msg::UnreadRecordLines ? "1" : ""));
        QCOMPARE(page.gridModel()->rowCount(), rows);
        // Whether a folder counts as chosen follows from the expected message. The "folder gone"
        // row is chosen and has sync=1, so it must run with an active timer although the folder
        // cannot be reached; the rows without a folder must stop and have their stored "1" turned
        // into "0".
        const bool chosen = Msg(message) != Msg::NoWatchedFolder;
        const bool running = chosen && sync == "1";
        QCOMPARE(w->Timer_sync->isActive(), running);
        QCOMPARE(page.sender().start_sync, running ? 1 : 0);
        QCOMPARE(page.sender().check_sync, running ? 1 : 0);
        QCOMPARE(folder.setting("2", "sync"), chosen ? sync : QStringLiteral("0"));
        QCOMPARE(page.Image2->isEnabled(), !running);
        if (!chosen) {
            QCOMPARE(page.Edit1->text(), QString());
            // Without a folder the count stays blank, unlike the "empty list" row, where a count
            // of 0 is shown.
            QCOMPARE(page.Panel5->text(), QString());
            return;
        }
        QCOMPARE(page.Edit1->text(), root);
        if (rows == 0) {
            QCOMPARE(page.Panel5->text(), m(1, Msg::CountCaption) + ": 0");
            return;
        }
        QCOMPARE(page.Edit2->text(), root + "/a.txt");
        QCOMPARE(page.Panel5->text(), m(1, Msg::CountCaption) + ": 3");
        // The icons follow the statuses of the rows, "2", "0", "1", so image04 belongs to a sent
        // file, image02 to a waiting one and image03 to a failed one. Column 2 of the model gives
        // the picture's path as its text.
        const QStringList icons{w->statusIcons.address_image04, w->statusIcons.address_image02,
                                w->statusIcons.address_image03};
        for (int row = 0; row < 3; ++row)
            QCOMPARE(page.gridModel()->index(row, 2).data().toString(), icons[row]);
        // The folder column joins root and folder without the closing slash: "/x/y/" shows as
        // root/x/y, and "/" shows as the root itself.
        QCOMPARE(page.gridModel()->index(2, 0).data().toString(), root + "/x/y");
        QCOMPARE(page.gridModel()->index(0, 0).data().toString(), root);
    }

    // A long "log/sync" is read away from the window: the window is made and
    // handles events while the only thread that reads records is held; the
    // page shows the list, its count and the running state once it is in, and
    // the sending starts only then.
    void aLongListLoadsWhileTheWindowAnswers() {
        const QString root = tree("long");
        ProgramDir folder(settings(1, 1, QStringLiteral("[2]\nsync=1\n")));
        folder.setSetting("7", "dir", root);
        QStringList lines;
        for (int k = 0; lines.join(u'\n').size() <= 1024 * 1024; ++k)
            lines << SyncRecord{kStatusSent, scanDateTimeText(QDateTime::currentDateTime()), root,
                                "/gone/", QStringLiteral("%1.txt").arg(k)}
                         .line();
        lines.prepend(SyncRecord{kStatusWaiting, scanDateTimeText(QDateTime::currentDateTime()),
                                 root, "/", "a.txt"}
                          .line());
        writeTextFile(folder.capture("sync"), lines, TextEncoding::Utf8);

        HeldRecordReads held;

        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        bool handled = false;
        QTimer::singleShot(0, &page, [&handled] { handled = true; });
        QTRY_VERIFY(handled);
        QVERIFY(page.sender().loading());
        QCOMPARE(page.gridModel()->rowCount(), 0);
        QVERIFY(!w->Timer_sync->isActive());
        QCOMPARE(page.sender().start_sync, 0);
        QCOMPARE(page.Edit1->text(), root);

        held.release();
        QTRY_VERIFY(!page.sender().loading());
        QCOMPARE(page.gridModel()->rowCount(), lines.size());
        QCOMPARE(page.Panel5->text(),
                 m(1, Msg::CountCaption) + ": " + QString::number(lines.size()));
        QCOMPARE(page.Edit2->text(), root + "/a.txt");
        QVERIFY(w->Timer_sync->isActive());
        QCOMPARE(page.sender().start_sync, 1);
        QCOMPARE(page.sender().check_sync, 1);
        QVERIFY(!page.Image4->isHidden() && page.Image3->isHidden());
    }

    // The status column shows the status picture itself.

    // A "log/sync" that cannot be read at start-up: the window still comes up
    // with its tray icon, the page says why nothing is sent and shows Stopped,
    // and the stored running state is kept for the next start.
    void startupWithAnUnreadableList() {
        const QString root = tree("unreadable");
        ProgramDir folder(settings(1, 1, QStringLiteral("[2]\nsync=1\n")));
        folder.setSetting("7", "dir", root);
        // A directory in the place of the file cannot be read as one, whatever rights the user
        // running the test has; taking away read permission would not stop an administrator.
        QVERIFY(QFile::remove(folder.capture("sync")));
        QVERIFY(QDir().mkdir(folder.capture("sync")));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(page.Panel1->text(),
                 m(1, Msg::RecordFileUnreadable) + isolatedName(folder.capture("sync")));
        QVERIFY(w->TrayIconData);
        QVERIFY(!w->Timer_sync->isActive());
        w->chooseMenuEntry(4); // the page opened shows Stopped too
        QVERIFY(!page.Image3->isHidden());
        QVERIFY(page.Image4->isHidden());
        // Shown as stopped, yet still stored as running: opening the page must not write the shown
        // state back over the stored one.
        QCOMPARE(folder.setting("2", "sync"), QStringLiteral("1"));
    }
    void statusPicturesAreDrawn() {
        const QString root = tree("drawn");
        ProgramDir folder(settings(1, 1, QStringLiteral("[7]\ndir=%1\n").arg(root)));
        writeList(folder, root, {"2", "0", "1"});
        auto w = window(folder);
        w->show();
        w->chooseMenuEntry(4);
        TFrame_Sync& page = *w->Frame_Sync1;
        // The viewport is grabbed and not the whole grid, because visualRect() gives cells in
        // viewport coordinates, without the headers.
        const QImage shown = page.StringGrid1->viewport()->grab().toImage();
        const QStringList icons{w->statusIcons.address_image04, w->statusIcons.address_image02,
                                w->statusIcons.address_image03};
        for (int row = 0; row < 3; ++row) {
            const QRect cell = page.StringGrid1->visualRect(page.gridModel()->index(row, 2));
            const QImage icon(icons[row]);
            QVERIFY(!icon.isNull());
            // The picture stands at the cell's corner; the grid line may cover its
            // last row and column.
            const QRect inner(QPoint(0, 0), icon.size() - QSize(1, 1));
            // Both sides are brought to the same pixel format, since images of different formats
            // compare as unequal even when they look alike.
            const QImage expected = icon.copy(inner).convertToFormat(QImage::Format_RGB32);
            bool found = false;
            // The picture may begin at the cell's corner or one pixel further right or down, which
            // makes four positions to try; the first match ends both loops.
            for (int dx = 0; dx <= 1 && !found; ++dx)
                for (int dy = 0; dy <= 1 && !found; ++dy)
                    found = shown.copy(inner.translated(cell.topLeft() + QPoint(dx, dy)))
                                .convertToFormat(QImage::Format_RGB32) == expected;
            // On a mismatch the grabbed grid is kept in the temporary directory, so the failure
            // can be looked at afterwards.
            if (!found)
                shown.save(QDir::temp().filePath("tst_syncpage-grid.png"));
            QVERIFY2(found, qPrintable(QString::number(row)));
        }
    }

    // Change detection through the window's timer handler: the files listed as
    // sent are in the journal made at start-up, a new one is recorded by the
    // next pass whatever the scan date says, and sent at once.
    void changeDetectionPasses() {
        const QString root = tree("detect");
        ProgramDir folder(settings(1, 1, QStringLiteral("[7]\ndir=%1\n[2]\nsync=1\n").arg(root)));
        writeList(folder, root, {"2", "2", "2"});
        const QString scanDate =
            formatStoredDateTime(QDateTime::currentDateTime().addYears(3)); // a clock gone wrong
        folder.setSetting("11", "date", scanDate);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QCOMPARE(page.sender().check_sync, 1);
        page.Timer_modifyTimer(); // nothing new
        QCOMPARE(page.syncList().count(), 3);
        QVERIFY(w->Timer_modify->isActive());
        const QString added = root + "/x/new one.txt";
        QVERIFY(makeTreeFile(added));
        QVERIFY(setModified(added, QDateTime::currentSecsSinceEpoch() - 5000));

        page.Timer_modifyTimer();
        QCOMPARE(page.syncList().count(), 4);
        QCOMPARE(page.gridModel()->rowCount(), 4);
        QCOMPARE(page.Panel5->text(), m(1, Msg::CountCaption) + ": 4");
        const SyncRecord& record = page.syncList().at(3);
        QCOMPARE(record.fullPath(), added);
        QCOMPARE(record.folder, QStringLiteral("/x/"));
        QCOMPARE(record.status, kStatusWaiting);
        QCOMPARE(readTextFile(folder.capture("sync")).lines.constLast(), record.line());
        QVERIFY(folder.setting("11", "date") != scanDate); // still written
        QVERIFY(w->Timer_sync->isActive());
        // The new record is sent at once, not at the next tick; with no server
        // to reach it fails.
        QCOMPARE(page.sender().Threads, 1);
        QCOMPARE(page.syncList().cursor(), 4); // after the last record handed out
        QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(page.sender().Threads, 0);
        QCOMPARE(page.syncList().at(3).status, kStatusFailed);
        QCOMPARE(page.sender().start_sync, 1);

        page.Timer_modifyTimer(); // it failed and waits in the list: no second record
        QCOMPARE(page.syncList().count(), 4);
    }

    // A journal damaged while the program was closed (cut short or garbage)
    // is put aside and made new; the page says so and keeps saying it over the
    // status texts until it has been seen; new files are found and sent.
    void startupWithADamagedJournal_data() {
        QTest::addColumn<QByteArray>("journal");
        QTest::newRow("garbage") << QByteArray(8192, 'g');
        QTest::newRow("cut short") << QByteArray("SQLite format 3\0", 16) + QByteArray(100, '\0');
    }
    void startupWithADamagedJournal() {
        QFETCH(QByteArray, journal);
        const QString root = tree("damaged");
        ProgramDir folder(settings(1, 1, QStringLiteral("[7]\ndir=%1\n[2]\nsync=1\n").arg(root)));
        writeList(folder, root, {"2", "2", "2"});
        QVERIFY(writeBytes(folder.path() + "/sent.db", journal));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        const QStringList aside = QDir(folder.path()).entryList({"sent.db.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readBytes(folder.path() + "/" + aside[0]), journal);
        const QString notice =
            m(1, Msg::JournalRebuilt).replace("%1", folder.path() + "/" + aside[0]);
        QCOMPARE(page.notice(), notice);
        const QString added = root + "/new.txt";
        QVERIFY(makeTreeFile(added));
        QVERIFY(setModified(added, QDateTime::currentSecsSinceEpoch() - 5000));
        page.Timer_modifyTimer();
        QCOMPARE(page.syncList().at(page.syncList().count() - 1).fullPath(), added);
        QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
        QVERIFY(finished.wait(60000));
        page.Timer_syncTimer();
        QCOMPARE(page.Panel1->text(), notice);
        w->chooseMenuEntry(4); // seen on the page
        QCOMPARE(page.Panel1->text(), notice);
        w->chooseMenuEntry(2); // and left
        page.Timer_syncTimer();
        QCOMPARE(page.notice(), QString());
        QCOMPARE(page.Panel1->text(), page.payam);
    }

    // The program ends while workers send (two at once, a file each): the close returns at
    // once, their clients are stopped, the one that had told its file stored
    // keeps it sent in "log/sync", the one that had not leaves its record
    // waiting, nothing more starts, and the program ends once both have ended.
    void closingWhileWorkersSend() {
        const QString root = tree("closing");
        ProgramDir folder(settings(
            1, 1, QStringLiteral("runs=2\nbatch=1\n[7]\ndir=%1\n[2]\nsync=1\n").arg(root)));
        writeList(folder, root, {"0", "0", "0"});
        // a.txt is told stored, ب.txt nothing; each then waits until it is stopped.
        const QString began = m_trees.filePath("began");
        QVERIFY(QDir().mkpath(began));
        const QByteArray script =
            "#!/bin/sh\n" + noteArguments(folder.argsLog()) +
            "name=$(basename \"$2\")\n"
            "if [ \"$name\" = a.txt ]; then\n"
            "  size=$(stat -c %s \"$2\")\n"
            "  printf '`%s` -> `%s/%s`\\n' \"$2\" \"$3\" \"$name\"\n"
            "  printf 'Total: %s B, Transferred: %s B, Speed: %s B/s\\n' $size $size $size\n"
            "fi\n"
            "trap 'echo stopped >>\"" +
            began.toUtf8() +
            "/endings\"; kill $pid; exit 143' TERM\n"
            "sleep 600 &\n"
            "pid=$!\n"
            "touch '" +
            began.toUtf8() +
            "'/\"$name\"\n"
            "wait $pid\n";
        folder.write("mc", script);
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        page.Timer_syncTimer();
        QCOMPARE(page.sender().Threads, 2);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(began).entryList({"*.txt"}, QDir::Files).size(), 2, 20000);

        QSignalSpy ended(w.get(), &TFMain::ended);
        w->N2Click();
        QVERIFY(w->ending());
        QVERIFY(!w->isVisible());
        QCOMPARE(ended.size(), 0); // nothing was waited for
        QVERIFY(ended.wait(30000));
        // Both were asked to stop, not killed.
        QCOMPARE(readBytes(began + "/endings"), QByteArray("stopped\nstopped\n"));
        QCOMPARE(page.sender().Threads, 0);
        QStringList found;
        for (const QString& line : readTextFile(folder.capture("sync")).lines)
            found << readSyncRecord(line)->status;
        QCOMPARE(found, (QStringList{"2", "0", "0"}));
        QCOMPARE(clientRuns(folder).size(), 2);
        w.reset();
    }

    // A storage client that cannot be started: the status line says so, in
    // its own words, never "sent", and the record keeps waiting.
    void aClientThatCannotStart() {
        const QString root = tree("no client");
        ProgramDir folder(settings(2, 1, QStringLiteral("[7]\ndir=%1\n[2]\nsync=1\n").arg(root)));
        writeList(folder, root, {"0"});
        QVERIFY(writeBytes(folder.path() + "/mc", "not a program"));
        // The client file exists but has no execute permission, so starting it fails before
        // anything is sent. That keeps the record waiting, whereas a client that runs and reaches
        // no server marks its file as failed.
        QVERIFY(QFile::setPermissions(folder.path() + "/mc", QFile::ReadOwner | QFile::WriteOwner));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
        page.Timer_syncTimer();
        QCOMPARE(page.sender().Threads, 1);
        QVERIFY(finished.wait(60000));
        QCOMPARE(page.Panel1->text(), m(2, Msg::ClientNotStarted));
        QCOMPARE(page.syncList().at(0).status, kStatusWaiting);
        QCOMPARE(readSyncRecord(readTextFile(folder.capture("sync")).lines.at(0))->status,
                 kStatusWaiting);
    }

    // No pass while stopped; a vanished folder is looked for again at every
    // pass, and its files are found when it is back.
    void changeDetectionOff() {
        const QString root = tree("off");
        ProgramDir folder(settings(1, 1, QStringLiteral("[7]\ndir=%1\n[2]\nsync=1\n").arg(root)));
        writeList(folder, root, {"0"});
        folder.setSetting("11", "date",
                          formatStoredDateTime(QDateTime::currentDateTime().addSecs(-100)));
        auto w = window(folder);
        TFrame_Sync& page = *w->Frame_Sync1;
        QVERIFY(QDir(root).removeRecursively());
        page.Timer_modifyTimer();
        QCOMPARE(page.sender().check_sync, 1);
        QCOMPARE(page.syncList().count(), 1);
        QVERIFY(w->Timer_modify->isActive());
        QCOMPARE(page.sender().start_sync, 1);
        QVERIFY(makeTreeFile(root + "/back.txt", "back"));
        QVERIFY(setModified(root + "/back.txt", 1000));
        page.Timer_modifyTimer();
        QCOMPARE(page.syncList().count(), 2);
        QCOMPARE(page.syncList().at(1).name, QStringLiteral("back.txt"));
        page.Image4Click();
        w->Timer_modify->stop();
        page.Timer_modifyTimer();
        QVERIFY(!w->Timer_modify->isActive());
    }
};

QTEST_MAIN(TestSyncPage)
#include "tst_syncpage.moc"
