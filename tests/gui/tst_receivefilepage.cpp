// The download page without a storage server: the listing capture shown in the
// grid, the drawn status pictures, and the refusals before a command runs.
#include "core/base/catalog.h"
#include "core/download/remotefolder.h"
#include "gui/receivefile/ReceiveFile.h"
#include "windowfixture.h"

#include <QImage>
#include <QPainter>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QByteArray kListing =
    "[2024-06-11 10:00:00 UTC]  17B STANDARD my  report,v2.pdf\n"
    "\n"
    "[2024-03-19 23:59:59 UTC]   0B photos/\n"
    "[2025-03-20 08:00:00 UTC] 1.2MiB STANDARD \xd8\xb3\xd9\x86\xd8\xaf.txt\n";

} // namespace

class TestReceiveFilePage : public QObject {
    Q_OBJECT

    WindowSeams m_seams;

    // The caller owns the window. The tests declare the folder before the window, so the window is
    // destroyed first, while its files still exist.
    std::unique_ptr<TFMain> window(const ProgramDir& folder) {
        return m_seams.start(folder, kNoServer);
    }

private slots:
    // Runs once, ahead of the tests. The home folder has to be set by then, since a later test
    // creates Downloads below it.
    void initTestCase() { useTemporaryHome(); }

    // Qt Test calls this before each data row too. The second row of controlsComeBackAfterAnError
    // relies on it: it again expects exactly one recorded error.
    void init() { m_seams.reset(); }

