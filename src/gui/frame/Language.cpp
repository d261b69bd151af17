// The language of the main window: every caption, hint and placeholder from the
// message catalog, and the layout that follows from the language.
#include "gui/frame/Main.h"

#include "core/base/catalog.h"
#include "gui/kit/page.h"

using namespace ombrix;

QString ombrix::automaticDeletionText(int ln, const QString& day) {
    const QString title = language(ln, Msg::AutomaticDeletion) + QStringLiteral(" : ");
    if (day == QStringLiteral("-1"))
        return title + language(ln, Msg::Unknown);
    if (day == QStringLiteral("0"))
        return title + QStringLiteral("0 ") + language(ln, Msg::Day);
    return title + day + u' ' + language(ln, Msg::Day);
}

void TFMain::show_language() {
    ln = ini->language();
    const auto m = [this](Msg message) { return ombrix::language(ln, message); };

    setWindowTitle(m(Msg::WindowTitle));
    Image26->setToolTip(m(Msg::Connect));
    Image29->setToolTip(m(Msg::Disconnect));
    Image25->setToolTip(m(Msg::ChooseLanguage));
    Image27->setToolTip(m(Msg::InternetUp));
    Image28->setToolTip(m(Msg::NoInternet));
    const std::array<Msg, 11> captions{
        Msg{},         Msg::Dashboard, Msg::Home,      Msg::UploadFiles, Msg::AutomaticSending,
        Msg::DownloadFile, Msg::Report, Msg::Help,     Msg::Settings,    Msg::BuyExtend,
        Msg::Terms};
    for (int number = 1; number <= 10; ++number)
        menuEntries[static_cast<std::size_t>(number)].caption->setText(
            m(captions[static_cast<std::size_t>(number)]));

    for (TPage* page : pages())
        page->show_language();

    Label9->setText(
        automaticDeletionText(ln, ini->expiryDays()));
    Label9->move(464, Label9->y());

    if (ln < Persian || ln > Arabic)
        return;
    m_menuOnLeft = ln == English;
    placeMenuAndPages();
    placeMenuParts();
}

void TFMain::Persian1Click() {
    ini->setLanguage(Persian);
    show_language();
}

void TFMain::Image25Click() {
    PM_Lan->popup(QCursor::pos());
}
