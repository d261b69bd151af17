#pragma once

#include "core/storage/accountconnect.h"
#include "gui/kit/page.h"
#include "gui/kit/picture.h"

#include <QFrame>
#include <QLineEdit>

// The connection page: the account's server, user name and password, and the
// buttons that connect and disconnect.
class TFrame_Login : public ombrix::TPage {
    Q_OBJECT
public:
    TFrame_Login(ombrix::PageContext& context, QWidget* parent);

    // Captions and placeholders, and the captions' places on their buttons.
    void show_language() override;
    // Places the buttons and fields for the page's present width.
    void layoutForWidth() override;
    // Shows the page from the top bar: the inputs (`inputs`) or the disconnect
    // button, when the icon that opened it was showing.
    void open(bool inputs, bool iconShown);

    // Connects with the typed values (license 0) or the account file's (1).
    void Logins();
    void Image1Click(); // disconnect
    void Label4Click();
    // Placeholder handling on a click into the field.
    void Edit1Click();
    void Edit2Click();
    void Edit3Click();

    // The account file's filter in OpenDialog1, named in the language.
    QString OpenDialog1Filter() const;

    int license = 0;
    // A connect is under way: its account file is being chosen, or its client runs.
    bool connecting() const { return m_choosingAccount || m_connect->busy(); }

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

signals:
    // The account was connected ([1] done is "1") or disconnected ("0").
    void accountConnected();
    void accountDisconnected();
    // After a disconnect the page closes and the home page is shown.
    void leftForHome();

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
    void status(ombrix::Msg message);
    // The fields filled from the account file `file` (none: the dialog was cancelled).
    void fillFromAccountFile(const QString& file);
    // The connect with the fields as they are: false when one is missing (said)
    // and nothing started; else the rest comes with the client's ends.
    bool connectWithInputs();
    // A connect has ended: the waiting note goes, the inputs come back.
    void connectEnded();
    void becomeConnected(const QString& expiryDays);
    // The fields start beside their frames, a little further in the right-to-left languages.
    void placeEdits();
    // The confirm and account file buttons with their captions.
    void placeButtonPair();

    ombrix::AccountConnect* m_connect;
    bool m_choosingAccount = false; // the account file's dialog is open
};