    void listingCaptureFillsTheGrid_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<QStringList>("dates");
        QTest::newRow("persian dates")
            << 1 << QStringList{"1403/03/22", "", "1402/12/29", "1403/12/30"};
        QTest::newRow("english dates")
            << 2 << QStringList{"2024-06-11", "", "2024-03-19", "2025-03-20"};
    }
    void listingCaptureFillsTheGrid() {
        QFETCH(int, ln);
        QFETCH(QStringList, dates);
        ProgramDir folder(pageSettings(ln, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        folder.setSetting("7", "dir2", "Ombrix:a/");
        folder.setSetting("7", "dir3", ",\"a/\"");
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Label7Click();
        QVERIFY(!page.isHidden());
        QCOMPARE(page.StringGrid1->rowCount(), 5);
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(page.cell(column, 0), language(ln, ombrix::Msg(65 + column)));
            QCOMPARE(page.StringGrid1->horizontalHeaderItem(column)->text(),
                     language(ln, ombrix::Msg(65 + column)));
        }
        const QStringList names{"my  report,v2.pdf", "", "photos/", QStringLiteral("سند.txt")};
        const QStringList sizes{"17B", "", "0B", "1.2MiB"};
        const QStringList icons{w->statusIcons.address_image01, "", w->statusIcons.address_image05,
                                w->statusIcons.address_image01};
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(page.cell(0, k + 1), names[k]);
            QCOMPARE(page.cell(2, k + 1), dates[k]);
            QCOMPARE(page.cell(3, k + 1), sizes[k]);
            QCOMPARE(page.cell(4, k + 1), icons[k]);
        }
        QCOMPARE(page.cell(1, 1), QStringLiteral("10:00:00"));
        // The name column stands on the language's reading side: the left in
        // English, the right (as drawn) in Persian.
        const int nameAt = page.StringGrid1->columnViewportPosition(0);
        const int iconAt = page.StringGrid1->columnViewportPosition(4);
        QVERIFY2(ln == English ? nameAt < iconAt : nameAt > iconAt,
                 qPrintable(QStringLiteral("%1 %2").arg(nameAt).arg(iconAt)));
        QCOMPARE(page.Panel2->text(), language(ln, ombrix::Msg(64)) + ": 4");
        // The path box and the stack come back from the settings.
        QCOMPARE(page.Edit2->text(), QStringLiteral("Ombrix:a/"));
        QCOMPARE(page.Edit3->text(), QStringLiteral(",\"a/\""));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path(), QString());
        QCOMPARE(w->menu_click, 5);

        // An empty capture empties the rows but keeps their number.
        QVERIFY(writeBytes(folder.capture("filename"), {}));
        w->show_recive_file();
        QCOMPARE(page.StringGrid1->rowCount(), 5);
        QCOMPARE(page.cell(0, 1), QString());
        QCOMPARE(page.Panel2->text(), language(ln, ombrix::Msg(64)));

        // A capture with an error keeps what the grid showed.
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        w->show_recive_file();
        QVERIFY(writeBytes(folder.capture("filename"), "mc: <ERROR> Unable to list folder.\n"));
        w->show_recive_file();
        QCOMPARE(page.Panel1->text(), language(ln, ombrix::Msg(14)));
        QCOMPARE(page.cell(0, 3), QStringLiteral("photos/"));
    }

    void choosingACellShowsItsName() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        // Row 3, column 3 is the size of photos/. Whichever column is chosen, the name comes from
        // column 0 of that row.
        page.StringGrid1->setCurrentCell(3, 3);
        QCOMPARE(page.Edit1->text(), QStringLiteral("photos/"));
        // Row 2 belongs to the empty line, so choosing it must clear the name left from photos/.
        page.StringGrid1->setCurrentCell(2, 1);
        QCOMPARE(page.Edit1->text(), QString());
    }

    // A click on the row that is already current (the first row after a reopen)
    // still makes it the chosen one.
    void clickOnTheCurrentRowChoosesIt() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        page.StringGrid1->setCurrentCell(1, 0);
        w->Recive_file_open(); // empties the chosen name, the current cell stays
        QCOMPARE(page.Edit1->text(), QString());
        // This is the precondition of the test: row 1 is still current, so the click below changes
        // no current cell and Qt sends no change signal. The name has to come from the click
        // itself.
        QCOMPARE(page.StringGrid1->currentRow(), 1);
        // Mouse events for a table go to its viewport, and visualItemRect() answers in viewport
        // coordinates, so the two belong together.
        QWidget* viewport = page.StringGrid1->viewport();
        const QRect cell = page.StringGrid1->visualItemRect(page.StringGrid1->item(1, 0));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
        QCOMPARE(page.Edit1->text(), QStringLiteral("my  report,v2.pdf"));
    }

    // After a refresh the chosen name is the highlighted row's, never the name
    // the row held before: Download fetches what is highlighted.
    void nameFollowsTheHighlightedRowAfterARefresh() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        page.StringGrid1->setCurrentCell(1, 0);
        QCOMPARE(page.Edit1->text(), QStringLiteral("my  report,v2.pdf"));
        // The bucket changed meanwhile: the client now lists other objects.
        const QString listing = folder.path() + QStringLiteral("/listing");
        QVERIFY(writeBytes(listing, "[2024-06-11 10:00:00 UTC]  5B STANDARD other.txt\n"));
        const QString mc = folder.path() + QStringLiteral("/mc");
        QVERIFY(writeBytes(mc, "#!/bin/sh\ncat '" + listing.toUtf8() + "'\n"));
        QFile::setPermissions(mc, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        w->show_Online_filename();
        QTRY_COMPARE(page.cell(0, 1), QStringLiteral("other.txt"));
        QCOMPARE(page.StringGrid1->currentRow(), 1);
        QCOMPARE(page.Edit1->text(), QStringLiteral("other.txt"));
        // A listing that leaves the highlighted row empty leaves no name either.
        QVERIFY(writeBytes(listing, {}));
        w->show_Online_filename();
        QTRY_VERIFY(!page.busy());
        QTRY_COMPARE(page.Edit1->text(), QString());
    }

    // "ERROR" in a listed name is a name, not the client's error.
    void errorInANameIsListed() {
        ProgramDir folder(pageSettings(2, 1));
        // Compare the error line used in listingCaptureFillsTheGrid, which starts with "mc:
        // <ERROR>". The bare word inside an object's name must not be taken for it.
        QVERIFY(writeBytes(folder.capture("filename"),
                           "[2024-06-11 10:00:00 UTC]  17B STANDARD ERROR_log.csv\n"));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        QCOMPARE(page.cell(0, 1), QStringLiteral("ERROR_log.csv"));
        QCOMPARE(page.Panel1->text(), QString());
    }

    // A listing that ends in an error (here a folder stands where its capture
    // should be, so none can be made) leaves
    // the grid and the buttons usable.
    void controlsComeBackAfterAnError_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("top") << "Image1";
        QTest::newRow("double click on a folder") << "grid";
    }
    void controlsComeBackAfterAnError() {
        QFETCH(QString, button);
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        page.StringGrid1->setCurrentCell(3, 0);
        QVERIFY(QFile::remove(folder.capture("filename")));
        QVERIFY(QDir().mkdir(folder.capture("filename")));
        OmbrixApplication::guarded([&] {
            if (button == "Image1")
                page.Image1Click();
            else
                page.StringGrid1DblClick();
        });
        QCOMPARE(m_seams.errors.size(), 1);
        QVERIFY(m_seams.errors[0].contains("filename"));
        QVERIFY(page.StringGrid1->isEnabled());
        QVERIFY(page.Image1->isEnabled());
        QVERIFY(page.Image2->isEnabled());
    }

    // The save dialog opens in the user's download folder, then where the user saved last.
    void saveDialogStartsInTheDownloadFolder() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        const QString downloads = QDir::homePath() + "/Downloads";
        QVERIFY(QDir().mkpath(downloads));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        page.StringGrid1->setCurrentCell(1, 0);
        m_seams.online = false; // the dialog comes before the internet check
        QTemporaryDir chosen;
        m_seams.dialogs.answers = {chosen.filePath("a.pdf"), chosen.filePath("b.pdf")};
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(m_seams.dialogs.proposedFolders,
                 (QStringList{QFileInfo(downloads).absoluteFilePath(),
                              QFileInfo(chosen.path()).absoluteFilePath()}));
        QCOMPARE(m_seams.dialogs.proposedNames,
                 (QStringList{"my  report,v2.pdf", "my  report,v2.pdf"}));
    }

    // A listed name with a path in it proposes its last part only: the save
    // stays in the folder the dialog opens in, and the object is still fetched
    // by its whole name.
    void saveDialogProposesTheLastPartOnly() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"),
                           "[2024-06-11 10:00:00 UTC]  17B STANDARD ../.bashrc\n"));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        page.StringGrid1->setCurrentCell(1, 0);
        QCOMPARE(page.Edit1->text(), QStringLiteral("../.bashrc"));
        m_seams.online = false; // the dialog comes before the internet check
        page.Image2Click();
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(m_seams.dialogs.proposedNames, QStringList{".bashrc"});
    }

    // While the save dialog is open the download is under way: the row shows
    // the refresh picture, the buttons are hidden, and neither a second
    // download nor a listing starts. Cancelled, the row gets its picture back.
    void theSaveDialogHoldsTheDownload() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        page.StringGrid1->setCurrentCell(1, 0);
        const QString idle = page.cell(4, 1);
        m_seams.dialogs.hold = true;
        page.Image2Click();
        QVERIFY(m_seams.dialogs.holding());
        QVERIFY(page.busy());
        QCOMPARE(page.cell(4, 1), w->statusIcons.address_image02);
        QVERIFY(page.Image2->isHidden());
        page.Image2Click();
        page.StringGrid1DblClick();
        page.Image1Click();
        w->show_Online_filename();
        QCOMPARE(m_seams.dialogs.opened, 1);
        QVERIFY(!QFile::exists(folder.argsLog()));
        m_seams.dialogs.release(); // cancelled
        QVERIFY(m_seams.dialogs.answered());
        QVERIFY(!page.busy());
        QCOMPARE(page.cell(4, 1), idle);
        QCOMPARE(page.Panel1->text(), language(English, ombrix::Msg::NoReceivePath));
        QVERIFY(!page.Image2->isHidden());
    }

    void statusPicturesAreDrawn() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        // A picture of a known colour and size in place of the preparation icon.
        QImage picture(30, 31, QImage::Format_RGB32);
        picture.fill(QColor(250, 10, 200));
        QVERIFY(picture.save(folder.path() + "/icon/icon_preparation.bmp", "BMP"));
        auto w = window(folder);
        w->resize(936, 648);
        w->show();
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Image18Click();
        QTableWidget* grid = page.StringGrid1;
        const QImage shot = grid->viewport()->grab().toImage();
        const QRect cell = grid->visualItemRect(grid->item(1, 4));
        QCOMPARE(grid->rowHeight(1), 31);
        // Two points near opposite corners of the 30 by 31 picture show that it is drawn from the
        // cell's top left corner at its own size, not shrunk or centred.
        QCOMPARE(shot.pixelColor(cell.topLeft() + QPoint(2, 2)), QColor(250, 10, 200));
        QCOMPARE(shot.pixelColor(cell.topLeft() + QPoint(28, 27)), QColor(250, 10, 200));
        // Beside the picture the cell is plain: its path is never written as text.
        const QColor ground = grid->palette().color(QPalette::Base);
        // The picture covers x from 0 to 29, so the scan starts just beyond it at 31. It stops
        // short of the cell's right and bottom edges.
        for (int x = 31; x < cell.width() - 1; ++x)
            for (int y = 0; y < 28; ++y)
                QCOMPARE(shot.pixelColor(cell.topLeft() + QPoint(x, y)), ground);
    }

    void refusalsBeforeACommand_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("answer"); // the save dialog's answer
        QTest::addColumn<QString>("button"); // Image2, Image1, listing or the grid
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("icon"); // -1 the idle picture, else address_image0N
        QTest::newRow("download, not connected") << 0 << true << true << ""
                                                 << "Image2" << 79 << -1;
        QTest::newRow("top, not connected") << 0 << true << true << ""
                                            << "Image1" << 79 << -1;
        QTest::newRow("double click, not connected") << 0 << true << true << ""
                                                     << "grid" << 79 << -1;
        QTest::newRow("no entries") << 1 << false << true << ""
                                    << "Image2" << 51 << -1;
        // No download came of it: the row is back to its idle picture.
        QTest::newRow("save dialog cancelled") << 1 << true << true << ""
                                               << "Image2" << 52 << -1;
        QTest::newRow("no internet") << 1 << true << false << "x"
                                     << "Image2" << 29 << -1;
        QTest::newRow("listing without internet") << 1 << true << false << ""
                                                  << "listing" << 14 << -1;
    }
    void refusalsBeforeACommand() {
        QFETCH(int, done);
        QFETCH(bool, opened);
        QFETCH(bool, online);
        QFETCH(QString, answer);
        QFETCH(QString, button);
        QFETCH(int, message);
        QFETCH(int, icon);
        ProgramDir folder(pageSettings(2, done));
        QVERIFY(writeBytes(folder.capture("filename"), kListing));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        if (opened)
            w->Recive_file_open();
        page.StringGrid1->setCurrentCell(1, 0);
        m_seams.online = online;
        QTemporaryDir target;
        if (!answer.isEmpty())
            m_seams.dialogs.answers = {target.filePath(answer)};
        if (button == "Image2")
            QTest::mouseClick(page.Image2, Qt::LeftButton);
        else if (button == "Image1")
            QTest::mouseClick(page.Image1, Qt::LeftButton);
        else if (button == "listing")
            w->show_Online_filename();
        else
            page.StringGrid1DblClick();
        QVERIFY(m_seams.dialogs.answered());
        // Without internet the page hears it as a run's end, from the event loop.
        QTRY_COMPARE(page.Panel1->text(), language(English, ombrix::Msg(message)));
        const QString icons[] = {w->statusIcons.address_image00, w->statusIcons.address_image01,
                                 w->statusIcons.address_image02};
        if (opened)
            QCOMPARE(page.cell(4, 1), icon < 0 ? w->statusIcons.address_image01 : icons[icon]);
        QVERIFY(!QFile::exists(folder.argsLog()));
        QVERIFY(!page.Image2->isHidden() && page.Image2->isEnabled());
        QVERIFY(page.StringGrid1->isEnabled());
    }

    void upAtTheTopDoesNothing() {
        ProgramDir folder(pageSettings(2, 1));
        auto w = window(folder);
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Recive_file_open();
        // The text goes into the path box only and adds no level to the stack. Going up must
        // therefore find nothing to leave and keep the text.
        page.Edit2->setText("Ombrix:kept/");
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QCOMPARE(page.Edit2->text(), QStringLiteral("Ombrix:kept/"));
        QVERIFY(!QFile::exists(folder.argsLog()));
    }

    // A stack entry is quoted and begins with a comma, as in the dir3 setting above, so names
    // holding commas, quotes or blanks are the ones that could be split wrongly.
    void folderStackRoundTrip_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("plain") << QStringList{"a/", "b/"};
        QTest::newRow("blanks, commas and quotes")
            << QStringList{"my docs/", "x,y/", "say \"hi\"/"};
        QTest::newRow("persian") << QStringList{QStringLiteral("اسناد/"), "2024/"};
    }
    void folderStackRoundTrip() {
        QFETCH(QStringList, folders);
        QString stack;
        for (const QString& name : folders)
            stack += folderStackEntry(name);
        // Going up drops the last entry and returns both forms of what remains. For a/ and b/ the
        // path is a/ and the stack holds the single entry for a/.
        const FolderLevel above = upOneFolder(stack);
        QCOMPARE(above.path, folders.mid(0, folders.size() - 1).join(QString()));
        QString expected;
        for (const QString& name : folders.mid(0, folders.size() - 1))
            expected += folderStackEntry(name);
        QCOMPARE(above.stack, expected);
        QCOMPARE(remoteFolderOf("Ombrix:" + folders.join(QString())), folders.join(QString()));
        // Only the first prefix is cut, in either letter case, so a folder whose own name starts
        // with "ombrix:" keeps it.
        QCOMPARE(remoteFolderOf("ombrix:ombrix:x/"), QStringLiteral("ombrix:x/"));
    }
};

// The test class is declared in a .cpp file, so its moc file has to be included below it; without
// that the Q_OBJECT members would be undefined at link time.
QTEST_MAIN(TestReceiveFilePage)
#include "tst_receivefilepage.moc"
