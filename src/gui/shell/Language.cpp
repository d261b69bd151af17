// The language of the main window: every caption, hint and placeholder from the
// message catalog, and the layout that follows from the language.
#include "gui/shell/Main.h"

#include "gui/sync/Sync.h"
#include "gui/receivefile/ReceiveFile.h"
#include "core/base/catalog.h"
#include "gui/login/Login.h"
#include "gui/sendfile/SendFile.h"

using namespace ombrix;

// The day arrives as text and is compared as text, without a conversion: "-1" gives the word for
// unknown and no unit, while "7" gives the caption, " : ", "7 " and the word for day.
QString ombrix::automaticDeletionText(int ln, const QString& day) {
    const QString title = language(ln, Msg::AutomaticDeletion) + QStringLiteral(" : ");
    if (day == QStringLiteral("-1"))
        return title + language(ln, Msg::Unknown);
    if (day == QStringLiteral("0"))
        return title + QStringLiteral("0 ") + language(ln, Msg::Day);
    return title + day + u' ' + language(ln, Msg::Day);
}

namespace {

// Changes a copy of the control's present font, so its family and weight stay as they were.
void setPointSize(QWidget* control, int points) {
    QFont font = control->font();
    font.setPointSize(points);
    control->setFont(font);
}

} // namespace

// Takes the language from the settings at each call, so a new choice has to be stored there first,
// as Persian1Click does. The connection page is placed before its edits are moved, because they
// line up with a picture that placeConnectionPage centres.
void TFMain::show_language() {
    ln = ini->language();
    const auto m = [this](int number) { return language(ln, number); };

    setWindowTitle(m(31));
    Image26->setToolTip(m(1));
    Image29->setToolTip(m(2));
    Image25->setToolTip(m(9));
    Image27->setToolTip(m(33));
    Image28->setToolTip(m(29));
    // Message numbers by menu entry. Entries count from 1, so the 0 in front is only a filler that
    // the loop skips: entry 1 gets message 32 and entry 3 gets message 34.
    const std::array<int, 11> captions{0, 32, 30, 34, 20, 21, 44, 27, 45, 47, 46};
    for (int number = 1; number <= 10; ++number)
        menuEntries[static_cast<std::size_t>(number)].caption->setText(
            m(captions[static_cast<std::size_t>(number)]));

    TFrame_Login& login = *Frame_Login1;
    login.Edit1->setText(m(54));
    login.Edit2->setText(m(55));
    login.Edit3->setText(m(56));
    login.Label4->setText(m(2));
    login.Label5->setText(m(5));
    login.Label1->setText(m(59));

    Frame_ReceiveFile1->Label2->setText(m(63));
    Frame_ReceiveFile1->Image1->setToolTip(m(19));
    for (TPage* page : pages())
        page->show_language();

    placeConnectionPage();

    Label9->setText(
        automaticDeletionText(ln, ini->expiryDays()));
    Label9->move(464, Label9->y());

    // A language number outside this range has its texts set by now, but the menu's side and the
    // edits' places stay as they were.
    if (ln < Persian || ln > Arabic)
        return;
    m_menuOnLeft = ln == English;
    // With Image3 at x = 100, the edits start at 115 in English and at 117 otherwise.
    const int editLeft = login.Image3->x() + (ln == English ? 15 : 17);
    for (QLineEdit* edit : {login.Edit1, login.Edit2, login.Edit3})
        edit->move(editLeft, edit->y());
    placeMenuAndPages();
    placeMenuParts();
}

void TFMain::placeConnectionPage() {
    TFrame_Login& login = *Frame_Login1;
    for (QWidget* caption :
         {static_cast<QWidget*>(login.Label4), static_cast<QWidget*>(login.Label5),
          static_cast<QWidget*>(login.Label1)})
        setPointSize(caption, 14);
    for (QWidget* box : {static_cast<QWidget*>(login.Edit1), static_cast<QWidget*>(login.Edit2),
                         static_cast<QWidget*>(login.Edit3), static_cast<QWidget*>(login.Panel4)})
        setPointSize(box, 12);
    const auto onButton = [](QWidget* caption, const QWidget* button) {
        caption->setGeometry(button->x(), caption->y(), button->width(), caption->height());
    };
    onButton(login.Label4, login.Image1);
    onButton(login.Label5, login.Image2);
    onButton(login.Label1, login.Image7);
    // Image3 is centred first because the two pictures below copy its new left edge. A panel of
    // 500 and a picture of 300 give x = 100.
    login.Image3->move((login.Panel2->width() - login.Image3->width()) / 2, login.Image3->y());
    login.Image4->move(login.Image3->x(), login.Image4->y());
    login.Image5->move(login.Image3->x(), login.Image5->y());
}

void TFMain::Persian1Click() {
    ini->setLanguage(Persian);
    show_language();
}

void TFMain::Image25Click() {
    PM_Lan->popup(QCursor::pos());
}
