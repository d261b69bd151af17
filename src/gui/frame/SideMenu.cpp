// The side menu of the main window: its ten entries, their highlight on hover,
// the page switches, the web links and the collapse and expand of the menu.
#include "gui/frame/Main.h"

#include "core/base/catalog.h"
#include "gui/home/Home.h"
#include "gui/kit/controls.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"

using namespace ombrix;

namespace {

// shows and placeMenuParts read the menu's state back from Panel1's width, so the panel has to be
// resized to exactly one of these two values.
constexpr int kExpanded = 200;
constexpr int kCollapsed = 62;
const QColor kSilver(0xC0, 0xC0, 0xC0);

struct EntryDesign {
    const char* icon;
    const char* highlight;
    const char* caption;
    int iconTop;
    int highlightTop;
    int captionTop;
};

// Entries 1 to 10: dashboard, home, upload, automatic sending, download, report,
// help, settings, purchase, terms.
constexpr std::array<EntryDesign, 10> kEntries{{
    {"Image4", "Image30", "Label3", 16, 16, 24},
    {"Image5", "Image15", "Label11", 67, 67, 77},
    {"Image6", "Image16", "Label5", 135, 137, 146},
    {"Image7", "Image17", "Label6", 187, 187, 197},
    {"Image8", "Image18", "Label7", 239, 239, 248},
    {"Image9", "Image19", "Label10", 291, 291, 301},
    {"Image10", "Image20", "Label8", 359, 359, 369},
    {"Image11", "Image21", "Label4", 411, 411, 421},
    {"Image12", "Image22", "Label2", 463, 463, 473},
    {"Image13", "Image23", "Label1", 515, 515, 524},
}};

// Left edges of the captions at full width, entries 1 to 10, for Persian,
// English and Arabic.
constexpr std::array<std::array<int, 10>, 3> kCaptionLefts{{
    {92, 108, 76, 51, 66, 98, 100, 86, 68, 48},
    {60, 60, 60, 60, 60, 60, 60, 60, 60, 60},
    {69, 108, 76, 51, 66, 104, 100, 92, 59, 48},
}};

} // namespace

void TFMain::buildSideMenu() {
    Panel1 = placed(new QWidget(Panel2), "Panel1", 736, 80, kExpanded, 568);
    Image1 = newImage(Panel1, "Image1", Panel1->rect(), QStringLiteral("menu_background"), true);
    QObject::connect(Image1, &TLabel::mouseMoved, this, &TFMain::hide_button_image);
    Image2 = newImage(Panel1, "Image2", QRect(9, 120, 182, 11), QStringLiteral("separator"), true);
    Image3 = newImage(Panel1, "Image3", QRect(9, 343, 182, 11), QStringLiteral("separator"), true);

    for (int number = 1; number <= 10; ++number) {
        // kEntries counts from 0 and menuEntries from 1, so number 1 reads kEntries[0] and fills
        // menuEntries[1].
        const EntryDesign& design = kEntries[static_cast<std::size_t>(number - 1)];
        const QString picture = QStringLiteral("menu_%1").arg(number);
        MenuEntry& entry = menuEntries[static_cast<std::size_t>(number)];
        entry.icon = newImage(Panel1, design.icon, QRect(143, design.iconTop, 38, 38), picture);
        // Made after the icon, the highlight lies above it and takes the mouse once shown. That is
        // why the click below is connected to the highlight, while the icon only reacts to
        // movement.
        entry.highlight =
            newImage(Panel1, design.highlight, QRect(143, design.highlightTop, 38, 38),
                     picture + QStringLiteral("_on"), false, true);
        entry.highlight->hide();
        entry.caption =
            newLabel(Panel1, design.caption, QRect(60, design.captionTop, 80, 21), true);
        entry.caption->setTextColor(number == 3 ? kSilver : QColor(Qt::white));

        QObject::connect(entry.icon, &TLabel::mouseMoved, this, [this, number] {
            hide_button_image();
            menuEntries[static_cast<std::size_t>(number)].highlight->show();
        });
        const auto hover = [this, number](bool captionWhite) {
            hide_button_image();
            const MenuEntry& hovered = menuEntries[static_cast<std::size_t>(number)];
            hovered.highlight->show();
            if (captionWhite)
                hovered.caption->setTextColor(Qt::white);
        };
        // The dashboard entry's highlight icon leaves its caption's colour alone.
        QObject::connect(entry.highlight, &TLabel::mouseMoved, this,
                         [hover, number] { hover(number != 1); });
        QObject::connect(entry.caption, &TLabel::mouseMoved, this, [hover] { hover(true); });
        QObject::connect(entry.highlight, &TLabel::clicked, this,
                         [this, number] { chooseMenuEntry(number, false); });
        QObject::connect(entry.caption, &TLabel::clicked, this,
                         [this, number] { chooseMenuEntry(number, true); });
    }
}

// Puts the entries back to a plain icon and a silver caption, sparing the chosen one. While
// menu_click is outside 1 to 10, no entry is spared.
void TFMain::hide_button_image() {
    for (int number = 1; number <= 10; ++number) {
        if (number == menu_click)
            continue;
        const MenuEntry& entry = menuEntries[static_cast<std::size_t>(number)];
        entry.highlight->hide();
        entry.caption->setTextColor(kSilver);
    }
}

