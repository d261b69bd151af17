// The upload page offscreen, with a stand-in client: files chosen and dropped,
// entries removed by their icons, the stored list shown again, the checks before
// sending, and the page's flags across a run.
#include "core/base/catalog.h"
#include "core/storage/commands.h"
#include "core/upload/uploadlist.h"
#include "gui/sendfile/SendFile.h"
#include "standinclient.h"
#include "windowfixture.h"

#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QWheelEvent>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// Goes through the program's own newUploadEntry and uploadRecordLine, so a stored line in these
// tests has the same quoting and field order as one the page writes itself. Only the status is
// replaced afterwards.
QString record(const QString& status, const QString& path) {
    UploadEntry entry = newUploadEntry(path);
    entry.status = status;
    return uploadRecordLine(entry);
}

// The last record gets its CRLF too, so a single record is still a complete line, and an empty
// list gives empty bytes.
QByteArray lines(const QStringList& records) {
    QByteArray bytes;
    for (const QString& line : records)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

} // namespace

class TestSendFilePage : public QObject {
    Q_OBJECT

    WindowSeams m_seams;
    // Lives as long as the test object, so files and links made by one test or data row are still
    // there for the next. A test that needs an absent file must use a name that nothing here
    // creates, such as "gone.txt" or "missing.txt".
    QTemporaryDir m_files;

    // Menu entry 3 opens the upload page, and opening it reads the stored list. Whatever a test
    // wants in file_sync must therefore be written, or removed, before this call. Callers declare
    // the folder before the window, so the window is destroyed first.
    std::unique_ptr<TFMain> openedWindow(const ProgramDir& folder) {
        auto w = m_seams.start(folder, kNoServer);
        w->show();
        w->chooseMenuEntry(3);
        return w;
    }

    // A file of `bytes` under the test's folder.
    QString file(const QString& relative, const QByteArray& bytes = "data") {
        // The name may contain a folder, as in "x/one.txt", so the parent is made first; otherwise
        // the write would fail. Writing the same name again just replaces the content.
        const QString path = m_files.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        writeBytes(path, bytes);
        return path;
    }

    // Reads the page's list, not the grid, so a comparison with it says nothing about what is
    // drawn; cell() covers that side.
    static QStringList paths(const TFrame_SendFile& page) {
        QStringList shown;
        for (const UploadEntry& entry : page.list().entries())
            shown << entry.path;
        return shown;
    }
    // Takes the column first and then the row, the reverse of item() and of clickCell(). A cell
    // without an item and a row beyond the end both give an empty string, so an empty result does
    // not prove that the row exists.
    static QString cell(const TFrame_SendFile& page, int column, int row) {
        const QTableWidgetItem* item = page.StringGrid2->item(row, column);
        return item ? item->text() : QString();
    }
    // The text the page shows after loading or adding files, a caption with the number behind it.
    // After a removal the panel holds the bare number, so removalByIconClick compares without this
    // helper.
    static QString counter(int ln, int count) {
        return language(ln, Msg::CountCaption) + QStringLiteral(": ") + QString::number(count);
    }

    // Drags `uriList` over the window and drops it there, as a file manager does.
    static bool drop(TFMain& w, const QByteArray& uriList) {
        // May live on the stack because sendEvent delivers at once: both events, which merely
        // point to it, are finished before the function returns.
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), uriList);
        const QPoint at(300, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &dropped);
        // True needs both events accepted. That says the window took the drop, not that anything
        // was listed: a drop of folders alone is accepted and leaves the list empty.
        return enter.isAccepted() && dropped.isAccepted();
    }
    // Builds the text/uri-list form, one encoded URL per line, each ended by CRLF. A blank in a
    // path becomes "%20" here, so the page has to decode it again.
    static QByteArray uris(const QStringList& localPaths) {
        QByteArray list;
        for (const QString& path : localPaths)
            list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
        return list;
    }

    static void clickCell(TFrame_SendFile& page, int row, int column) {
        const QRect rect =
            page.StringGrid2->visualRect(page.StringGrid2->model()->index(row, column));
        QTest::mouseClick(page.StringGrid2->viewport(), Qt::LeftButton, {}, rect.center());
    }

