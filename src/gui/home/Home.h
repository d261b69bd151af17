#pragma once

#include "gui/kit/page.h"
#include "gui/kit/picture.h"

#include <QFrame>

// The home page: the built-in picture with its link to the provider's web site,
// or in turn the pictures the provider's web service supplied.
class TFrame_Home : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_Home(ombrix::PageContext& context, QWidget* parent);

    void Image4Click();
    // Shows the page with a downloaded picture, or with the built-in one and its link.
    void showPicture(const QString& file);
    void showBuiltInPicture();
    // The downloaded picture last shown.
    const QString& shownPicture() const { return m_shown; }

    ombrix::TImage* Image3; // the built-in picture: its ground, without words
    ombrix::TImage* Image4; // click area over the built-in picture's link
    ombrix::TImage* Image1; // the downloaded picture on show

    // The built-in picture's words, in the window's language: its title, its
    // line below, the three features in reading order (upload, automatic
    // sending, download) and the link's caption.
    ombrix::TLabel* Label1;
    ombrix::TLabel* Label2;
    ombrix::TLabel* Label3;
    ombrix::TLabel* Label4;
    ombrix::TLabel* Label5;
    ombrix::TLabel* Label6;

    // The built-in picture's words from the catalog, its ground for the
    // language's reading direction.
    void show_language() override;
    // The pictures cover the page whatever its width.
    void layoutForWidth() override;

private:
    void setGround();

    QString m_shown;
};

// The built-in picture's ground for a reading direction ("home" right to left,
// "home_ltr" left to right), drawn at twice its size where the screen's pixels
// are doubled.
QPixmap homeGround(Qt::LayoutDirection direction, qreal pixelRatio);