void TFMain::Hide_Frame() {
    // Drops go off together with the pages. Entry 3 turns them on again after this call; in the
    // other order the upload page would refuse files.
    setAcceptDrops(false);
    for (TPage* page : pages())
        page->hide();
}

void TFMain::highlightEntry(int number) {
    const MenuEntry& entry = menuEntries[static_cast<std::size_t>(number)];
    entry.highlight->show();
    entry.caption->setTextColor(Qt::white);
}

// Carries out a click on an entry. Entry 1 returns early because it only folds or unfolds the
// menu, so menu_click stays with the entry chosen before and hide_button_image keeps that one lit.
// The others end in the shared highlight and menu_click steps; a number outside 1 to 10 does
// nothing.
void TFMain::chooseMenuEntry(int number, bool byCaption) {
    switch (number) {
    case 1:
        shows();
        show_language();
        if (byCaption)
            menuEntries[1].highlight->show();
        menuEntries[1].caption->setTextColor(Qt::white);
        return;
    case 2:
        Hide_Frame();
        Frame_Home1->show();
        break;
    case 3:
        Hide_Frame();
        Frame_SendFile1->show();
        setAcceptDrops(true);
        break;
    case 4:
        Hide_Frame();
        Frame_Sync1->show();
        break;
    case 5:
        Recive_file_open();
        Frame_ReceiveFile1->sizeGrid();
        break;
    case 6:
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        setAcceptDrops(false);
        break;
    default:
        return;
    }
    highlightEntry(number);
    // From here on hide_button_image spares this entry and no longer the former one, whose
    // highlight goes the next time that method runs.
    menu_click = number;
    if (number == 7)
        openWebLink(QStringLiteral("help"));
    else if (number == 9)
        openWebLink(QStringLiteral("buy"));
    else if (number == 10)
        openWebLink(QStringLiteral("rules"));
}

// Links the provider's web service has not supplied yet open nothing.
void TFMain::openWebLink(const QString& key) {
    const QString page = ini->webPage(key);
    if (page.isEmpty() || page == QStringLiteral("null"))
        return;
    m_launcher->openUrl(QUrl(site + page));
}

void TFMain::Label9Click() {
    openWebLink(QStringLiteral("del"));
}

void TFMain::Label12Click() {
    m_launcher->openUrl(QUrl(site));
}

void TFMain::shows() {
    // Read before the resize, this is the state being left, so true means the menu is about to
    // collapse: 200 becomes 62, the setting is stored as collapsed and the captions are hidden.
    // Any other width leads to 200.
    const bool expanded = Panel1->width() == kExpanded;
    ini->setMenuCollapsed(expanded);
    Panel1->resize(expanded ? kCollapsed : kExpanded, Panel1->height());
    placeMenuAndPages();
    layOutPages();
    for (int number = 1; number <= 10; ++number)
        menuEntries[static_cast<std::size_t>(number)].caption->setVisible(!expanded);
}

void TFMain::placeMenuAndPages() {
    const int menuWidth = Panel1->width();
    // In a window 936 wide with the menu on the right, the full menu starts at 936 - 200 = 736 and
    // the pages get x 0 and width 736; collapsed, the menu starts at 874 and the pages are 874
    // wide. With the menu on the left, the pages start where it ends.
    Panel1->move(m_menuOnLeft ? 0 : width() - menuWidth, Panel1->y());
    Image1->resize(Panel1->size());
    // 80 and 568 repeat the top and height given to Panel1 in buildSideMenu and must change
    // together with them.
    const QRect pageArea(m_menuOnLeft ? menuWidth : 0, 80, width() - menuWidth, 568);
    for (TPage* page : pages())
        page->setGeometry(pageArea);
}

void TFMain::layOutPages() {
    for (TPage* page : pages())
        page->layoutForWidth();
}

void TFMain::placeMenuParts() {
    const int menuWidth = Panel1->width();
    if (menuWidth != kCollapsed && menuWidth != kExpanded)
        return;
    const bool narrow = menuWidth == kCollapsed;
    // The separators stay centred in both states: 8 + 46 + 8 = 62 and 9 + 182 + 9 = 200.
    for (ombrix::TImage* separator : {Image2, Image3})
        separator->setGeometry(narrow ? 8 : 9, separator->y(), narrow ? 46 : 182,
                               separator->height());
    // 12 centres a 38 pixel icon in the collapsed width, (62 - 38) / 2. English keeps it at full
    // width too, so the icon ends at 50 and the caption follows from 60; in the other languages
    // the icon stands at 143.
    const int iconLeft = narrow || ln == English ? 12 : 143;
    for (int number = 1; number <= 10; ++number) {
        const MenuEntry& entry = menuEntries[static_cast<std::size_t>(number)];
        entry.icon->move(iconLeft, entry.icon->y());
        entry.highlight->move(iconLeft, entry.highlight->y());
        if (!narrow) {
            entry.caption->adjustSize();
            // ln has to be 1 to 3, the row order of the table. With ln 1, entry 4 reads
            // kCaptionLefts[0][3] and moves to 51.
            entry.caption->move(kCaptionLefts[static_cast<std::size_t>(ln - 1)]
                                             [static_cast<std::size_t>(number - 1)],
                                entry.caption->y());
        }
    }
}
