// The main window's side of the connection page: the top bar's two icons open it.
#include "gui/frame/Main.h"

#include "gui/login/Login.h"

using namespace ombrix;

void TFMain::openConnectionPage(ombrix::TImage* icon, bool inputs) {
    Hide_Frame();
    Image26->hide();
    Image29->hide();
    connect = ini->doneOrZero();
    Image26->setVisible(connect == 0);
    Image29->setVisible(connect == 1);
    // The icon is asked after the two setVisible calls, so the second argument says whether the
    // clicked icon matches the stored state: Image26 gives true with connect 0 and false with
    // connect 1. Another value hides both icons, so either click gives false.
    Frame_Login1->open(inputs, !icon->isHidden());
}

void TFMain::Image26Click() {
    openConnectionPage(Image26, true);
    Frame_Login1->Edit1->setFocus();
}

void TFMain::Image29Click() {
    openConnectionPage(Image29, false);
}

void TFMain::accountConnected() {
    connect = 1;
    show_Online_filename();
    show_language();
    Image26->hide();
    Image29->show();
}

void TFMain::accountDisconnected() {
    Label9->setText(automaticDeletionText(ln, QStringLiteral("-1")));
    connect = 0;
    show_language();
    Image29->hide();
    Image26->show();
}
