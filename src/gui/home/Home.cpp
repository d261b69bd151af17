#include "gui/home/Home.h"

#include "core/base/catalog.h"
#include "gui/kit/controls.h"

using namespace ombrix;

namespace {

// Where the built-in picture's ground leaves room for its words (its own
// 736 x 568, from the page's top-left corner).
constexpr QRect kTitle(0, 250, 736, 56);
constexpr QRect kTagline(20, 306, 696, 36);
constexpr int kChipLeft = 118;
constexpr int kChipStep = 178;
constexpr QRect kChipCaption(0, 418, 150, 26);
constexpr QRect kLinkCaption(528, 514, 169, 25);

TLabel* newWord(QWidget* picture, const char* name, QRect place, int pixels, bool bold,
                const QColor& color) {
    TLabel* word = newLabel(picture, name, place);
    word->setAlignment(Qt::AlignCenter);
    word->setTextColor(color);
    QFont font = word->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    word->setFont(font);
    // The words lie on the picture; a click goes to what is under them.
    word->setAttribute(Qt::WA_TransparentForMouseEvents);
    return word;
}

} // namespace

QPixmap homeGround(Qt::LayoutDirection direction, qreal pixelRatio) {
    const QString name =
        direction == Qt::LeftToRight ? QStringLiteral("home_ltr") : QStringLiteral("home");
    if (pixelRatio > 1) {
        QPixmap sharp = windowPicture(name + QStringLiteral("@2x"));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2);
            return sharp;
        }
    }
    return windowPicture(name);
}

TFrame_Home::TFrame_Home(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_Home1") {
    Image3 = newImage(this, "Image3", rect());
    // Beyond the picture's own 736 pixels the page goes on in its ground colour.
    Image3->setAutoFillBackground(true);
    Image3->setStyleSheet(QStringLiteral("#Image3 { background-color: #0d2c54; }"));
    // The words lie on the ground and go with it.
    const QColor white(Qt::white);
    Label1 = newWord(Image3, "Label1", kTitle, 30, true, white);
    Label2 = newWord(Image3, "Label2", kTagline, 17, false, QColor(0xc9, 0xd8, 0xee));
    Label3 = newWord(Image3, "Label3", kChipCaption, 14, true, white);
    Label4 = newWord(Image3, "Label4", kChipCaption, 14, true, white);
    Label5 = newWord(Image3, "Label5", kChipCaption, 14, true, white);
    Label6 = newWord(Image3, "Label6", kLinkCaption, 13, true, white);
    Image4 = newImage(this, "Image4", QRect(520, 514, 185, 25), {}, false, true);
    Image1 = newImage(this, "Image1", rect());
    Image1->setAutoFillBackground(true);
    Image1->setStyleSheet(QStringLiteral("#Image1 { background-color: white; }"));
    connect(Image4, &TLabel::clicked, this, &TFrame_Home::Image4Click);
    setGround();
}

void TFrame_Home::show_language() {
    const auto m = [this](Msg message) { return m_context.text(message); };
    const Qt::LayoutDirection direction =
        m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft;
    Label1->setText(m(Msg::WindowTitle));
    Label2->setText(m(Msg::HomeTagline));
    Label3->setText(m(Msg::UploadFiles));
    Label4->setText(m(Msg::AutomaticSending));
    Label5->setText(m(Msg::DownloadFile));
    Label6->setText(m(Msg::HomeSiteLink));
    // The features in reading order, each under its glyph on the ground.
    const QList<TLabel*> features{Label3, Label4, Label5};
    for (int k = 0; k < 3; ++k) {
        const int chip = direction == Qt::LeftToRight ? k : 2 - k;
        features[k]->move(kChipLeft + chip * kChipStep, kChipCaption.y());
    }
    for (TLabel* word : {Label1, Label2, Label3, Label4, Label5, Label6}) {
        word->setLayoutDirection(direction);
        fitCaption(word);
    }
    setGround();
}

void TFrame_Home::setGround() {
    const Qt::LayoutDirection direction =
        m_context.ln() == English ? Qt::LeftToRight : Qt::RightToLeft;
    Image3->setPicture(homeGround(direction, devicePixelRatioF()));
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