private slots:
    // Runs once, before the first test, so no window is ever started against the real home folder.
    void initTestCase() { useTemporaryHome(); }
    // Runs before each test and again before each data row, so dialog answers, recorded errors and
    // the online switch set by one case cannot reach the next.
    void init() { m_seams.reset(); }

    // Showing mode: the dialog's files replace the shown list; editing mode: they
    // are appended, a file chosen again is listed again; a cancelled dialog changes nothing.
    void dialogAdditions() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("file_sync"), lines({record("2", "/stored/old.txt")})));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QCOMPARE(paths(page), QStringList{"/stored/old.txt"});
        QCOMPARE(cell(page, 1, 0), w->statusIcons.address_image04);
        page.can = 1;

        const QString a = file("a.txt"), b = file(QStringLiteral("گزارش  سال.txt"));
        m_seams.dialogs.fileLists = {{a, b}, {a}, {}};
        QTest::mouseClick(page.Label4, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(paths(page), (QStringList{a, b}));
        QCOMPARE(page.no_del_update, 1);
        QCOMPARE(page.can, 0);
        QCOMPARE(page.Panel10->text(), counter(2, 2));
        QCOMPARE(cell(page, 0, 1), QStringLiteral("گزارش  سال.txt"));
        for (int row = 0; row < 2; ++row)
            QCOMPARE(cell(page, 1, row), w->statusIcons.address_image00);
        for (const UploadEntry& entry : page.list().entries()) {
            QCOMPARE(entry.status, QStringLiteral("0"));
            QCOMPARE(entry.type, QStringLiteral("cp"));
        }

        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(paths(page), (QStringList{a, b, a}));
        QCOMPARE(page.StringGrid2->rowCount(), 3);
        QCOMPARE(page.Panel10->text(), counter(2, 3));

        QTest::mouseClick(page.Image3, Qt::LeftButton); // cancelled
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(paths(page), (QStringList{a, b, a}));
        QCOMPARE(m_seams.dialogs.filters.size(), 3);
        QVERIFY(m_seams.dialogs.filters.first().contains(QStringLiteral("(*)")));
    }

    void pathWithLineBreakIsRefused() {
        ProgramDir folder(pageSettings(1, 1));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString good = file("good.txt");
        m_seams.dialogs.fileLists = {{good, m_files.filePath("bad\nname.txt")}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(paths(page), QStringList{good});
        QCOMPARE(page.Panel1->text(), language(1, Msg::PathWithLineBreak));
        QCOMPARE(page.Panel10->text(), counter(1, 1));
    }

    void drops_data() {
        QTest::addColumn<bool>("storedList");
        QTest::addColumn<QStringList>("dropped"); // under the test folder; "dir/" a folder
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("two files and a folder, in order")
            << false << QStringList{"x/one.txt", "dir/", "x/two words.txt"}
            << QStringList{"x/one.txt", "x/two words.txt"};
        QTest::newRow("persian name, a link to a file, a broken link, a link to a folder")
            << false
            << QStringList{QStringLiteral("x/نامه  اداری.txt"), "link-to-file", "broken-link",
                           "link-to-dir", "missing.txt"}
            << QStringList{QStringLiteral("x/نامه  اداری.txt"), "link-to-file"};
        QTest::newRow("folders only onto a shown list")
            << true << QStringList{"dir/", "link-to-dir"} << QStringList{};
        QTest::newRow("a file onto a shown list replaces it")
            << true << QStringList{"x/one.txt"} << QStringList{"x/one.txt"};
    }
    void drops() {
        QFETCH(bool, storedList);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, listed);
        file("x/one.txt");
        file("x/two words.txt");
        file(QStringLiteral("x/نامه  اداری.txt"));
        QDir().mkpath(m_files.filePath("dir"));
        QFile::link(m_files.filePath("x/one.txt"), m_files.filePath("link-to-file"));
        QFile::link(m_files.filePath("gone.txt"), m_files.filePath("broken-link"));
        QFile::link(m_files.filePath("dir"), m_files.filePath("link-to-dir"));

        ProgramDir folder(pageSettings(2, 1));
        if (storedList)
            QVERIFY(writeBytes(folder.capture("file_sync"),
                               lines({record("2", "/s/a"), record("1", "/s/b")})));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QVERIFY(w->acceptDrops());
        QStringList full;
        for (const QString& path : dropped)
            full << m_files.filePath(path);
        QVERIFY(drop(*w, uris(full)));
        QStringList expected;
        for (const QString& path : listed)
            expected << m_files.filePath(path);
        QCOMPARE(paths(page), expected);
        QCOMPARE(page.no_del_update, 1);
        QCOMPARE(page.Panel10->text(), counter(2, static_cast<int>(listed.size())));
        QCOMPARE(page.StringGrid2->rowCount(), std::max<int>(1, static_cast<int>(listed.size())));
        if (listed.isEmpty())
            QCOMPARE(cell(page, 0, 0), QString());
        else
            QCOMPARE(cell(page, 1, 0), w->statusIcons.address_image00);
    }

    // A file manager percent-encodes what is not ASCII and the blanks.
    void dropDecodesPercentEncoding() {
        const QString persian = file(QStringLiteral("x/سند  نهایی.txt"));
        ProgramDir folder(pageSettings(2, 1));
        auto w = openedWindow(folder);
        // The slash is exempt from encoding so the path keeps its separators. The URL is put
        // together by hand, independently of uris(), to match what a file manager sends.
        const QByteArray encoded = "file://" + QUrl::toPercentEncoding(persian, "/") + "\r\n";
        // Guards the test itself: the name must contain two blanks in a row, or the decoding of
        // repeated blanks would go untested.
        QVERIFY(encoded.contains("%20%20"));
        QVERIFY(drop(*w, encoded));
        QCOMPARE(paths(*w->Frame_SendFile1), QStringList{persian});
    }

    // Another page shown: the window takes no drop and the list stays.
    void dropsReachOnlyTheShownPage() {
        ProgramDir folder(pageSettings(2, 1));
        auto w = openedWindow(folder);
        w->chooseMenuEntry(2);
        QVERIFY(!w->acceptDrops());
        // The result of the drop is ignored here; what matters is that the list of the hidden page
        // is still empty afterwards.
        drop(*w, uris({file("a.txt")}));
        QCOMPARE(w->Frame_SendFile1->list().size(), 0);
    }

    // A drop arriving between two files of a run is ignored.
    void dropDuringARunIsIgnored() {
        ProgramDir folder(pageSettings(2, 1));
        useStandInClient(folder);
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString a = file("a.txt"), b = file("b.txt");
        m_seams.dialogs.fileLists = {{a, b}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        QVERIFY(page.Panel5->isVisible());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file("late.txt"))});
        QCoreApplication::postEvent(w.get(), new QDropEvent(QPointF(300, 300), Qt::CopyAction,
                                                            &data, Qt::LeftButton, Qt::NoModifier));
        page.Image4Click();
        QVERIFY(settle(page));
        QCOMPARE(paths(page), (QStringList{a, b}));
        QCOMPARE(clientRuns(folder).size(), 2);
        QCOMPARE(page.Panel1->text(), language(2, Msg::SentSuccessfully));
        // After the run a drop starts a new list.
        QVERIFY(drop(*w, uris({file("after.txt")})));
        QCOMPARE(paths(page), QStringList{m_files.filePath("after.txt")});
    }

    // Only a mouse click right after a mouse click on the grid removes, and only
    // an icon's click in the editing mode.
    void removalByIconClick() {
        ProgramDir folder(pageSettings(2, 1));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString a = file("a.txt"), b = file("b.txt"), c = file("c.txt");
        m_seams.dialogs.fileLists = {{a, b, c}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());

        clickCell(page, 0, 1); // the first click shows the path only
        QCOMPARE(paths(page), (QStringList{a, b, c}));
        QCOMPARE(page.Edit1->text(), a);
        clickCell(page, 0, 1);
        QCOMPARE(paths(page), (QStringList{b, c}));
        QCOMPARE(page.Panel10->text(), QStringLiteral("2"));
        QCOMPARE(page.StringGrid2->rowCount(), 2);
        QCOMPARE(cell(page, 1, 1), w->statusIcons.address_image00);
        QCOMPARE(cell(page, 0, 2), QString());

        clickCell(page, 0, 0); // names never remove
        clickCell(page, 1, 0);
        QCOMPARE(paths(page), (QStringList{b, c}));
        QCOMPARE(page.Edit1->text(), c);

        // Keys move onto an icon without removing; so does the click after them.
        QTest::keyClick(page.StringGrid2, Qt::Key_Up);
        page.StringGrid2->setFocus();
        for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right}) {
            QTest::keyClick(page.StringGrid2, key);
            QCOMPARE(page.list().size(), 2);
        }
        QCOMPARE(page.Del_record, 0);
        clickCell(page, 1, 1);
        QCOMPARE(page.list().size(), 2);
        // A wheel step between two clicks keeps the second from removing.
        QWheelEvent wheel(QPointF(10, 10),
                          page.StringGrid2->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page.StringGrid2->viewport(), &wheel);
        clickCell(page, 1, 1);
        QCOMPARE(page.list().size(), 2);
        clickCell(page, 1, 1);
        QCOMPARE(paths(page), QStringList{b});

        clickCell(page, 0, 1); // the only entry
        QCOMPARE(page.list().size(), 0);
        QCOMPARE(page.StringGrid2->rowCount(), 1);
        QCOMPARE(page.Panel10->text(), QStringLiteral("0"));
    }

    void showingModeNeverRemoves() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("file_sync"),
                           lines({record("0", "/s/a"), record("1", "/s/b")})));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        // In editing mode the second of these clicks would already remove the entry; the third
        // makes sure the showing mode does not merely delay it.
        for (int click = 0; click < 3; ++click)
            clickCell(page, 0, 1);
        QCOMPARE(paths(page), (QStringList{"/s/a", "/s/b"}));
        QCOMPARE(page.Edit1->text(), QStringLiteral("/s/a"));
    }

    // Opening the page shows the list of the last run with its statuses.
    void reopeningShowsStoredStatuses_data() {
        QTest::addColumn<int>("ln");
        QTest::newRow("persian") << 1;
        QTest::newRow("english") << 2;
    }
    void reopeningShowsStoredStatuses() {
        QFETCH(int, ln);
        ProgramDir folder(pageSettings(ln, 1));
        QVERIFY(writeBytes(
            folder.capture("file_sync"),
            lines({record("0", "/s/wait.txt"), record("1", "/s/a,b  \"c\".txt"),
                   SiteTag + ",2,cp,\"/s/short\"", record("2", QStringLiteral("/s/سند.txt")),
                   record("7", "/s/odd.txt")})));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const StatusIcons& icons = w->statusIcons;
        QCOMPARE(paths(page), (QStringList{"/s/wait.txt", "/s/a,b  \"c\".txt",
                                           QStringLiteral("/s/سند.txt"), "/s/odd.txt"}));
        const QStringList expectedIcons{icons.address_image02, icons.address_image03,
                                        icons.address_image04, QString()};
        for (int row = 0; row < 4; ++row)
            QCOMPARE(cell(page, 1, row), expectedIcons[row]);
        QCOMPARE(cell(page, 0, 1), QStringLiteral("a,b  \"c\".txt"));
        // The names and the chosen file's path stand on the language's reading
        // side: the left in English, the right (as drawn) in Persian.
        const int nameAt = page.StringGrid2->columnViewportPosition(0);
        const int iconAt = page.StringGrid2->columnViewportPosition(1);
        QVERIFY2(ln == English ? nameAt < iconAt : nameAt > iconAt,
                 qPrintable(QStringLiteral("%1 %2").arg(nameAt).arg(iconAt)));
        QCOMPARE(page.Edit1->alignment() & Qt::AlignHorizontal_Mask,
                 (ln == English ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute);
        QCOMPARE(page.StringGrid2->rowCount(), 4);
        QCOMPARE(page.Panel10->text(), counter(ln, 4));
        // The short line is left out and counted.
        QCOMPARE(page.Panel1->text(), language(ln, Msg::UnreadUploadLines) + QStringLiteral("1"));
        QCOMPARE(page.no_del_update, 0);
        QVERIFY(page.RadioButton2->isChecked());
        QVERIFY(!page.RadioButton1->isEnabled());
        QCOMPARE(page.Label7->text(), language(ln, Msg::Ok));

        // Reopened after the record was emptied: message 48, the rows stay empty.
        QVERIFY(writeBytes(folder.capture("file_sync"), {}));
        w->chooseMenuEntry(2);
        w->chooseMenuEntry(3);
        QCOMPARE(page.Panel1->text(), language(ln, Msg::NothingToSend));
        QCOMPARE(page.list().size(), 0);
        QCOMPARE(page.StringGrid2->rowCount(), 4);
        QCOMPARE(cell(page, 0, 0), QString());
        QCOMPARE(page.Panel10->text(), QString());
    }

    // A long record file is read away from the window: the page opens at once
    // and shows the list when it is in, with its count and the lines left out;
    // a list begun meanwhile, or a later opening, is not replaced by it.
    void aLongRecordIsReadAwayFromTheWindow_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "";
        QTest::newRow("files chosen") << "choose";
        QTest::newRow("opened again on a short list") << "reopen";
    }
    void aLongRecordIsReadAwayFromTheWindow() {
        QFETCH(QString, meanwhile);
        ProgramDir folder(pageSettings(2, 1));
        QStringList long_;
        for (int k = 0; k < 30000; ++k)
            long_ << record(QString::number(k % 3), QStringLiteral("/s/long/file %1.txt").arg(k));
        long_.insert(100, SiteTag + ",2,cp,\"/s/short\"");
        const QByteArray bytes = lines(long_);
        QVERIFY(bytes.size() > 1024 * 1024);
        QVERIFY(writeBytes(folder.capture("file_sync"), bytes));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QCOMPARE(page.list().size(), 0); // not yet: the window goes on
        QStringList expected;
        if (meanwhile == "choose") {
            m_seams.dialogs.fileLists = {{file("chosen.txt")}};
            page.Image3Click();
            QVERIFY(m_seams.dialogs.answered());
            expected = {m_files.filePath("chosen.txt")};
        } else if (meanwhile == "reopen") {
            QVERIFY(writeBytes(folder.capture("file_sync"), lines({record("1", "/s/one.txt")})));
            w->chooseMenuEntry(2);
            w->chooseMenuEntry(3);
            expected = {"/s/one.txt"};
        }
        QTRY_VERIFY_WITH_TIMEOUT(!page.reading(), 60000);
        if (meanwhile.isEmpty()) {
            QCOMPARE(page.list().size(), 30000);
            QCOMPARE(page.list().at(29999).path, QStringLiteral("/s/long/file 29999.txt"));
            QCOMPARE(cell(page, 0, 29999), QStringLiteral("file 29999.txt"));
            QCOMPARE(cell(page, 1, 1), w->statusIcons.address_image03);
            QCOMPARE(page.Panel10->text(), counter(2, 30000));
            QCOMPARE(page.Panel1->text(),
                     language(2, Msg::UnreadUploadLines) + QStringLiteral("1"));
        } else {
            QCOMPARE(paths(page), expected);
            QCOMPARE(page.Panel10->text(), counter(2, 1));
        }
    }

    // An icon cell shows its picture, at the picture's height; a status without
    // a picture shows nothing there.
    void statusPicturesAreDrawn() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(writeBytes(folder.capture("file_sync"),
                           lines({record("2", "/s/sent.txt"), record("7", "/s/odd.txt")})));
        // Does not use openedWindow because the picture must be on disk before the page opens. The
        // window has to exist first, though, since its statusIcons give the path to save to.
        auto w = m_seams.start(folder, kNoServer);
        // Width and height differ, so the row height of 31 checked below must come from the
        // picture's height. BMP keeps colours exactly, which the pixel comparisons need.
        QImage picture(30, 31, QImage::Format_RGB32);
        picture.fill(QColor(250, 10, 200));
        QVERIFY(picture.save(w->statusIcons.address_image04, "BMP"));
        w->show();
        w->chooseMenuEntry(3);
        QTableWidget& grid = *w->Frame_SendFile1->StringGrid2;
        grid.viewport()->grab(); // drawing sets the row's height
        QCOMPARE(grid.rowHeight(0), 31);
        // A second grab, because the first one changed the row height while drawing; only now do
        // visualRect and the image agree.
        const QImage shot = grid.viewport()->grab().toImage();
        const QRect sent = grid.visualRect(grid.model()->index(0, 1));
        QCOMPARE(shot.pixelColor(sent.topLeft() + QPoint(3, 3)), QColor(250, 10, 200));
        // Together with the point (3, 3) this shows the picture at full size from the cell's top
        // left corner: with a width of 30, x = 29 is its last column.
        QCOMPARE(shot.pixelColor(sent.topLeft() + QPoint(29, 29)), QColor(250, 10, 200));
        const QRect odd = grid.visualRect(grid.model()->index(1, 1));
        QVERIFY(shot.pixelColor(odd.center()) != QColor(250, 10, 200));
    }

    // A record file deleted by hand holds no list: the page says so and the
    // file is made again, the user's alone.
    void missingRecordFileIsMadeAgain() {
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(QFile::remove(folder.capture("file_sync")));
        auto w = openedWindow(folder);
        QVERIFY(w->Frame_SendFile1->isVisible());
        QVERIFY(w->acceptDrops());
        QVERIFY(m_seams.errors.isEmpty());
        QCOMPARE(w->Frame_SendFile1->Panel1->text(), language(2, Msg::NothingToSend));
        QVERIFY(QFile::exists(folder.capture("file_sync")));
        QCOMPARE(QFile::permissions(folder.capture("file_sync")) & 0x0FFF,
                 QFile::ReadUser | QFile::WriteUser);
    }

    // A capture that cannot be made (a folder in its place) is an error naming
    // it, and the page's controls come back; the capture and the record file
    // deleted by hand are made again, the user's alone, and the files are sent.
    void missingFilesAtSending() {
        ProgramDir folder(pageSettings(2, 1));
        useStandInClient(folder);
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        m_seams.dialogs.fileLists = {{file("a.txt")}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());

        QVERIFY(QFile::remove(folder.capture("send")));
        QVERIFY(QDir().mkdir(folder.capture("send")));
        QVERIFY(!OmbrixApplication::guarded([&] { page.Image2Click(); }));
        QCOMPARE(m_seams.errors.size(), 1);
        QVERIFY(m_seams.errors.first().contains(folder.capture("send")));
        QVERIFY(!page.Panel5->isVisible());
        QVERIFY(page.Image2->isEnabled() && page.Image3->isEnabled());

        QVERIFY(QDir().rmdir(folder.capture("send")));
        QVERIFY(QFile::remove(folder.capture("file_sync")));
        page.Image2Click();
        QVERIFY(page.Panel5->isVisible());
        QVERIFY(OmbrixApplication::guarded([&] { page.Image4Click(); }));
        QTRY_COMPARE_WITH_TIMEOUT(page.Finish, 1, 60000);
        QCOMPARE(m_seams.errors.size(), 1);
        for (const char* made : {"send", "file_sync"})
            QCOMPARE(QFile::permissions(folder.capture(made)) & 0x0FFF,
                     QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(clientRuns(folder).size(), 1);
        QVERIFY(page.StringGrid2->isEnabled());
        QVERIFY(page.Image2->isEnabled() && page.Image3->isEnabled() &&
                page.RadioButton2->isEnabled());
    }

    // The checks before sending, in their order, and the confirmation.
    void sendChecks_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<int>("message"); // 0: the confirmation opens
        QTest::newRow("not connected") << 0 << true << true << 79;
        QTest::newRow("no internet") << 1 << false << true << 3;
        QTest::newRow("empty list") << 1 << true << false << 48;
        QTest::newRow("confirmation") << 1 << true << true << 0;
    }
    void sendChecks() {
        QFETCH(int, done);
        QFETCH(bool, online);
        QFETCH(bool, withFiles);
        QFETCH(int, message);
        ProgramDir folder(pageSettings(2, done));
        QVERIFY(writeBytes(folder.capture("send"), "output of an earlier run\n"));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QCOMPARE(page.Image2->isEnabled(), done == 1);
        if (withFiles) {
            m_seams.dialogs.fileLists = {{file("a.txt")}};
            QTest::mouseClick(page.Image3, Qt::LeftButton);
            QVERIFY(m_seams.dialogs.answered());
        }
        m_seams.online = online;
        page.Image2Click(); // as a click would, also on the disabled button
        QCOMPARE(page.Panel5->isVisible(), message == 0);
        QCOMPARE(readBytes(folder.capture("send")).isEmpty(), message == 0);
        if (message != 0) {
            QCOMPARE(page.Panel1->text(), language(2, Msg(message)));
            QCOMPARE(page.Image3->isEnabled(), true);
            QCOMPARE(page.RadioButton2->isEnabled(), true);
            return;
        }
        QCOMPARE(page.Label6->text(), language(2, Msg::ReplaceSameName));
        QCOMPARE(page.Panel1->text(), QString());
        for (QWidget* control :
             {static_cast<QWidget*>(page.Image2), static_cast<QWidget*>(page.Label7),
              static_cast<QWidget*>(page.Image3), static_cast<QWidget*>(page.Label4),
              static_cast<QWidget*>(page.RadioButton2)})
            QVERIFY(!control->isEnabled());
        QCOMPARE(page.Label9->geometry(), page.Image4->geometry());
        // Declined: nothing sent, the list and the controls as before.
        QTest::mouseClick(page.Label8, Qt::LeftButton);
        QVERIFY(!page.Panel5->isVisible());
        QVERIFY(page.Image2->isEnabled() && page.Image3->isEnabled() &&
                page.RadioButton2->isEnabled());
        QCOMPARE(page.list().size(), 1);
        QVERIFY(clientRuns(folder).isEmpty());
        QCOMPARE(readBytes(folder.capture("file_sync")), QByteArray());
    }

    // The flags after each event of the page's life.
    void flagsAcrossEvents() {
        ProgramDir folder(pageSettings(2, 1));
        useStandInClient(folder);
        auto w = m_seams.start(folder, kNoServer);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const auto flags = [&page] {
            return QList<int>{page.no_del_update, page.Finish, page.can};
        };
        QCOMPARE(flags(), (QList<int>{0, 1, 0})); // start-up
        w->show();
        w->chooseMenuEntry(3);
        QCOMPARE(flags(), (QList<int>{0, 1, 0})); // page opened
        QTest::mouseClick(page.Image6, Qt::LeftButton);
        QCOMPARE(flags(), (QList<int>{0, 1, 1})); // cancel button
        m_seams.dialogs.fileLists = {{file("a.txt"), file("b.txt")}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QCOMPARE(flags(), (QList<int>{1, 1, 0})); // files chosen
        QList<int> during;
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        // Seen between the run's two files.
        QMetaObject::invokeMethod(
            &page, [&] { during = flags() << int(page.StringGrid2->isEnabled()); },
            Qt::QueuedConnection);
        page.Image4Click();
        QVERIFY(settle(page));
        QCOMPARE(during, (QList<int>{0, 0, 0, 0})); // start of a run, grid disabled
        QCOMPARE(flags(), (QList<int>{0, 1, 0}));   // normal end of a run
        QVERIFY(page.StringGrid2->isEnabled());
        QVERIFY(drop(*w, uris({file("c.txt")})));
        QCOMPARE(flags(), (QList<int>{1, 1, 0})); // drop accepted
        w->chooseMenuEntry(2);
        w->chooseMenuEntry(3);
        QCOMPARE(flags(), (QList<int>{0, 1, 0})); // page opened again
    }

    // A run with the stand-in, several files at once: icons, statuses and
    // record lines follow each file's own output; a sent entry is not sent again.
    void runMarksEachFile() {
        ProgramDir folder(pageSettings(2, 1));
        useStandInClient(folder);
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QString data = file("data.txt"), failing = file("a-fail.txt"),
                      quoted = file("say \"hi\".txt");
        m_seams.dialogs.fileLists = {{data, failing, quoted, data}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        QTest::mouseClick(page.Image4, Qt::LeftButton);
        QVERIFY(settle(page));
        const StatusIcons& icons = w->statusIcons;
        QCOMPARE(page.Panel1->text(), language(2, Msg::SomeFilesFailed));
        const QStringList statuses{"2", "1", "2", "2"};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(page.list().at(row).status, statuses[row]);
            QCOMPARE(cell(page, 1, row),
                     statuses[row] == "2" ? icons.address_image04 : icons.address_image03);
        }
        QCOMPARE(readUploadRecords(folder.capture("file_sync")), page.list().entries());
        QCOMPARE(page.Edit1->text(), data); // the run's last selection
        // Several runs at once (the default): their order is the clients' own.
        QStringList runs = clientRuns(folder);
        runs.sort();
        QStringList expected{
            "cp\n" + data + "\nombrix/umain\n", "cp\n" + failing + "\nombrix/umain\n",
            "cp\n" + quoted + "\nombrix/umain\n", "cp\n" + data + "\nombrix/umain\n"};
        expected.sort();
        QCOMPARE(runs, expected);

        // Sent again: only the failed entry goes.
        QVERIFY(writeBytes(folder.argsLog(), {}));
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        QTest::mouseClick(page.Image4, Qt::LeftButton);
        QVERIFY(settle(page));
        QCOMPARE(clientRuns(folder), QStringList{"cp\n" + failing + "\nombrix/umain\n"});
        QCOMPARE(page.Panel1->text(), language(2, Msg::SomeFilesFailed));
        QVERIFY(page.Image2->isEnabled() && page.Image3->isEnabled());
    }

    // A stored list whose line says "mv" (edited by hand, or left by another
    // program) is sent as a copy: the user never chose to move, so the file stays.
    void storedMoveIsSentAsCopy() {
        ProgramDir folder(pageSettings(2, 1));
        useStandInClient(folder);
        const QString data = file("kept.txt");
        UploadEntry moved = newUploadEntry(data, true);
        QVERIFY(writeBytes(folder.capture("file_sync"), lines({uploadRecordLine(moved)})));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        QCOMPARE(paths(page), QStringList{data});
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        QTest::mouseClick(page.Image4, Qt::LeftButton);
        QVERIFY(settle(page));
        QCOMPARE(clientRuns(folder), QStringList{"cp\n" + data + "\nombrix/umain\n"});
        QVERIFY(QFile::exists(data));
        QCOMPARE(readUploadRecords(folder.capture("file_sync")).value(0).type,
                 QStringLiteral("cp"));
    }

    // A client that cannot be started stores nothing: the run ends on its own
    // message, never on "sent", and every entry and its record line keep
    // their status (one sent before stays sent), whatever else the run met.
    void aClientThatCannotStart_data() {
        QTest::addColumn<QByteArray>("client"); // empty: none at all
        QTest::newRow("no client") << QByteArray();
        QTest::newRow("not a program") << QByteArray("not a program");
    }
    void aClientThatCannotStart() {
        QFETCH(QByteArray, client);
        ProgramDir folder(pageSettings(2, 1));
        QVERIFY(QFile::remove(folder.path() + "/mc"));
        if (!client.isEmpty()) {
            folder.write(QStringLiteral("mc"), client);
            QVERIFY(
                QFile::setPermissions(folder.path() + "/mc", QFile::ReadOwner | QFile::WriteOwner));
        }
        const QString sentBefore = file("sent before.txt"), waiting = file("waiting.txt");
        folder.write(QStringLiteral("log/file_sync"),
                     lines({record(kStatusSent, sentBefore), record(kStatusWaiting, waiting)}));
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const QByteArray before = folder.read(QStringLiteral("log/file_sync"));
        QTest::mouseClick(page.Image4, Qt::LeftButton);
        QVERIFY(settle(page));
        QCOMPARE(page.Panel1->text(), language(2, Msg::ClientNotStarted));
        QCOMPARE(page.list().at(0).status, kStatusSent);
        QCOMPARE(page.list().at(1).status, kStatusWaiting);
        QCOMPARE(folder.read(QStringLiteral("log/file_sync")), before);
        QVERIFY(page.Image2->isEnabled() && page.Image3->isEnabled());
    }

    // Cancel pressed while files are being sent stops every run in flight and
    // takes effect before the next file: nothing more is sent or judged, the
    // list and the files are empty, and the page takes new files at once.
    void cancelBetweenTwoFiles_data() {
        QTest::addColumn<int>("runs");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("three at once") << 3;
    }
    void cancelBetweenTwoFiles() {
        QFETCH(int, runs);
        ProgramDir folder(pageSettings(2, 1) + "[10]\nruns=" + QByteArray::number(runs) + "\n");
        // Its clients wait until told to go on: the cancel comes while they run.
        ProgressStandIn client(folder, "0 1000");
        auto w = openedWindow(folder);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        m_seams.dialogs.fileLists = {{file("a.txt"), file("b.txt"), file("c.txt")}};
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(m_seams.dialogs.answered());
        QTest::mouseClick(page.Image2, Qt::LeftButton);
        page.Image4Click();
        // Every run in flight has its client started; then the user clicks cancel.
        QTRY_COMPARE_WITH_TIMEOUT(clientRuns(folder).size(), runs, 10000);
        queueClick(page.Label5);
        QVERIFY(settle(page));
        QCOMPARE(clientRuns(folder).size(), runs);
        QCOMPARE(readBytes(folder.capture("file_sync")), QByteArray());
        for (int slot = 0; slot <= runs; ++slot)
            QCOMPARE(readBytes(mc::uploadCapture(ProgramFolder(folder.path()), slot)),
                     QByteArray());
        QCOMPARE(page.list().size(), 0);
        QCOMPARE(page.StringGrid2->rowCount(), 1);
        QCOMPARE(page.Panel10->text(), counter(2, 0));
        QCOMPARE(page.Panel1->text(), QString());
        QCOMPARE(page.Finish, 1);
        QCOMPARE(page.can, 1);
        QVERIFY(page.StringGrid2->isEnabled());
        QVERIFY(drop(*w, uris({file("d.txt")})));
        QCOMPARE(paths(page), QStringList{m_files.filePath("d.txt")});
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(TestSendFilePage)
#include "tst_sendfilepage.moc"
