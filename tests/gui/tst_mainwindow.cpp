// The main window driven offscreen: start-up with the settings variants, the
// language layout, the side menu, the links, the tray, the home page's picture
// rotation and the connectivity indicator.
#include "core/base/catalog.h"
#include "core/base/regionaltime.h"
#include "gui/frame/Main.h"
#include "gui/home/Home.h"
#include "gui/kit/application.h"
#include "gui/kit/controls.h"
#include "gui/kit/qtlanguage.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <optional>

using namespace ombrix;
using ombrix::testsupport::Launches;
using ombrix::testsupport::ProgramDir;
using ombrix::testsupport::RecordingLauncher;
using ombrix::testsupport::SwitchConnectivity;

namespace {

// Ends in a slash, so a stored link such as "fa/help" is appended as it is.
const QString kSite = QStringLiteral("https://provider.test/");
// The colour of a menu caption that is neither chosen nor under the mouse.
const QColor kSilver(0xC0, 0xC0, 0xC0);

// A connected Persian start without the bootstrap. It has no [8] section, so the menu starts
// expanded, and no [13] section, so the home page shows its built-in picture; tests append the
// sections they need.
const QByteArray kConnected = "[1]\nmc=1\ndone=1\n[3]\nlan=1\n[6]\nday=30\n";

// Asks for the widget's own hidden flag. isVisible() would be false for every child as long as the
// window itself is not shown, and many tests never show it.
bool shown(const QWidget* widget) {
    return !widget->isHidden();
}

// Sends the event straight to the widget, so the result depends neither on the real cursor nor on
// the window being on screen. sendEvent() returns after the event was handled, so callers can
// check at once.
void moveOver(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

QColor colourOf(const TLabel* label) {
    return label->textColor();
}

} // namespace

namespace {

// The height in pixels of the leftmost mark of text ink (the first four
// columns that hold ink, from the left: a dash's bar, a "d"'s bowl); 0 for none.
int leftmostMarkHeight(const QImage& image) {
    // Ink is a dark pixel, so the measure works only for dark text on a lighter ground.
    const auto inked = [&](int x, int y) { return qGray(image.pixel(x, y)) < 90; };
    // Three pixels along each edge are left out, so a border line is not taken for text.
    for (int x = 3; x < image.width() - 3; ++x) {
        // bottom stays at -1 as long as no ink was found, which tells an empty stretch from a mark
        // in row 0.
        int top = image.height(), bottom = -1;
        for (int column = x; column < std::min(x + 4, image.width() - 3); ++column)
            for (int y = 3; y < image.height() - 3; ++y)
                if (inked(column, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        // Both ends count: ink from row 12 to row 20 gives a height of 9.
        if (bottom >= 0)
            return bottom - top + 1;
    }
    // A blank picture gives 0, which readsLeftToRight() refuses, so a name that was not drawn at
    // all does not pass.
    return 0;
}

// Whether `show` puts a name on screen as a left-to-right run: "-dash.txt"
// shows its flat dash as the leftmost mark. Mirrored ("dash.txt-", or the dash
// between a message and the name) the leftmost mark is the "d", at least twice
// as tall.
bool readsLeftToRight(QWidget* widget, const std::function<void(const QString&)>& show) {
    // The "d" is measured in the same widget and font first, so the comparison needs no fixed
    // pixel size.
    show(QStringLiteral("dash.txt"));
    const int letter = leftmostMarkHeight(widget->grab().toImage());
    show(QStringLiteral("-dash.txt"));
    const int first = leftmostMarkHeight(widget->grab().toImage());
    // With a "d" 9 high and a dash 2 high, 4 < 9 holds. When the name is mirrored the leftmost
    // mark is the "d" again, and 18 < 9 fails.
    return first > 0 && first * 2 < letter;
}

} // namespace

// Each test builds its own program folder and window. The members below are what the window's
// replaced services write to or read from, and init() resets them between tests and data rows.
class TestMainWindow : public QObject {
    Q_OBJECT

    Launches m_launches;
    // Asked anew at each connectivity check, so a test can change the answer while the window
    // lives. It is atomic so that a check on another thread could read it as well.
    std::atomic<int> m_online{0};
    // Filled by the reporter that initTestCase() installs.
    QStringList m_errors;

    // Builds the window without running FormCreate(), so a test can look at the state before
    // start-up or replace more of the services first.
    std::unique_ptr<TFMain> makeWindow(const ProgramDir& folder) {
        auto window = std::make_unique<TFMain>(ProgramFolder(folder.path()),
                                               BuildValues{kSite, QStringLiteral(".storage.test")},
                                               std::make_unique<RecordingLauncher>(m_launches),
                                               std::make_unique<SwitchConnectivity>([this] {
                                                   // 1 online, 0 offline, anything else fails
                                                   // the way a broken system call would.
                                                   const int state = m_online;
                                                   if (state != 0 && state != 1)
                                                       throw std::runtime_error("no answer");
                                                   return state == 1;
                                               }));
        // Without these zero delays the deferred steps of start-up would keep the tests waiting.
        window->bootstrapDelay = std::chrono::milliseconds(0);
        window->webServiceDelay = std::chrono::milliseconds(0);
        // A fixed clock makes stored times predictable, such as datesync in
        // connectionStateAtStart().
        window->now = [] { return QDateTime(QDate(2024, 6, 11), QTime(10, 30, 15)); };
        // The offscreen platform need not offer a tray, so its presence is pretended;
        // withoutATrayClosingEnds() turns it off again.
        window->trayAvailable = [] { return true; };
        return window;
    }

    // Runs start-up as the program does; false when a step raised an error.
    bool start(TFMain& window) {
        // guarded() hands the error to the reporter and gives false. An error that a step handles
        // itself is reported too but leaves the result true, so tests look at m_errors as well as
        // at this value.
        return OmbrixApplication::guarded([&] { window.FormCreate(); });
    }

    // A failed start only leaves a warning here and the window is returned all the same; a test
    // that depends on a clean start has to check m_errors.
    std::unique_ptr<TFMain> started(const ProgramDir& folder) {
        auto window = makeWindow(folder);
        if (!start(*window))
            qWarning() << "start-up failed:" << m_errors;
        return window;
    }

private slots:
    // With no provider picture the home page shows its own, in the window's
    // language: the ground of the language's reading direction (the features'
    // glyphs in that order) with the catalog's words drawn over it, each
    // feature under its glyph; a change of language redraws it. Persian and
    // Arabic share the ground, so the words are what differs between them.
    void builtInPictureFollowsTheLanguage() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        TFrame_Home& home = *window->Frame_Home1;
        QVERIFY(shown(home.Image3));
        // The ground is requested at the page's own pixel ratio, as the pictures are compared
        // pixel by pixel.
        const auto ground = [&](Qt::LayoutDirection direction) {
            return homeGround(direction, home.devicePixelRatioF()).toImage();
        };
        QMap<int, QImage> drawn;
        for (const int ln : {Persian, English, Arabic}) {
            // show_language() takes the language from the settings, so the setting has to be
            // written first.
            folder.setSetting("3", "lan", QString::number(ln));
            window->show_language();
            const Qt::LayoutDirection direction = ln == English ? Qt::LeftToRight : Qt::RightToLeft;
            QCOMPARE(home.Image3->pixmap().toImage(), ground(direction));
            QCOMPARE(home.Label1->text(), language(ln, Msg::WindowTitle));
            QCOMPARE(home.Label6->text(), language(ln, Msg::HomeSiteLink));
            // Upload is read first: at the right in Persian and Arabic, at the left in English.
            const int upload = home.Label3->geometry().center().x();
            const int download = home.Label5->geometry().center().x();
            // Only the order of the two captions is compared, so the test holds for words of
            // different lengths.
            QVERIFY2(direction == Qt::LeftToRight ? upload < download : upload > download,
                     qPrintable(testsupport::languageTag(ln)));
            QCOMPARE(home.Label3->text(), language(ln, Msg::UploadFiles));
            // The link's caption lies in its click area, which stays where it is.
            QCOMPARE(home.Image4->geometry(), QRect(520, 514, 185, 25));
            QVERIFY(home.Image4->geometry().contains(home.Label6->geometry()));
            for (TLabel* word :
                 {home.Label1, home.Label2, home.Label3, home.Label4, home.Label5, home.Label6}) {
                QVERIFY(shown(word));
                // A caption wider than its label would be cut off.
                QVERIFY(word->fontMetrics().horizontalAdvance(word->text()) <=
                        word->contentsRect().width());
            }
            // Only the strip with the title is kept: the full page width of 736, which is the
            // window's 936 less the 200 of the open menu.
            drawn[ln] = home.grab(QRect(0, 250, 736, 56)).toImage();
        }
        // The title drawn differs in each language, on the same ground for Persian and Arabic.
        QVERIFY(drawn[Persian] != drawn[English]);
        // These two share the ground, so a difference can only come from the words. Comparing with
        // English alone would also pass if just the ground changed.
        QVERIFY(drawn[Persian] != drawn[Arabic]);
        QVERIFY(drawn[English] != drawn[Arabic]);
        // The ground itself carries no words: where the title goes it is the plain glow.
        const int r = int(home.devicePixelRatioF());
        const QImage bare = ground(Qt::RightToLeft).copy(QRect(0, 250 * r, 736 * r, 56 * r));
        QVERIFY(bare != drawn[Persian]);
        // The middle of the strip has to be dark, as a light word drawn into the ground there
        // would not be.
        QVERIFY(bare.pixelColor(bare.width() / 2, bare.height() / 2).lightness() < 128);
        // A downloaded picture covers the built-in one, words and all.
        home.showPicture(QStringLiteral(":/pictures/ombrix.png"));
        // isVisibleTo() also notices a hidden parent, while the label's own flag would still say
        // shown if only something around it was hidden.
        QVERIFY(!home.Label1->isVisibleTo(&home));
    }

    // File names in the Persian window read left to right in the lists and
    // after a message: "-dash.txt" is not drawn as "dash.txt-".
    void namesReadLeftToRight_data() {
        // The texts double as row names and as the keys that choose the branch below; the last
        // branch takes whatever is not one of the two lists.
        QTest::addColumn<QString>("place");
        for (const char* place : {"upload list", "download list", "sending message"})
            QTest::newRow(place) << QString::fromLatin1(place);
    }
    void namesReadLeftToRight() {
        QFETCH(QString, place);
        ProgramDir folder(kConnected);
        auto w = started(folder);
        w->show();
        QWidget* widget = nullptr;
        // Each branch supplies the widget to photograph and a way to put a name into it, so a
        // single measurement serves all three places.
        std::function<void(const QString&)> show;
        if (place == "upload list") {
            TFrame_SendFile& upload = *w->Frame_SendFile1;
            w->chooseMenuEntry(3);
            // No cell is current, so the background of a selection cannot be taken for dark ink.
            upload.StringGrid2->setCurrentCell(-1, -1);
            widget = upload.StringGrid2->viewport();
            show = [&upload](const QString& name) {
                // The table owns its items and deletes the previous one when the second name
                // replaces it.
                upload.StringGrid2->setItem(0, 0, new QTableWidgetItem(name));
            };
        } else if (place == "download list") {
            TFrame_ReceiveFile& download = *w->Frame_ReceiveFile1;
            w->chooseMenuEntry(4);
            download.StringGrid1->setRowCount(2);
            download.StringGrid1->setCurrentCell(-1, -1);
            widget = download.StringGrid1->viewport();
            show = [&download](const QString& name) { download.setCell(0, 1, name); };
        } else {
            TFrame_Sync& sending = *w->Frame_Sync1;
            w->chooseMenuEntry(5);
            widget = sending.Panel1;
            show = [&sending](const QString& name) {
                // The Persian message before the name sets a right-to-left context. Without the
                // isolation the leading dash, which has no direction of its own, would be placed
                // by that context and end up on the wrong side of the name.
                sending.Panel1->setText(language(Persian, Msg::NameNotText) + isolatedName(name));
            };
        }
        QVERIFY(readsLeftToRight(widget, show));
    }

    void initTestCase() {
        // Static, so the folder that HOME points to exists until the test program ends, past the
        // last window.
        static QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        // Installed once for the whole run; init() only empties the list it fills.
        OmbrixApplication::setErrorReporter([this](const QString& text) { m_errors << text; });
    }

    // The launchers write to m_launches as a test goes on, so it has to be emptied before the next
    // window is made.
    void init() {
        m_launches = {};
        m_online = 0;
        m_errors.clear();
    }

    void firstStartRunsTheBootstrapOnce() {
        // mc=0 is the one value that asks for the bootstrap.
        ProgramDir folder("[1]\nmc=0\ndone=1\n[3]\nlan=1\n");
        auto window = started(folder);
        QVERIFY(m_errors.isEmpty());
        const QByteArray script = folder.read(QStringLiteral("ombrixs3.sh"));
        // The script starts as a template containing the word "replace"; start-up puts the full
        // path of the client in its place.
        QVERIFY(script.contains((folder.path() + QStringLiteral("/mc")).toUtf8()));
        QVERIFY(!script.contains("replace"));
        QCOMPARE(m_launches.detached.size(), 1);
        // The script is passed as the only argument of the launched program.
        QCOMPARE(m_launches.detached[0].arguments,
                 QStringList{folder.path() + QStringLiteral("/ombrixs3.sh")});
        // This stored 1 is what keeps the bootstrap from running again.
        QCOMPARE(folder.setting("1", "mc"), QStringLiteral("1"));
        QCOMPARE(window->command.program, folder.path() + QStringLiteral("/ombrixs3.sh"));

        // A second start in the same folder must neither rewrite the script nor launch it, so the
        // text is the same and the count is still 1.
        auto second = started(folder);
        QCOMPARE(folder.read(QStringLiteral("ombrixs3.sh")), script);
        QCOMPARE(m_launches.detached.size(), 1);
    }

    // The value has to be exactly "0". "00" is zero as a number and still does not count, and a
    // missing key is not treated as a first start.
    void otherMcValuesSkipTheBootstrap_data() {
        QTest::addColumn<QByteArray>("mcLine");
        QTest::newRow("mc absent") << QByteArray();
        QTest::newRow("mc 1") << QByteArray("mc=1\n");
        QTest::newRow("mc null") << QByteArray("mc=null\n");
        QTest::newRow("mc 00") << QByteArray("mc=00\n");
    }
    void otherMcValuesSkipTheBootstrap() {
        QFETCH(QByteArray, mcLine);
        ProgramDir folder("[1]\n" + mcLine + "done=1\n[3]\nlan=1\n");
        // Read before the start, so the comparison below also covers the row without the key:
        // start-up must not add one.
        const QString before = folder.setting("1", "mc");
        auto window = started(folder);
        QVERIFY(m_errors.isEmpty());
        QVERIFY(m_launches.detached.isEmpty());
        // The word is still there, so the template was never filled in.
        QVERIFY(folder.read(QStringLiteral("ombrixs3.sh")).contains("replace"));
        QCOMPARE(folder.setting("1", "mc"), before);
    }

    void startUpState() {
        ProgramDir folder(kConnected);
        auto window = makeWindow(folder);
        // Two timers run from construction on; the picture timers are started by FormCreate() and
        // must be idle until then.
        QVERIFY(window->Timer_Connect_internet->isActive());
        QVERIFY(!window->Timer_photo->isActive());
        QVERIFY(!window->Timer_download_PhotoLink->isActive());
        QVERIFY(window->Timer_modify->isActive());
        QVERIFY(!window->Timer_sync->isActive());
        QVERIFY(start(*window));
        QCOMPARE(window->size(), QSize(936, 648));
        // Equal limits mean that the user cannot resize the window, which the fixed coordinates in
        // these tests rely on.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(window->font().pixelSize(), 13);
        QVERIFY(window->font().families().contains(QStringLiteral("Noto Sans Arabic")));
        QCOMPARE(window->windowTitle(), language(1, ombrix::Msg(31)));

        // Timer, interval in milliseconds, and whether it runs after start-up. 3600000 is one
        // hour.
        const QList<std::tuple<QTimer*, int, bool>> timers{
            {window->Timer_Connect_internet, 10000, true},
            {window->Timer_photo, 15000, true},
            {window->Timer_download_PhotoLink, 3600000, true},
            {window->Timer_modify, 15000, true},
            {window->Timer_sync, 5000, false}};
        for (const auto& [timer, interval, running] : timers) {
            QCOMPARE(timer->interval(), interval);
            QCOMPARE(timer->isActive(), running);
        }
        // Image28 is the offline sign; it stays until a check finds a connection.
        QVERIFY(shown(window->Image28));
        QVERIFY(!shown(window->Image27));
        QCOMPARE(window->Label12->x(), 20);
        QVERIFY(QFileInfo(folder.path() + QStringLiteral("/pic")).isDir());
        QCOMPARE(window->site, kSite);
        // No entry counts as chosen at start, although the home page is shown.
        QCOMPARE(window->menu_click, 0);
        QVERIFY(shown(window->Frame_Home1));
        for (QWidget* page : {static_cast<QWidget*>(window->Frame_Login1),
                              static_cast<QWidget*>(window->Frame_ReceiveFile1),
                              static_cast<QWidget*>(window->Frame_SendFile1),
                              static_cast<QWidget*>(window->Frame_Sync1)})
            QVERIFY(!shown(page));
        QCOMPARE(window->statusIcons.address_image00,
                 folder.path() + QStringLiteral("/icon/icon_delete.bmp"));
        QCOMPARE(window->statusIcons.address_image03,
                 folder.path() + QStringLiteral("/icon/icon_cancel.bmp"));
        QCOMPARE(window->statusIcons.address_image05,
                 folder.path() + QStringLiteral("/icon/icon_folder.bmp"));
        QCOMPARE(window->Frame_SendFile1->Finish, 1);
        QCOMPARE(window->Frame_SendFile1->StringGrid2->columnCount(), 2);
        QCOMPARE(window->Frame_SendFile1->StringGrid2->rowCount(), 1);
        // The lists live in the program's own types, not in hidden list boxes.
        QVERIFY(window->findChildren<QListWidget*>().isEmpty());
    }

    // Only the text "1" collapses the menu. Any other value opens it and is replaced by "0" in the
    // settings, so an absent key is created and "yes" is overwritten.
    void storedMenuState_data() {
        QTest::addColumn<QByteArray>("menuLine");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("stored");
        QTest::newRow("collapsed") << QByteArray("[8]\nmenu=1\n") << 62 << "1";
        QTest::newRow("expanded") << QByteArray("[8]\nmenu=0\n") << 200 << "0";
        QTest::newRow("absent") << QByteArray() << 200 << "0";
        QTest::newRow("other text") << QByteArray("[8]\nmenu=yes\n") << 200 << "0";
    }
    void storedMenuState() {
        QFETCH(QByteArray, menuLine);
        QFETCH(int, width);
        QFETCH(QString, stored);
        ProgramDir folder(kConnected + menuLine);
        auto window = started(folder);
        QCOMPARE(window->Panel1->width(), width);
        QCOMPARE(folder.setting("8", "menu"), stored);
        // The page takes what the menu leaves: 936 - 62 = 874 or 936 - 200 = 736.
        QCOMPARE(window->Frame_Home1->width(), 936 - width);
    }

    void connectionStateAtStart_data() {
        QTest::addColumn<QString>("done");
        QTest::addColumn<bool>("connectShown");
        QTest::addColumn<bool>("disconnectShown");
        QTest::newRow("connected") << "1" << false << true;
        QTest::newRow("not connected") << "0" << true << false;
    }
    void connectionStateAtStart() {
        QFETCH(QString, done);
        QFETCH(bool, connectShown);
        QFETCH(bool, disconnectShown);
        ProgramDir folder("[1]\nmc=1\ndone=" + done.toUtf8() + "\n[3]\nlan=1\n");
        auto window = started(folder);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(window->connect, done.toInt());
        QCOMPARE(shown(window->Image26), connectShown);
        QCOMPARE(shown(window->Image29), disconnectShown);
        // Starting without a connection stores the current time in datesync; a connected start
        // writes nothing, and the missing key reads as "null". The fixed clock gives the same time
        // here as it gave during start-up.
        const QString expected = done == QStringLiteral("0") ? formatStoredDateTime(window->now())
                                                             : QStringLiteral("null");
        QCOMPARE(folder.setting("11", "datesync"), expected);
    }

    // A missing number reads as the text "null", so it fails in the same conversion as a wrong
    // text such as "fa".
    void anErrorEndsStartUpAndTheWindowStillOpens_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("languageApplied");
        QTest::newRow("lan missing") << QByteArray("[1]\nmc=1\ndone=1\n") << false;
        QTest::newRow("lan text") << QByteArray("[1]\nmc=1\ndone=1\n[3]\nlan=fa\n") << false;
        QTest::newRow("done null") << QByteArray("[1]\nmc=1\n[3]\nlan=1\n") << false;
    }
    void anErrorEndsStartUpAndTheWindowStillOpens() {
        QFETCH(QByteArray, settings);
        ProgramDir folder(settings);
        auto window = makeWindow(folder);
        // The error ends FormCreate() early but stays inside guarded(), so the window object
        // remains usable.
        QVERIFY(!start(*window));
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors[0].contains(QStringLiteral("is not a valid integer value")),
                 qPrintable(m_errors[0]));
        // The steps after the failing one did not run.
        QVERIFY(!window->Timer_photo->isActive());
        QVERIFY(window->statusIcons.address_image00.isEmpty());
        QVERIFY(!shown(window->Frame_Home1));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->isVisible());
    }

    // The columns give left edges in pixels. With the menu on the right it starts at 936 - 200 =
    // 736 or 936 - 62 = 874 and the page at 0; in English the menu starts at 0 and the page right
    // after it.
    void languageLayout_data() {
        QTest::addColumn<int>("lan");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("menuLeft");
        QTest::addColumn<int>("pageLeft");
        QTest::addColumn<int>("iconLeft");
        QTest::addColumn<QList<int>>("captionLefts");
        // A collapsed menu shows no captions, so there are no positions to compare.
        const QList<int> none;
        QTest::newRow("persian expanded")
            << 1 << "0" << 736 << 0 << 143 << QList<int>{92, 108, 76, 51, 66, 98, 100, 86, 68, 48};
        QTest::newRow("arabic expanded")
            << 3 << "0" << 736 << 0 << 143 << QList<int>{69, 108, 76, 51, 66, 104, 100, 92, 59, 48};
        // Parentheses, not braces: this is a list of ten entries of 60, one for each caption.
        // Braces would make a list of the two numbers 10 and 60.
        QTest::newRow("english expanded") << 2 << "0" << 0 << 200 << 12 << QList<int>(10, 60);
        QTest::newRow("persian collapsed") << 1 << "1" << 874 << 0 << 12 << none;
        QTest::newRow("arabic collapsed") << 3 << "1" << 874 << 0 << 12 << none;
        QTest::newRow("english collapsed") << 2 << "1" << 0 << 62 << 12 << none;
    }
    void languageLayout() {
        QFETCH(int, lan);
        QFETCH(QString, menu);
        QFETCH(int, menuLeft);
        QFETCH(int, pageLeft);
        QFETCH(int, iconLeft);
        QFETCH(QList<int>, captionLefts);
        ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=" + QByteArray::number(lan) +
                          "\n[8]\nmenu=" + menu.toUtf8() + "\n");
        auto window = started(folder);
        QVERIFY(m_errors.isEmpty());
        const bool expanded = menu == QStringLiteral("0");
        const int menuWidth = expanded ? 200 : 62;
        QCOMPARE(window->ln, lan);
        // The header takes the top 80 pixels, which leaves 648 - 80 = 568 for the menu and the
        // page.
        QCOMPARE(window->Panel1->geometry(), QRect(menuLeft, 80, menuWidth, 568));
        for (QWidget* page : {static_cast<QWidget*>(window->Frame_Home1),
                              static_cast<QWidget*>(window->Frame_Login1),
                              static_cast<QWidget*>(window->Frame_ReceiveFile1),
                              static_cast<QWidget*>(window->Frame_SendFile1),
                              static_cast<QWidget*>(window->Frame_Sync1)})
            QCOMPARE(page->geometry(), QRect(pageLeft, 80, 936 - menuWidth, 568));
        for (TImage* separator : {window->Image2, window->Image3}) {
            QCOMPARE(separator->x(), expanded ? 9 : 8);
            QCOMPARE(separator->width(), expanded ? 182 : 46);
        }
        // The catalog numbers of the captions in menu order: entry 1 shows message 32 and entry 10
        // shows message 46.
        const QList<int> messages{32, 30, 34, 20, 21, 44, 27, 45, 47, 46};
        for (int number = 1; number <= 10; ++number) {
            // The entries are counted from 1 as in the menu, while the lists of this test start at
            // 0.
            const auto& entry = window->menuEntries[static_cast<std::size_t>(number)];
            QCOMPARE(entry.icon->x(), iconLeft);
            QCOMPARE(entry.highlight->x(), iconLeft);
            QCOMPARE(entry.caption->text(), language(lan, ombrix::Msg(messages[number - 1])));
            QCOMPARE(shown(entry.caption), expanded);
            // Guards the lookup as well: captionLefts is empty in the collapsed rows.
            if (expanded)
                QCOMPARE(entry.caption->x(), captionLefts[number - 1]);
        }
        const TFrame_Login& login = *window->Frame_Login1;
        for (const QLineEdit* edit : {login.Edit1, login.Edit2, login.Edit3})
            QCOMPARE(edit->x(), login.Image3->x() + (lan == 2 ? 15 : 17));
        QCOMPARE(login.Image3->x(), (login.Panel2->width() - login.Image3->width()) / 2);
        QCOMPARE(login.Label5->geometry().left(), login.Image2->x());
        QCOMPARE(login.Label5->width(), login.Image2->width());
        // The centred pair reads in the language's direction.
        const TImage* leftButton = lan == 2 ? login.Image7 : login.Image2;
        const TImage* rightButton = lan == 2 ? login.Image2 : login.Image7;
        QCOMPARE(leftButton->x(), (login.Panel2->width() - 2 * leftButton->width() - 10) / 2);
        QCOMPARE(rightButton->x(), leftButton->x() + leftButton->width() + 10);
        // Leaves 60 pixels for the second column.
        QCOMPARE(window->Frame_SendFile1->StringGrid2->columnWidth(0),
                 window->Frame_SendFile1->StringGrid2->width() - 60);
        QCOMPARE(window->Frame_Sync1->Edit1->width(), window->Frame_Sync1->Panel6->width() - 30);
    }

    void texts() {
        ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=2\n");
        auto window = started(folder);
        QCOMPARE(window->Image26->toolTip(), QStringLiteral("Connect"));
        QCOMPARE(window->Image29->toolTip(), QStringLiteral("Disconnect"));
        QCOMPARE(window->Image25->toolTip(), QStringLiteral("Language"));
        QCOMPARE(window->Frame_Login1->Edit2->text(), language(2, ombrix::Msg(55)));
        QCOMPARE(window->Frame_SendFile1->Label2->text(),
                 QStringLiteral("Drag & drop your files here"));
        QCOMPARE(window->Frame_SendFile1->RadioButton1->text(), QStringLiteral("Cut"));
        QCOMPARE(window->Frame_ReceiveFile1->Label2->text(), language(2, ombrix::Msg(63)));
        QCOMPARE(window->Frame_Sync1->Image2->toolTip(), language(2, ombrix::Msg(73)));

        // Choosing Persian stores it and puts every text in place at once,
        // replacing what the user typed into the connection page.
        window->Frame_Login1->Edit1->setText(QStringLiteral("typed server"));
        // The menu opens without blocking, so it can be checked and closed here. The language is
        // then chosen through the action itself, which needs no open menu.
        window->Image25Click();
        QVERIFY(window->PM_Lan->isVisible());
        window->PM_Lan->close();
        window->Persian1->trigger();
        QCOMPARE(folder.setting("3", "lan"), QStringLiteral("1"));
        QCOMPARE(window->windowTitle(), language(1, ombrix::Msg(31)));
        QCOMPARE(window->Frame_Login1->Edit1->text(), language(1, ombrix::Msg(54)));
        QCOMPARE(window->menuEntries[2].caption->text(), QStringLiteral("خانه"));
        // The menu moves from the left edge to the right one along with the language.
        QCOMPARE(window->Panel1->x(), 736);
    }

    // Three stored values have their own wording: a positive number gives the days, 0 a dash and
    // -1 the word for unknown. A missing key is not mapped to unknown but appears as the text
    // "null".
    void deletionText_data() {
        QTest::addColumn<int>("lan");
        QTest::addColumn<QByteArray>("dayLine");
        QTest::addColumn<QString>("text");
        QTest::newRow("30 days persian")
            << 1 << QByteArray("day=30\n") << QStringLiteral("حذف اتوماتیک اطلاعات : 30 روز");
        // No automatic deletion: the catalog has no word for none, so a dash.
        QTest::newRow("no rule english")
            << 2 << QByteArray("day=0\n")
            << QStringLiteral("Automatic deletion of information : \u2013");
        QTest::newRow("no rule persian")
            << 1 << QByteArray("day=0\n") << QStringLiteral("حذف اتوماتیک اطلاعات : \u2013");
        QTest::newRow("unknown persian")
            << 1 << QByteArray("day=-1\n") << QStringLiteral("حذف اتوماتیک اطلاعات : نا مشخص");
        QTest::newRow("missing persian")
            << 1 << QByteArray() << QStringLiteral("حذف اتوماتیک اطلاعات : null روز");
    }
    void deletionText() {
        QFETCH(int, lan);
        QFETCH(QByteArray, dayLine);
        QFETCH(QString, text);
        ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=" + QByteArray::number(lan) + "\n[6]\n" +
                          dayLine);
        auto window = started(folder);
        const TLabel& label = *window->Label9;
        QCOMPARE(label.text(), text);
        QVERIFY(label.alignment().testFlag(Qt::AlignRight));
        // Persian keeps its designed place; a longer text keeps the right edge
        // and takes the room it needs to its left, clear of the version caption.
        if (lan == 1)
            QCOMPARE(label.geometry(), QRect(464, 29, 282, 21));
        // QRect::right() is x + width - 1, so the edge to keep is 464 + 282 - 1 = 745.
        QCOMPARE(label.geometry().right(), 464 + 282 - 1);
        QVERIFY(label.width() >= 282);
        QVERIFY(label.x() > window->Label12->geometry().right());
        // The whole text has to fit, or the label would cut it.
        QVERIFY(label.fontMetrics().horizontalAdvance(text) <= label.contentsRect().width());
    }

    // Qt's own dialogs in the program's language and its direction: a message
    // box's standard button and the file chooser the pages open, over the
    // right-to-left window.
    void qtDialogsSpeakTheLanguage_data() {
        QTest::addColumn<int>("lan");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("persian") << 1 << Qt::RightToLeft;
        QTest::newRow("english") << 2 << Qt::LeftToRight;
        QTest::newRow("arabic") << 3 << Qt::RightToLeft;
    }
    void qtDialogsSpeakTheLanguage() {
        QFETCH(int, lan);
        QFETCH(Qt::LayoutDirection, direction);
        ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=" + QByteArray::number(lan) + "\n");
        auto window = started(folder);
        QVERIFY(m_errors.isEmpty());
        // English must match exactly. For the other two it is enough that the text differs from
        // the English one and holds a letter of the Arabic script, which Persian uses too, so the
        // test does not depend on the wording of Qt's translation.
        const auto inLanguage = [lan](const QString& text, const QString& english) {
            if (lan == 2)
                return text == english;
            const bool arabicScript = std::any_of(text.begin(), text.end(), [](QChar c) {
                return c.script() == QChar::Script_Arabic;
            });
            return text != english && arabicScript;
        };

        // The box is never shown; its standard buttons have their texts as soon as it is built.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        const QString cancel = box.button(QMessageBox::Cancel)->text();
        QVERIFY2(inLanguage(cancel, QStringLiteral("Cancel")), qPrintable(cancel));
        QCOMPARE(box.layoutDirection(), direction);

        QString fileNameLabel;
        Qt::LayoutDirection dialogDirection = Qt::LayoutDirectionAuto;
        // The dialog can be inspected only while it is open, so a timer looks for it every 10 ms
        // and closes it once found.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The dialog is not up yet; the next tick looks again.
            if (!dialog)
                return;
            dialogDirection = dialog->layoutDirection();
            // Qt's own dialog gives this label its object name. If the label is not found the text
            // stays empty and the check below fails.
            if (const auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel")))
                fileNameLabel = label->text();
            dialog->reject();
        });
        poll.start(10);
        FileDialogs dialogs;
        // The optional tells a dialog that has not answered yet from a cancelled one, which
        // answers with an empty path.
        std::optional<QString> chosen;
        QVERIFY(dialogs.getOpenFileName(window->Frame_SendFile1, QStringLiteral("c"), {},
                                        [&](const QString& path) { chosen = path; }));
        // Runs the event loop, which the dialog and the polling timer both need, until the answer
        // has come.
        QTRY_VERIFY(chosen.has_value());
        QCOMPARE(*chosen, QString());
        QCOMPARE(dialogDirection, direction);
        QVERIFY2(inLanguage(fileNameLabel, QStringLiteral("File &name:")),
                 qPrintable(fileNameLabel));
    }

    // In a right-to-left dialog a Latin name and a path read as they are
    // written, and the question before replacing a file names it so too.
    void saveDialogReadsNamesInTheirOwnDirection() {
        ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=3\n");
        auto window = started(folder);
        QTemporaryDir target;
        // The leading dash and the dots have no direction of their own, so this name is visibly
        // torn apart if it is laid out right to left.
        const QString existing = target.filePath("-rf.tar.gz");
        // The file has to exist, or the dialog would accept the name without asking.
        QVERIFY(QFile(existing).open(QIODevice::WriteOnly));

        Qt::LayoutDirection nameDirection = Qt::LayoutDirectionAuto;
        Qt::LayoutDirection pathDirection = Qt::LayoutDirectionAuto;
        QStringList questions;
        // Together with the number of questions this makes the timer accept each appearance of the
        // dialog once. At 0 and 0 it accepts, and later ticks wait at 1 and 0. The first question
        // is answered No, so at 1 and 1 it accepts again, and the second question, answered Yes,
        // ends it at 2 and 2.
        int dialogsSeen = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Added before the answer is chosen, so the size is 1 for the first question.
                questions << box->text();
                // No the first time: the dialog comes back; yes the second.
                box->button(questions.size() == 1 ? QMessageBox::No : QMessageBox::Yes)->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal);
                       dialog && dialog->isVisible() && dialogsSeen == questions.size()) {
                ++dialogsSeen;
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    nameDirection = edit->layoutDirection();
                if (auto* lookIn = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo")))
                    pathDirection = lookIn->layoutDirection();
                // QFileDialog::accept() is protected while QDialog::accept() is public. The cast
                // only makes the call possible: the function is virtual, so the file dialog's own
                // version runs, with its check for an existing file.
                static_cast<QDialog*>(dialog)->accept(); // through its own checks
            }
        });
        poll.start(10);
        FileDialogs dialogs;
        std::optional<QString> chosen;
        QVERIFY(dialogs.getSaveFileName(window->Frame_ReceiveFile1, QStringLiteral("c"),
                                        target.path(), QStringLiteral("-rf.tar.gz"),
                                        [&](const QString& path) { chosen = path; }));
        // Two rounds of dialog and question take longer than the default wait may allow.
        QTRY_VERIFY_WITH_TIMEOUT(chosen.has_value(), 20000);
        poll.stop();
        // Compared as files and not as text, so another spelling of the same path does not matter.
        QCOMPARE(QFileInfo(*chosen), QFileInfo(existing));
        QCOMPARE(dialogsSeen, 2);
        QCOMPARE(nameDirection, Qt::LeftToRight);
        QCOMPARE(pathDirection, Qt::LeftToRight);
        QCOMPARE(questions.size(), 2);
        // The marks around the name are the Unicode first strong isolate and its end. They let the
        // name take its own direction inside the Arabic sentence.
        const QString isolated = QStringLiteral("\u2068-rf.tar.gz\u2069");
        QVERIFY2(questions[0].contains(isolated), qPrintable(questions[0]));
        // Qt's own words in Arabic around it.
        QVERIFY2(questions[0].contains(QStringLiteral("موجود")), qPrintable(questions[0]));
    }

    // Without Qt's translation the dialogs keep Qt's English words, take the
    // language's direction all the same, and the window starts.
    void missingQtTranslationLeavesEnglish() {
        QTemporaryDir empty;
        // A folder without translation files gives false, and the direction has to change even
        // then.
        QVERIFY(!useQtLanguage(1, {empty.path()}));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
        QCOMPARE(box.layoutDirection(), Qt::RightToLeft);
        // Loading from the usual folders succeeds, so the failure above came from the empty
        // folder. This also leaves a working translation behind.
        QVERIFY(useQtLanguage(1, qtTranslationFolders()));
        const QMessageBox translated(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                                     QMessageBox::Cancel);
        QVERIFY(translated.button(QMessageBox::Cancel)->text() != QStringLiteral("Cancel"));
    }

    // A highlight has two sources, the mouse and the chosen entry. Moving away removes the first
    // kind only.
    void hoverHighlightsAndTheChosenEntryStays() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        window->show();
        auto& e = window->menuEntries;
        // Entry 3 becomes the chosen one, whose highlight has to survive the movements that
        // follow.
        QTest::mouseClick(e[3].caption, Qt::LeftButton);
        QCOMPARE(window->menu_click, 3);

        moveOver(e[4].caption);
        QVERIFY(shown(e[4].highlight));
        QCOMPARE(colourOf(e[4].caption), QColor(Qt::white));
        QVERIFY(shown(e[3].highlight));

        // Image1 lies outside the menu entries, so moving over it ends the hover on entry 4.
        moveOver(window->Image1);
        QVERIFY(!shown(e[4].highlight));
        QCOMPARE(colourOf(e[4].caption), kSilver);
        QVERIFY(shown(e[3].highlight));
        QCOMPARE(colourOf(e[3].caption), QColor(Qt::white));
        for (int number : {1, 2, 5, 6, 7, 8, 9, 10})
            QVERIFY(!shown(e[static_cast<std::size_t>(number)].highlight));

        // The normal icon shows the highlight only; the highlight icon over it
        // also turns the caption white.
        moveOver(e[7].icon);
        QVERIFY(shown(e[7].highlight));
        QCOMPARE(colourOf(e[7].caption), kSilver);
        // The highlight icon lies over the normal one once it is shown, so a real mouse would meet
        // it next.
        moveOver(e[7].highlight);
        QCOMPARE(colourOf(e[7].caption), QColor(Qt::white));
        // The dashboard's highlight icon leaves its caption's colour.
        moveOver(window->Image1);
        moveOver(e[1].highlight);
        QVERIFY(shown(e[1].highlight));
        QCOMPARE(colourOf(e[1].caption), kSilver);
    }

    // Each page is opened both by its caption and by its icon, so the two ways cannot drift apart.
    void menuEntriesSwitchPages_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("byCaption");
        QTest::addColumn<QString>("page");
        for (bool byCaption : {true, false}) {
            const char* how = byCaption ? "caption" : "icon";
            QTest::addRow("home by %s", how) << 2 << byCaption << "Frame_Home1";
            QTest::addRow("upload by %s", how) << 3 << byCaption << "Frame_SendFile1";
            QTest::addRow("automatic sending by %s", how) << 4 << byCaption << "Frame_Sync1";
            QTest::addRow("download by %s", how) << 5 << byCaption << "Frame_ReceiveFile1";
        }
    }
    void menuEntriesSwitchPages() {
        QFETCH(int, number);
        QFETCH(bool, byCaption);
        QFETCH(QString, page);
        ProgramDir folder(kConnected);
        auto window = started(folder);
        // A page left open on purpose: choosing an entry has to hide it, not only show the new
        // one.
        window->Frame_Login1->show();
        const auto& entry = window->menuEntries[static_cast<std::size_t>(number)];
        // The click goes to the highlight icon, which covers the normal one under a real mouse.
        // The cast gives both branches of the choice the same type.
        QTest::mouseClick(byCaption ? static_cast<QWidget*>(entry.caption) : entry.highlight,
                          Qt::LeftButton);
        QCOMPARE(window->menu_click, number);
        QVERIFY(shown(entry.highlight));
        QCOMPARE(colourOf(entry.caption), QColor(Qt::white));
        const QList<QWidget*> pages{window->Frame_Home1, window->Frame_Login1,
                                    window->Frame_ReceiveFile1, window->Frame_SendFile1,
                                    window->Frame_Sync1};
        // Checks all five pages, so a second page left visible fails as well as a missing one.
        for (QWidget* each : pages)
            QCOMPARE(shown(each), each->objectName() == page);
        // The window takes dropped files only while the upload page is the one chosen.
        QCOMPARE(window->acceptDrops(), number == 3);
    }

    // These two entries become the chosen one without a page of their own, so the upload page
    // stays in view. They differ in the drops: the report leaves them on and the settings turn
    // them off.
    void reportAndSettingsLeaveThePage_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("dropsAfter");
        QTest::newRow("report") << 6 << true;
        QTest::newRow("settings") << 8 << false;
    }
    void reportAndSettingsLeaveThePage() {
        QFETCH(int, number);
        QFETCH(bool, dropsAfter);
        ProgramDir folder(kConnected);
        auto window = started(folder);
        window->chooseMenuEntry(3);
        QVERIFY(window->acceptDrops());
        window->chooseMenuEntry(number);
        QVERIFY(shown(window->Frame_SendFile1));
        QCOMPARE(window->menu_click, number);
        QVERIFY(shown(window->menuEntries[static_cast<std::size_t>(number)].highlight));
        QCOMPARE(window->acceptDrops(), dropsAfter);
        QVERIFY(m_launches.urls.isEmpty());
    }

    void dashboardEntryCollapsesAndExpands() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        // Any text will do; toggling the menu has to clear it.
        window->Frame_ReceiveFile1->Edit2->setText(QStringLiteral("Ombrix:docs/"));
        QTest::mouseClick(window->menuEntries[1].caption, Qt::LeftButton);
        QCOMPARE(folder.setting("8", "menu"), QStringLiteral("1"));
        QCOMPARE(window->Panel1->width(), 62);
        QCOMPARE(window->Frame_SendFile1->width(), 874);
        QVERIFY(window->Frame_ReceiveFile1->Edit2->text().isEmpty());
        for (int number = 1; number <= 10; ++number)
            QVERIFY(!shown(window->menuEntries[static_cast<std::size_t>(number)].caption));
        // The first entry toggles the menu and is not a choice of page, so neither the chosen
        // entry nor the page in view changes.
        QCOMPARE(window->menu_click, 0);
        QVERIFY(shown(window->Frame_Home1));

        // The captions are hidden now, so the way back is through the icon.
        QTest::mouseClick(window->menuEntries[1].highlight, Qt::LeftButton);
        QCOMPARE(folder.setting("8", "menu"), QStringLiteral("0"));
        QCOMPARE(window->Panel1->width(), 200);
        QCOMPARE(window->Frame_Sync1->width(), 736);
        // The same position that languageLayout_data() gives for entry 5 in Persian, so expanding
        // restores the original layout.
        QCOMPARE(window->menuEntries[5].caption->x(), 66);
        QVERIFY(shown(window->menuEntries[5].caption));
        QCOMPARE(colourOf(window->menuEntries[1].caption), QColor(Qt::white));
    }

    // Number 0 stands for the deletion text in the header, which is not a menu entry. An absent
    // link and an empty one both have to open nothing, not the bare site.
    void webLinks_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("opened");
        QTest::newRow("help") << 7 << "help" << QByteArray("help=fa/help\n") << "fa/help";
        QTest::newRow("help absent") << 7 << "help" << QByteArray() << QString();
        QTest::newRow("help empty") << 7 << "help" << QByteArray("help=\n") << QString();
        QTest::newRow("purchase") << 9 << "buy" << QByteArray("buy=shop?p=1\n") << "shop?p=1";
        QTest::newRow("terms") << 10 << "rules" << QByteArray("rules=terms\n") << "terms";
        QTest::newRow("terms absent") << 10 << "rules" << QByteArray() << QString();
        QTest::newRow("deletion text") << 0 << "del" << QByteArray("del=deletion\n") << "deletion";
        QTest::newRow("deletion text absent") << 0 << "del" << QByteArray() << QString();
    }
    void webLinks() {
        QFETCH(int, number);
        QFETCH(QByteArray, line);
        QFETCH(QString, opened);
        ProgramDir folder(kConnected + "[12]\n" + line);
        auto window = started(folder);
        // Opens the upload page first, so that the test can see the drops being turned off and the
        // page staying where it is.
        window->chooseMenuEntry(3);
        if (number == 0) {
            QTest::mouseClick(window->Label9, Qt::LeftButton);
            // The header text opens its link without touching the chosen entry.
            QCOMPARE(window->menu_click, 3);
        } else {
            QTest::mouseClick(window->menuEntries[static_cast<std::size_t>(number)].caption,
                              Qt::LeftButton);
            QCOMPARE(window->menu_click, number);
            QVERIFY(!window->acceptDrops());
            QVERIFY(shown(window->Frame_SendFile1));
        }
        if (opened.isEmpty())
            QVERIFY(m_launches.urls.isEmpty());
        else
            QCOMPARE(m_launches.urls, QList<QUrl>{QUrl(kSite + opened)});
    }

    void versionCaptionOpensTheSite() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        QTest::mouseClick(window->Label12, Qt::LeftButton);
        QCOMPARE(m_launches.urls, QList<QUrl>{QUrl(kSite)});
    }

    void trayAndHiding() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        window->N3->trigger();
        QVERIFY(!window->isVisible());
        // 513 brings the window back; 512 below must change nothing and 516 opens the menu.
        window->TrayMessage(513);
        QVERIFY(window->isVisible());

        // The window manager's close and Alt+F4 hide the window; it lives on.
        QVERIFY(!window->close());
        QVERIFY(!window->isVisible());
        window->TrayMessage(512);
        QVERIFY(!window->isVisible());
        window->N1->trigger();
        QVERIFY(window->isVisible());
        // Key events should find an active window, which it need not be after having been hidden.
        window->activateWindow();
        QTest::keyClick(window.get(), Qt::Key_F4, Qt::AltModifier);
        QVERIFY(!window->isVisible());
        window->N1->trigger();

        window->TrayMessage(516);
        QVERIFY(window->PM_Hide_Soft->isVisible());
        // An open menu would make the next visibility check pass by itself, so each one is closed
        // first.
        window->PM_Hide_Soft->close();

        QContextMenuEvent onWindow(QContextMenuEvent::Mouse, QPoint(300, 300), QPoint(300, 300));
        // The picture does not handle the event, so Qt passes it up through the parents until the
        // window opens its menu.
        QApplication::sendEvent(window->Frame_Home1->Image3, &onWindow);
        QVERIFY(window->PM_Hide_Soft->isVisible());
        window->PM_Hide_Soft->close();
        QContextMenuEvent onLanguage(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        // The language icon answers the event itself, so it must not reach the window and open the
        // second menu.
        QApplication::sendEvent(window->Image25, &onLanguage);
        QVERIFY(window->PM_Lan->isVisible());
        QVERIFY(!window->PM_Hide_Soft->isVisible());
        window->PM_Lan->close();
    }

    void closeItemEndsTheProgram() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        window->show();
        // Queued to run inside exec(): a request to quit made before the loop starts would have no
        // effect.
        QTimer::singleShot(0, window->N2, &QAction::trigger);
        // Bounds the wait should the loop not end.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
        // The time limit above leaves with 7, so 0 proves that the menu item ended the loop.
        QCOMPARE(QCoreApplication::exec(), 0);
        // Ending the loop does not remove the tray icon; this call does, and it leaves the pointer
        // null.
        window->FormDestroy();
        QVERIFY(!window->TrayIconData);
    }

    // The automatic sending's watched folder away at start-up: the tray says so
    // (the window may stay hidden all session), in its tooltip until the folder
    // is back, when the next change-detection pass takes the notice away.
    void theTrayTellsAnUnreachableWatchedFolder() {
        QTemporaryDir place;
        // Only a path: the folder is not created until later, which is what makes it unreachable
        // at start-up.
        const QString watched = place.filePath("drive");
        ProgramDir folder(kConnected +
                          QStringLiteral("[2]\nsync=1\n[7]\ndir=%1\n").arg(watched).toUtf8());
        folder.write(QStringLiteral("log/sync"), {});
        auto window = started(folder);
        QVERIFY(window->TrayIconData);
        const QString away = language(1, ombrix::Msg::FolderUnreachable);
        // The notice is added on a line of its own after the usual tooltip.
        QVERIFY2(window->TrayIconData->toolTip().endsWith(u'\n' + away),
                 qPrintable(window->TrayIconData->toolTip()));
        // The pass is called directly instead of waiting 15 seconds for its timer.
        window->Frame_Sync1->Timer_modifyTimer(); // still away: still said
        QVERIFY(window->TrayIconData->toolTip().endsWith(away));

        QVERIFY(QDir().mkpath(watched));
        window->Frame_Sync1->Timer_modifyTimer();
        QVERIFY(!window->TrayIconData->toolTip().contains(away));
        // The notice must also appear for a folder that was there earlier in the session, not only
        // for one missing at start-up.
        QVERIFY(QDir().rmdir(watched)); // away again during the session
        window->Frame_Sync1->Timer_modifyTimer();
        QVERIFY(window->TrayIconData->toolTip().endsWith(away));
    }

    // A desktop without a tray: the icon is made all the same, and closing the
    // window ends the program, since nothing could bring a hidden window back.
    void withoutATrayClosingEnds_data() {
        QTest::addColumn<bool>("altF4");
        QTest::newRow("window manager's close") << false;
        QTest::newRow("Alt+F4") << true;
    }
    void withoutATrayClosingEnds() {
        QFETCH(bool, altF4);
        ProgramDir folder(kConnected);
        auto window = started(folder);
        QVERIFY(window->TrayIconData);
        // Changed after start-up, so the window has to ask again at the moment of closing instead
        // of keeping an earlier answer.
        window->trayAvailable = [] { return false; };
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Runs once exec() below has started, since ending the program works only from within the
        // loop.
        QTimer::singleShot(0, window.get(), [&] {
            if (altF4)
                window->N3->trigger();
            else
                window->close();
        });
        // Bounds the wait should the loop not end.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
        // 0 means that closing ended the loop; the time limit would give 7.
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    // The title is the file name up to its first dot, with the first letter in upper case and the
    // rest in lower case: "OMBRIX.S3.exe" gives "Ombrix".
    void applicationTitle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("program") << "/opt/ombrix/Ombrix_S3"
                                 << "Ombrix_s3";
        QTest::newRow("first dot ends it") << "/x/OMBRIX.S3.exe"
                                           << "Ombrix";
        // 200 letters are cut to 127, one capital and 126 small ones.
        QTest::newRow("long name") << "/x/" + QString(200, u'A') << "A" + QString(126, u'a');
    }
    void applicationTitle() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ombrix::applicationTitle(path), title);
    }

    void pictureRotation() {
        // The pictures are numbered from 1 in [13], with paths relative to the program folder.
        ProgramDir folder(kConnected + "[13]\n1=/pic/1.png\n2=/pic/2.png\n");
        // QImage::save() does not create folders, so this one has to exist before the pictures are
        // written.
        QDir(folder.path()).mkdir(QStringLiteral("pic"));
        // The two sizes differ so that the width alone tells which picture is on screen; the
        // contents do not matter.
        QImage(11, 11, QImage::Format_RGB32).save(folder.path() + QStringLiteral("/pic/1.png"));
        QImage(22, 22, QImage::Format_RGB32).save(folder.path() + QStringLiteral("/pic/2.png"));
        auto window = started(folder);
        TFrame_Home& home = *window->Frame_Home1;
        const auto showsPicture = [&](int side) {
            return shown(home.Image1) && !shown(home.Image3) && !shown(home.Image4) &&
                   home.Image1->pixmap().width() == side;
        };
        const auto showsBuiltIn = [&] {
            return !shown(home.Image1) && shown(home.Image3) && shown(home.Image4);
        };
        // numbers is the position in the rotation. Two stored pictures give 1, 2, then 3 for the
        // built-in one, then 1 again.
        QCOMPARE(window->numbers, 1);
        QVERIFY(showsPicture(11));
        QCOMPARE(home.shownPicture(), folder.path() + QStringLiteral("/pic/1.png"));
        window->Timer_photoTimer();
        QVERIFY(showsPicture(22));
        window->Timer_photoTimer();
        QCOMPARE(window->numbers, 3);
        // No picture is stored under 3, so the built-in one takes its turn before the round starts
        // over.
        QVERIFY(showsBuiltIn());
        window->Timer_photoTimer();
        QCOMPARE(window->numbers, 1);
        QVERIFY(showsPicture(11));

        // Over a downloaded picture the link area opens nothing.
        QWidget* atLink = home.childAt(600, 525);
        QCOMPARE(atLink, home.Image1);
        QTest::mouseClick(atLink, Qt::LeftButton);
        QVERIFY(m_launches.urls.isEmpty());
    }

    void builtInPictureAndItsLink() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        TFrame_Home& home = *window->Frame_Home1;
        // Without stored pictures the position starts at 0, and a tick moves it to 1 while the
        // built-in picture stays.
        QCOMPARE(window->numbers, 0);
        QVERIFY(shown(home.Image3) && shown(home.Image4) && !shown(home.Image1));
        QVERIFY(!home.Image3->pixmap().isNull());
        QCOMPARE(home.Image4->geometry(), QRect(520, 514, 185, 25));
        window->Timer_photoTimer();
        QCOMPARE(window->numbers, 1);
        QVERIFY(shown(home.Image3));
        // The same point that belongs to the downloaded picture in pictureRotation() belongs to
        // the link here.
        QCOMPARE(home.childAt(600, 525), home.Image4);
        QTest::mouseClick(home.Image4, Qt::LeftButton);
        QCOMPARE(m_launches.urls, QList<QUrl>{QUrl(kSite)});
    }

    // A stored picture that does not load is reported, leaves the page blank,
    // and start-up goes on: timers, status pictures and the tray all follow.
    void unreadablePictureIsReportedAndStartUpGoesOn() {
        ProgramDir folder(kConnected + "[13]\n1=/pic/1.png\n");
        QDir(folder.path()).mkdir(QStringLiteral("pic"));
        // A web page saved under a picture's name: the file exists and is not empty, but cannot be
        // read as an image.
        folder.write(QStringLiteral("pic/1.png"), "<html>Service unavailable</html>");
        auto window = makeWindow(folder);
        // The start succeeds although an error is reported, unlike in
        // anErrorEndsStartUpAndTheWindowStillOpens(), because the picture step handles its own
        // failure.
        QVERIFY(start(*window));
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(m_errors[0].contains(folder.path() + QStringLiteral("/pic/1.png")));
        TFrame_Home& home = *window->Frame_Home1;
        // Neither picture nor link is shown; the built-in one does not step in for a file that
        // fails to load.
        QVERIFY(!shown(home.Image1) && !shown(home.Image3) && !shown(home.Image4));
        QVERIFY(window->Timer_photo->isActive());
        QVERIFY(window->Timer_download_PhotoLink->isActive());
        QCOMPARE(window->statusIcons.address_image05,
                 folder.path() + QStringLiteral("/icon/icon_folder.bmp"));
        QVERIFY(window->TrayIconData);
    }

    void connectivityIndicator() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        // Start-up ran with the answer 0. The new answer is not seen until the timer function asks
        // for it, so the offline sign is still there.
        m_online = 1;
        QVERIFY(shown(window->Image28));
        window->Timer_Connect_internetTimer();
        QVERIFY(shown(window->Image27));
        QVERIFY(!shown(window->Image28));
        QCOMPARE(window->Image27->toolTip(), language(1, ombrix::Msg(33)));
        m_online = 0;
        window->Timer_Connect_internetTimer();
        QVERIFY(shown(window->Image28));
        QVERIFY(!shown(window->Image27));
        QCOMPARE(window->Image28->toolTip(), language(1, ombrix::Msg(29)));
        // A failing system answer counts as no connection.
        m_online = 1;
        QVERIFY(window->IsConnectedToInternet());
        // Makes the replaced check throw. The error has to be caught inside and turned into false,
        // or the exception would leave this test.
        m_online = 2;
        QVERIFY(!window->IsConnectedToInternet());
    }

    // The pages lie on top of each other in the same place, so the order in which they are stacked
    // decides which one is seen when two are shown.
    void pagesAreStackedInOrder() {
        ProgramDir folder(kConnected);
        auto window = started(folder);
        window->Frame_Sync1->show();
        QVERIFY(shown(window->Frame_Home1));
        // childAt() gives the topmost child at the point that is not hidden. That may be a control
        // deep inside a page, hence the check for an ancestor.
        QWidget* top = window->Panel2->childAt(300, 400);
        QVERIFY(top && window->Frame_Sync1->isAncestorOf(top));
        // With the upper page hidden, the same point has to reach the home page again.
        window->Hide_Frame();
        window->show_photo();
        top = window->Panel2->childAt(300, 400);
        QVERIFY(top && window->Frame_Home1->isAncestorOf(top));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
