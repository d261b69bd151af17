// The language of the main window: every caption, hint and placeholder from the
// message catalog, and the layout that follows from the language.
#include "gui/frame/Main.h"

#include "core/base/catalog.h"
#include "gui/kit/application.h"
#include "gui/kit/controls.h"
#include "gui/kit/page.h"
#include "gui/kit/qtlanguage.h"

#include <algorithm>

using namespace ombrix;

QString ombrix::automaticDeletionText(int ln, const QString& day) {
    const QString title = language(ln, Msg::AutomaticDeletion) + QStringLiteral(" : ");
    if (day == QStringLiteral("-1"))
        return title + language(ln, Msg::Unknown);
    // The bucket deletes nothing by itself ("0 Day" would read as at once);
    // the catalog has no word for none.
    if (day == QStringLiteral("0"))
        return title + QChar(0x2013);
    return title + day + u' ' + language(ln, Msg::Day);
}

void TFMain::show_language() {
    // An error while the language is read is told as it stands.
    OmbrixApplication::setErrorLanguage(0);
    ln = ini->language();
    OmbrixApplication::setErrorLanguage(ln);
    // Qt's own dialogs speak the language too; without its translation they stay in English.
    useQtLanguage(ln);
    const auto m = [this](Msg message) { return ombrix::language(ln, message); };

    setWindowTitle(m(Msg::WindowTitle));
    Image26->setToolTip(m(Msg::Connect));
    Image29->setToolTip(m(Msg::Disconnect));
    Image25->setToolTip(m(Msg::ChooseLanguage));
    Image27->setToolTip(m(Msg::InternetUp));
    Image28->setToolTip(m(Msg::NoInternet));
    const std::array<Msg, 11> captions{Msg{},
                                       Msg::Dashboard,
                                       Msg::Home,
                                       Msg::UploadFiles,
                                       Msg::AutomaticSending,
                                       Msg::DownloadFile,
                                       Msg::Report,
                                       Msg::Help,
                                       Msg::Settings,
                                       Msg::BuyExtend,
                                       Msg::Terms};
    for (int number = 1; number <= 10; ++number)
        menuEntries[static_cast<std::size_t>(number)].caption->setText(
            m(captions[static_cast<std::size_t>(number)]));

    for (TPage* page : pages())
        page->show_language();

    Label9->setText(automaticDeletionText(ln, ini->expiryDays()));
    placeDeletionText();

    if (ln < Persian || ln > Arabic)
        return;
    m_menuOnLeft = ln == English;
    placeMenuAndPages();
    placeMenuParts();
}

// The automatic-deletion text is right-justified at left 464, 282 pixels wide.
// A language whose text is longer keeps the right edge and takes the room it
// needs to its left, as far as the name mark that the top bar's picture
// carries; only beyond that is its font made smaller.
void TFMain::placeDeletionText() {
    constexpr int kLeft = 464;
    constexpr int kWidth = 282;
    constexpr int kRightEdge = kLeft + kWidth;
    constexpr int kNameMarkEnd = 350;
    // A pixel at each end for the bold glyphs that reach past their advance.
    const int needed = Label9->fontMetrics().horizontalAdvance(Label9->text()) + 2;
    const int width = std::clamp(needed, kWidth, kRightEdge - kNameMarkEnd);
    Label9->setGeometry(kRightEdge - width, Label9->y(), width, Label9->height());
    fitCaption(Label9);
}

void TFMain::Persian1Click() {
    ini->setLanguage(Persian);
    show_language();
}

void TFMain::Image25Click() {
    PM_Lan->popup(QCursor::pos());
}
