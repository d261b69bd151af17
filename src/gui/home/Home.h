#pragma once

#include "gui/shell/Picture.h"

#include <QFrame>

class TFMain;

// The home page: the built-in picture with its link to the provider's web site,
// or in turn the pictures the provider's web service supplied.
class TFrame_Home : public QFrame {
    Q_OBJECT
public:
    TFrame_Home(TFMain& main, QWidget* parent);

    void Image4Click();

    ombrix::TImage* Image3; // the built-in picture
    ombrix::TImage* Image4; // click area over the built-in picture's link
    ombrix::TImage* Image1; // the downloaded picture on show

    // The pictures cover the page whatever its width.
    void fitPictures();

private:
    TFMain& m_main;
};
