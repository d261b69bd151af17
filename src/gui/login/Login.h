#pragma once

#include "gui/shell/Page.h"
#include "gui/shell/Picture.h"

#include <QFrame>
#include <QLineEdit>

class TFMain;

// The connection page: the account's server, user name and password, and the
// buttons that connect and disconnect.
class TFrame_Login : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_Login(TFMain& main, QWidget* parent);

    // Places the buttons and fields for the page's present width.
    void layoutForWidth() override;

    // Connects with the typed values (license 0) or the account file's (1).
    void Logins();
    void Image1Click(); // disconnect
    void Label4Click();
    // Placeholder handling on a click into the field.
    void Edit1Click();
    void Edit2Click();
    void Edit3Click();

    // The account file's filter in OpenDialog1.
    static inline const QString OpenDialog1Filter = QStringLiteral("license (*.txt)");

    int license = 0;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Panels that span the page follow its width.
    void fitPanels();
    void placeholderClick(QLineEdit* clicked);
    // The catalog's placeholder of a field (messages 54, 55, 56).
    QString placeholderOf(const QLineEdit* edit) const;
    bool missing(const QLineEdit* edit) const;
    void setInputsEnabled(bool enabled);
    void status(int message);
    void fillFromAccountFile();
    // Steps 7 to 11 of a connect, after valid input.
    void connectAccount();
    void becomeConnected();

    TFMain& m_main;
};
