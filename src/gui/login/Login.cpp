#include "gui/login/Login.h"

#include "core/base/catalog.h"
#include "core/base/textfile.h"
#include "core/storage/account.h"
#include "core/storage/accountconnect.h"
#include "core/storage/connection.h"
#include "gui/kit/controls.h"
#include "gui/kit/filedialogs.h"

#include <QEvent>
#include <QScopeGuard>

using namespace ombrix;

TFrame_Login::TFrame_Login(PageContext& context, QWidget* parent)
    : TPage(context, parent, "Frame_Login1"),
      m_connect(new AccountConnect(context.programFolder(), context.buildValues().storageDomain,
                                   context.launcher(), this)) {
    m_connect->commandShown = [&context](const CommandLine& line) { context.noteCommand(line); };
    QObject::connect(m_connect, &AccountConnect::connected, this, &TFrame_Login::becomeConnected);
    QObject::connect(m_connect, &AccountConnect::notConnected, this, [this](Msg message) {
        if (message != Msg{})
            status(message);
        connectEnded();
    });

    Panel1 = newStatusLine(this, 55);
    Panel2 = newPanel(this, "Panel2", QRect(0, 55, 736, 513));
    Image3 = newImage(Panel2, "Image3", QRect(202, 70, 332, 46), QStringLiteral("field"));
    Image4 = newImage(Panel2, "Image4", QRect(202, 136, 332, 46), QStringLiteral("field"));
    Image5 = newImage(Panel2, "Image5", QRect(202, 202, 332, 46), QStringLiteral("field"));
    Edit1 = newEdit(Panel2, "Edit1", QRect(219, 78, 305, 30));
    Edit2 = newEdit(Panel2, "Edit2", QRect(219, 144, 305, 30));
    Edit3 = newEdit(Panel2, "Edit3", QRect(219, 210, 305, 30));
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->setFrame(false);
        edit->setStyleSheet(QStringLiteral("background: transparent;"));
        edit->installEventFilter(this);
    }
    // The password is masked; its placeholder is shown as plain text.
    QObject::connect(Edit3, &QLineEdit::textChanged, this, [this](const QString& text) {
        Edit3->setEchoMode(text == placeholderOf(Edit3) ? QLineEdit::Normal : QLineEdit::Password);
    });
    Edit3->setEchoMode(QLineEdit::Password);
    Image2 =
        newImage(Panel2, "Image2", QRect(213, 290, 150, 42), QStringLiteral("button"), false, true);
    Label5 = newCaptionOn(Image2, "Label5");
    Image7 =
        newImage(Panel2, "Image7", QRect(373, 290, 150, 42), QStringLiteral("button"), false, true);
    Label1 = newCaptionOn(Image7, "Label1");
    Panel4 = newTextPanel(Panel2, "Panel4", QRect(0, 0, 736, 50));
    Panel4->setText(QStringLiteral("درحال بررسی جهت ارتباط، لطفا صبر نمائید ..."));
    Panel4->hide();

    Panel3 = newPanel(this, "Panel3", QRect(0, 55, 736, 513));
    Image1 =
        newImage(Panel3, "Image1", QRect(293, 150, 150, 42), QStringLiteral("button"), false, true);
    Label4 = newCaptionOn(Image1, "Label4");
    Panel3->hide();

    // A caption forwards its click to its button, so one connection serves both.
    QObject::connect(Image2, &TLabel::clicked, this, [this] {
        license = 0;
        Logins();
    });
    QObject::connect(Image7, &TLabel::clicked, this, [this] {
        license = 1;
        Logins();
    });
    QObject::connect(Image1, &TLabel::clicked, this, &TFrame_Login::Image1Click);
}

// The panels are resized first, because the centring below works from their new widths. In a panel
// 736 wide, Image1 lands at (736 - 150) / 2 = 293 and Image3 at (736 - 332) / 2 = 202, their
// design places. The edits are not moved here; placeEdits does that.
void TFrame_Login::layoutForWidth() {
    fitPanels();
    Image1->move((Panel3->width() - Image1->width()) / 2, Image1->y());
    Label4->move(Image1->x(), Label4->y());
    placeButtonPair();
    Image3->move((Panel2->width() - Image3->width()) / 2, Image3->y());
    Image4->move(Image3->x(), Image4->y());
    Image5->move(Image3->x(), Image5->y());
}

