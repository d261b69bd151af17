#pragma once

#include "shell/Picture.h"

#include <QFrame>
#include <QLineEdit>

class TFMain;

// The connection page: the account's server, user name and password, and the
// buttons that connect and disconnect.
class TFrame_Login : public QFrame {
    Q_OBJECT
public:
    TFrame_Login(TFMain& main, QWidget* parent);

    // Places the buttons and fields for the page's present width.
    void layoutForWidth();

    QLabel* Panel1; // status line
    QFrame* Panel2; // the inputs
    QFrame* Panel3; // disconnect, in the same place as Panel2
    QLabel* Panel4; // waiting note over the inputs
    ombrix::TImage* Image3;
    ombrix::TImage* Image4;
    ombrix::TImage* Image5;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    ombrix::TImage* Image2; // connect with the typed values
    ombrix::TLabel* Label5;
    ombrix::TImage* Image7; // connect with the account file
    ombrix::TLabel* Label1;
    ombrix::TImage* Image1; // disconnect
    ombrix::TLabel* Label4;

private:
    // Panels that span the page follow its width.
    void fitPanels();

    TFMain& m_main;
};
