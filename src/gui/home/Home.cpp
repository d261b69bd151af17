/*
 * Switches one page between two faces: a built-in picture with a click area that opens the site,
 * and a picture loaded from a file. Image1 is made last and so lies over Image3 and Image4, which
 * is why showBuiltInPicture has to hide it. Both pictures follow the page's size, while Image4
 * keeps its fixed place.
 */
#include "gui/home/Home.h"

#include "gui/kit/controls.h"

using namespace ombrix;

TFrame_Home::TFrame_Home(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_Home1") {
    Image3 = newImage(this, "Image3", rect(), QStringLiteral("home"));
    // Beyond the picture's own 736 pixels the page goes on in its ground colour.
    Image3->setAutoFillBackground(true);
    Image3->setStyleSheet(QStringLiteral("background-color: #0d2c54;"));
    Image4 = newImage(this, "Image4", QRect(520, 514, 185, 25), {}, false, true);
    Image1 = newImage(this, "Image1", rect());
    Image1->setAutoFillBackground(true);
    Image1->setStyleSheet(QStringLiteral("background-color: white;"));
    connect(Image4, &TLabel::clicked, this, &TFrame_Home::Image4Click);
}

void TFrame_Home::Image4Click() {
    m_context.launcher().openUrl(QUrl(m_context.buildValues().site));
}

void TFrame_Home::layoutForWidth() {
    Image3->resize(size());
    Image1->resize(size());
}

void TFrame_Home::showPicture(const QString& file) {
    // A picture that does not load leaves the page blank.
    Image1->hide();
    Image3->hide();
    Image4->hide();
    Image1->loadPicture(file);
    // showBuiltInPicture leaves this value alone, so shownPicture still names the file afterwards.
    m_shown = file;
    Image1->update();
    Image1->show();
    show();
}

void TFrame_Home::showBuiltInPicture() {
    Image1->hide();
    Image3->show();
    Image4->show();
    show();
}