// The pair, 10 pixels apart, centred in Panel2, reads in the language's
// direction: the account file button first, the confirm button after it.
void TFrame_Login::placeButtonPair() {
    const bool leftToRight = m_context.ln() == English;
    TImage* leftButton = leftToRight ? Image7 : Image2;
    TImage* rightButton = leftToRight ? Image2 : Image7;
    // With buttons 150 wide in a panel of 736, the left one goes to (736 - 300 - 10) / 2 = 213 and
    // the right one to 213 + 150 + 10 = 373.
    leftButton->move((Panel2->width() - 2 * leftButton->width() - 10) / 2, leftButton->y());
    rightButton->move(leftButton->x() + leftButton->width() + 10, rightButton->y());
    Label5->move(Image2->x(), Label5->y());
    Label1->move(Image7->x(), Label1->y());
}

void TFrame_Login::show_language() {
    const auto m = [this](Msg message) { return m_context.text(message); };
    // Replaces whatever the edits hold, typed text included. Setting Edit3 also runs its
    // textChanged handler, which picks the echo mode for the new text.
    Edit1->setText(m(Msg::SitePlaceholder));
    Edit2->setText(m(Msg::UserPlaceholder));
    Edit3->setText(m(Msg::PasswordPlaceholder));
    Label4->setText(m(Msg::Disconnect));
    Label5->setText(m(Msg::Ok));
    Label1->setText(m(Msg::AccountFile));

    for (QWidget* caption : {static_cast<QWidget*>(Label4), static_cast<QWidget*>(Label5),
                             static_cast<QWidget*>(Label1)})
        setPointSize(caption, 14);
    for (QWidget* box : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2),
                         static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Panel4)})
        setPointSize(box, 12);
    // Takes over the button's left edge and width but keeps the caption's own top and height.
    const auto onButton = [](QWidget* caption, const QWidget* button) {
        caption->setGeometry(button->x(), caption->y(), button->width(), caption->height());
    };
    placeButtonPair();
    onButton(Label4, Image1);
    onButton(Label5, Image2);
    onButton(Label1, Image7);
    // Comes after the texts, the font size and the widths are final, since fitCaption measures all
    // three.
    for (QLabel* caption : {Label4, Label5, Label1})
        fitCaption(caption);
    Image3->move((Panel2->width() - Image3->width()) / 2, Image3->y());
    Image4->move(Image3->x(), Image4->y());
    Image5->move(Image3->x(), Image5->y());
    if (m_context.ln() >= Persian && m_context.ln() <= Arabic)
        placeEdits();
}

void TFrame_Login::placeEdits() {
    // With Image3 at 202, the edits start at 217 in English and at 219, their design place,
    // otherwise.
    const int editLeft = Image3->x() + (m_context.ln() == English ? 15 : 17);
    for (QLineEdit* edit : {Edit1, Edit2, Edit3})
        edit->move(editLeft, edit->y());
}

// Shows the page with the inputs or the disconnect button; without `iconShown` both panels keep
// the visibility they had. placeEdits must follow layoutForWidth, which may have moved the field
// pictures the edits are aligned to.
void TFrame_Login::open(bool inputs, bool iconShown) {
    Panel1->clear();
    if (iconShown) {
        Panel2->setVisible(inputs);
        Panel3->setVisible(!inputs);
    }
    show();
    layoutForWidth();
    placeEdits();
}

void TFrame_Login::fitPanels() {
    Panel1->resize(width(), Panel1->height());
    // Both panels take the height left under the status line: at a page height of 568, a line of
    // 55 leaves 513.
    for (QWidget* panel : {static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Panel3)})
        panel->resize(width(), height() - Panel1->height());
    Panel4->resize(width(), Panel4->height());
}

bool TFrame_Login::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Edit1)
            Edit1Click();
        else if (watched == Edit2)
            Edit2Click();
        else if (watched == Edit3)
            Edit3Click();
    }
    // The base answers false, so the edit still gets the press and can place its cursor.
    return QFrame::eventFilter(watched, event);
}

QString TFrame_Login::placeholderOf(const QLineEdit* edit) const {
    const int number = edit == Edit1 ? 54 : edit == Edit2 ? 55 : 56;
    return m_context.text(static_cast<Msg>(number));
}

