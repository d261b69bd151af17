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

    ombrix::TImage* Image3; // the built-in picture
    ombrix::TImage* Image4; // click area over the built-in picture's link
    ombrix::TImage* Image1; // the downloaded picture on show

    // The pictures cover the page whatever its width.
    void layoutForWidth() override;

private:
    QString m_shown;
};