// An untouched placeholder counts as missing, so it is not taken for an address, a user or a
// password.
bool TFrame_Login::missing(const QLineEdit* edit) const {
    return edit->text().isEmpty() || edit->text() == placeholderOf(edit);
}

// Clears a placeholder on the first click and puts placeholders back into the other empty edits.
// If Edit1 shows its placeholder and Edit2 was left empty, a click on Edit1 empties it and refills
// Edit2. An edit that was already empty when clicked gets its own placeholder back.
void TFrame_Login::placeholderClick(QLineEdit* clicked) {
    const bool wasPlaceholder = clicked->text() == placeholderOf(clicked);
    if (wasPlaceholder)
        clicked->clear();
    for (QLineEdit* edit : {Edit1, Edit2, Edit3})
        if ((!wasPlaceholder || edit != clicked) && edit->text().isEmpty())
            edit->setText(placeholderOf(edit));
}

void TFrame_Login::Edit1Click() {
    placeholderClick(Edit1);
}
void TFrame_Login::Edit2Click() {
    placeholderClick(Edit2);
}
void TFrame_Login::Edit3Click() {
    placeholderClick(Edit3);
}

void TFrame_Login::setInputsEnabled(bool enabled) {
    for (QWidget* control :
         {static_cast<QWidget*>(Image2), static_cast<QWidget*>(Label5),
          static_cast<QWidget*>(Image7), static_cast<QWidget*>(Label1),
          static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit3)})
        control->setEnabled(enabled);
}

void TFrame_Login::status(Msg message) {
    // The one-argument status hides the base's two-argument one, hence the qualified call.
    TPage::status(Panel1, message);
}

void TFrame_Login::fillFromAccountFile(const QString& file) {
    if (file.isEmpty())
        return;
    const QStringList lines = ReadFile(file);
    const AccountFile account = readAccountFile(lines);
    if (account.server)
        Edit1->setText(*account.server);
    if (account.username)
        Edit2->setText(*account.username);
    if (account.password)
        Edit3->setText(*account.password);
}

void TFrame_Login::Logins() {
    if (m_connect->busy() || m_choosingAccount)
        return;
    setInputsEnabled(false);
    // Whatever happens before the client starts, even an error on its way to
    // the message box, the inputs come back and the waiting note goes.
    auto restore = qScopeGuard([this] { connectEnded(); });
    if (license == 1) {
        // The rest comes with the dialog's answer; the inputs stay disabled till then.
        m_choosingAccount = true;
        if (!m_context.fileDialogs().getOpenFileName(
                this, QString(), OpenDialog1Filter(), [this](const QString& file) {
                    m_choosingAccount = false;
                    auto restore = qScopeGuard([this] { connectEnded(); });
                    fillFromAccountFile(file);
                    if (connectWithInputs())
                        restore.dismiss();
                })) {
            m_choosingAccount = false;
            return;
        }
        restore.dismiss();
        return;
    }
    if (connectWithInputs())
        restore.dismiss();
}

bool TFrame_Login::connectWithInputs() {
    if (const Msg message = missingInputMessage(missing(Edit1), missing(Edit2), missing(Edit3));
        message != Msg{}) {
        status(message);
        return false;
    }
    Panel1->clear();
    Panel4->show();
    m_context.setBucket(bucketName(Edit2->text()));
    m_connect->start(Edit1->text(), Edit2->text(), Edit3->text());
    // The rest comes with the client's ends.
    return true;
}

void TFrame_Login::connectEnded() {
    Panel4->hide();
    setInputsEnabled(true);
}

void TFrame_Login::becomeConnected(const QString& expiryDays) {
    const auto restore = qScopeGuard([this] { connectEnded(); });
    m_context.setExpiryDays(expiryDays);
    m_context.setDone(true);
    emit accountConnected();
    status(Msg::Connected);
    Panel2->hide();
    Panel3->show();
}

void TFrame_Login::Image1Click() {
    m_context.setDone(false);
    m_context.setBucket(QStringLiteral("0"));
    m_context.setExpiryDays(QStringLiteral("-1"));
    emit accountDisconnected();
    disconnectAccount(m_context.launcher(), m_context.programFolder());
    emit leftForHome();
    hide();
}

void TFrame_Login::Label4Click() {
    Image1Click();
}

QString TFrame_Login::OpenDialog1Filter() const {
    return m_context.text(Msg::LicenseFiles) + QStringLiteral(" (*.txt)");
}
