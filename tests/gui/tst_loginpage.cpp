// The connection page without a storage server: placeholders, the masked
// password, missing input, the client's failure markers, opening the page and
// disconnecting.
#include "core/base/catalog.h"
#include "core/storage/account.h"
#include "core/storage/commands.h"
#include "core/storage/connection.h"
#include "gui/home/Home.h"
#include "gui/login/Login.h"
#include "windowfixture.h"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {
// mc=1 keeps start-up from running the bootstrap, and done=0 with buc=0 is the disconnected state
// the tests expect to find unchanged after a refused attempt. lan=1 has to agree with m() below,
// which fetches the Persian texts the page is compared with.
const QByteArray kDisconnected = "[1]\nmc=1\ndone=0\n[3]\nlan=1\n[5]\nbuc=0\n[6]\nday=-1\n";
QString m(int number) {
    return language(Persian, Msg(number));
}
} // namespace

class TestLoginPage : public QObject {
    Q_OBJECT

    WindowSeams m_seams;

    // The recorded launches and dialogs live in m_seams, a member, so they outlive the window that
    // each test holds in a local variable.
    std::unique_ptr<TFMain> window(const ProgramDir& folder) {
        return m_seams.start(folder, kNoServer);
    }

private slots:
    void initTestCase() { useTemporaryHome(); }

    // Qt Test calls this before each data row too, so counts such as dialogs.opened == 1 start
    // from zero every time.
    void init() { m_seams.reset(); }

    // clicked counts the fields from 1: server, user, password. The two lists give the texts of
    // all three in that order, before and after the click.
    void placeholders_data() {
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        const QString s = m(54), u = m(55), p = m(56);
        QTest::newRow("placeholder cleared") << 1 << QStringList{s, u, p} << QStringList{"", u, p};
        // The click on field 2 empties it because it holds its own placeholder, while the empty
        // fields 1 and 3 get theirs back.
        QTest::newRow("others get theirs back")
            << 2 << QStringList{"", u, ""} << QStringList{s, "", p};
        // The clicked field holds typed text, which the click must not clear; only the empty user
        // field changes.
        QTest::newRow("typed text kept, empty ones refilled")
            << 3 << QStringList{"host", "", "secret"} << QStringList{"host", u, "secret"};
        // An empty field that is clicked gets its placeholder back, the reverse of the first row,
        // where the click removes it.
        QTest::newRow("empty clicked field refilled")
            << 1 << QStringList{"", "ali", p} << QStringList{s, "ali", p};
    }
    void placeholders() {
        QFETCH(int, clicked);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        ProgramDir folder(kDisconnected);
        auto w = window(folder);
        TFrame_Login& page = *w->Frame_Login1;
        const QList<QLineEdit*> edits{page.Edit1, page.Edit2, page.Edit3};
        for (int k = 0; k < 3; ++k)
            edits[k]->setText(before[k]);
        // The row counts from 1 and the list from 0.
        QTest::mouseClick(edits[clicked - 1], Qt::LeftButton);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(edits[k]->text(), after[k]);
    }

    void passwordMaskedButNotItsPlaceholder() {
        ProgramDir folder(kDisconnected);
        auto w = window(folder);
        QLineEdit* password = w->Frame_Login1->Edit3;
        QCOMPARE(password->text(), m(56));
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        // This click takes the placeholder out first; without it the typed keys would join the
        // placeholder text.
        QTest::mouseClick(password, Qt::LeftButton);
        QTest::keyClicks(password, "s3cret");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Six typed characters must show as six equal ones. The mask character is read from the
        // field itself, as the widget style chooses it.
        QCOMPARE(password->displayText(), QString(6, password->displayText().at(0)));
        QVERIFY(!password->displayText().contains("s3cret"));
    }

    // The fields are judged in the order server, user, password, and the first missing one picks
    // the message: 12, 10 or 58. A field that still holds its placeholder counts as missing just
    // like an empty one.
    void missingInputNamesTheFirstField_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<int>("message");
        const QString s = m(54), u = m(55), p = m(56);
        QTest::newRow("all placeholders") << QStringList{s, u, p} << 12;
        QTest::newRow("server empty") << QStringList{"", "ali", "secret12"} << 12;
        QTest::newRow("user placeholder") << QStringList{"demo", u, "secret12"} << 10;
        QTest::newRow("user and password missing") << QStringList{"demo", "", ""} << 10;
        QTest::newRow("password placeholder") << QStringList{"demo", "ali", p} << 58;
        QTest::newRow("password empty") << QStringList{"demo", "ali", ""} << 58;
    }
    void missingInputNamesTheFirstField() {
        QFETCH(QStringList, fields);
        QFETCH(int, message);
        ProgramDir folder(kDisconnected);
        auto w = window(folder);
        TFrame_Login& page = *w->Frame_Login1;
        page.Edit1->setText(fields[0]);
        page.Edit2->setText(fields[1]);
        page.Edit3->setText(fields[2]);
        QTest::mouseClick(page.Label5, Qt::LeftButton);
        QCOMPARE(page.Panel1->text(), m(message));
        // A connect through Label1 sets license to 1, as accountFileDialog() shows; one through
        // Label5 leaves it at 0.
        QCOMPARE(page.license, 0);
        // Nothing ran and nothing was stored.
        QVERIFY(!QFile::exists(folder.argsLog()));
        QCOMPARE(folder.setting("5", "buc"), QStringLiteral("0"));
        QVERIFY(page.Panel4->isHidden());
        // A connect in progress disables its inputs, so a refused one has to leave them usable for
        // the next try.
        for (QWidget* control :
             {static_cast<QWidget*>(page.Image2), static_cast<QWidget*>(page.Label5),
              static_cast<QWidget*>(page.Image7), static_cast<QWidget*>(page.Label1),
              static_cast<QWidget*>(page.Edit1), static_cast<QWidget*>(page.Edit2),
              static_cast<QWidget*>(page.Edit3)})
            QVERIFY(control->isEnabled());
    }

    // Each row leaves the server empty, so the connect stops at message 12 once the dialog is
    // answered and no client is started. What differs is which of the typed texts the file
    // replaces.
    void accountFileDialog_data() {
        QTest::addColumn<QByteArray>("file"); // empty: the dialog is cancelled
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<int>("message");
        QTest::newRow("cancelled: fields as they are")
            << QByteArray() << QStringList{"", "ali", "typed-pw"} << 12;
        QTest::newRow("no password line: the field keeps its text")
            << QByteArray("server,=,\nusername,=,ali\n") << QStringList{"", "ali", "typed-pw"}
            << 12;
        // A line without the ",=," part carries no value, so the typed user stays, and the reading
        // goes on to the password line after it.
        QTest::newRow("short line leaves its field")
            << QByteArray("server,=,\nusername\npassword,=,pw\n")
            << QStringList{"", "typed-user", "pw"} << 12;
        QTest::newRow("later line wins") << QByteArray("username,=,first\nusername,=,second\n")
                                         << QStringList{"", "second", "typed-pw"} << 12;
    }
    void accountFileDialog() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, fields);
        QFETCH(int, message);
        ProgramDir folder(kDisconnected);
        auto w = window(folder);
        TFrame_Login& page = *w->Frame_Login1;
        page.Edit1->clear();
        // With a file the user field starts with a text that is not in the file, so a name that
        // was read can be told from one that was kept.
        page.Edit2->setText(file.isEmpty() ? "ali" : "typed-user");
        page.Edit3->setText("typed-pw");
        QTemporaryDir dir;
        QString accountFile;
        if (!file.isEmpty()) {
            accountFile = dir.filePath("account.txt");
            QVERIFY(writeBytes(accountFile, file));
        }
        // An empty accountFile is the answer of a cancelled dialog. hold keeps the dialog open
        // until release(), so the state in between can be checked.
        m_seams.dialogs.answers = {accountFile};
        m_seams.dialogs.hold = true;
        QTest::mouseClick(page.Label1, Qt::LeftButton);
        QCOMPARE(page.license, 1);
        // While the dialog is open the connect waits for it: its inputs are
        // disabled, and another connect opens no second dialog.
        QVERIFY(m_seams.dialogs.holding());
        QVERIFY(page.connecting());
        QVERIFY(!page.Edit1->isEnabled() && !page.Label1->isEnabled());
        // Called directly, since the disabled Label1 would not react to a click.
        page.Logins();
        QCOMPARE(m_seams.dialogs.opened, 1);
        QVERIFY(!QFile::exists(folder.argsLog()));
        // The fields are compared right after this without running the event loop, so the answer
        // has to reach the page within this call.
        m_seams.dialogs.release();
        QVERIFY(m_seams.dialogs.answered());
        // The filter named in the language (Persian here).
        QCOMPARE(m_seams.dialogs.filters, QStringList{QStringLiteral("لایسنس (*.txt)")});
        QCOMPARE(page.Edit1->text(), fields[0]);
        QCOMPARE(page.Edit2->text(), fields[1]);
        QCOMPARE(page.Edit3->text(), fields[2]);
        QCOMPARE(page.Panel1->text(), m(message));
    }

    // Message 0 stands for output without a known marker.
    void failureMarkers_data() {
        QTest::addColumn<QString>("capture");
        QTest::addColumn<int>("message");
        // Several failures begin with these words, so they must not match a marker themselves; the
        // text after them decides.
        const QString init = "mc: <ERROR> Unable to initialize new alias from the provided "
                             "credentials. ";
        QTest::newRow("server not reached") << init + "Could not connect to server" << 57;
        QTest::newRow("unknown access key")
            << init + "The AWS Access Key Id you provided does not exist in our records." << 10;
        QTest::newRow("wrong secret")
            << init + "The request signature we calculated does not match the signature you "
                      "provided."
            << 58;
        QTest::newRow("short secret") << "mc: <ERROR> Invalid secret key. Too short." << 58;
        QTest::newRow("bad url") << "mc: <ERROR> Invalid URL. No host." << 12;
        // "Access Key" alone would give 10; the invalid URL on the next line takes precedence and
        // gives 12.
        QTest::newRow("access key and url: the url wins")
            << init + "Access Key\nmc: <ERROR> Invalid URL." << 12;
        QTest::newRow("no known marker") << "mc: <ERROR> something else" << 0;
    }
    void failureMarkers() {
        QFETCH(QString, capture);
        QFETCH(int, message);
        QCOMPARE(int(aliasFailureMessage(capture.split('\n'))), message);
    }

    // The stored done value decides the state, not the icon that was clicked.
    void openingThePage_data() {
        QTest::addColumn<QString>("done");
        QTest::addColumn<bool>("byConnectIcon");
        QTest::addColumn<int>("connect");
        QTest::addColumn<bool>("inputsShown");
        QTest::newRow("disconnected, connect icon") << "0" << true << 0 << true;
        QTest::newRow("connected, disconnect icon") << "1" << false << 1 << false;
        QTest::newRow("done not a number counts as 0") << "yes" << true << 0 << true;
        // inputsShown is not compared in this row: the clicked icon does not match the state, so
        // the panels are left alone.
        QTest::newRow("stale connect icon of a connected state") << "1" << true << 1 << false;
    }
    void openingThePage() {
        QFETCH(QString, done);
        QFETCH(bool, byConnectIcon);
        QFETCH(int, connect);
        QFETCH(bool, inputsShown);
        ProgramDir folder(kDisconnected);
        auto w = window(folder);
        TFrame_Login& page = *w->Frame_Login1;
        // What the page shows from a previous visit.
        page.Panel2->setVisible(!inputsShown);
        page.Panel3->setVisible(inputsShown);
        page.Panel1->setText("old");
        // Written after start-up, so the click has to read the setting again instead of relying on
        // what was read then.
        folder.setSetting("1", "done", done);
        QTest::mouseClick(byConnectIcon ? w->Image26 : w->Image29, Qt::LeftButton);
        QCOMPARE(w->connect, connect);
        QCOMPARE(w->Image26->isHidden(), connect == 1);
        QCOMPARE(w->Image29->isHidden(), connect == 0);
        QVERIFY(page.Panel1->text().isEmpty());
        QVERIFY(!page.isHidden());
        QVERIFY(w->Frame_Home1->isHidden());
        // Only the icon that matches the state switches the panels.
        if ((byConnectIcon && connect == 0) || (!byConnectIcon && connect == 1)) {
            QCOMPARE(page.Panel2->isHidden(), !inputsShown);
            QCOMPARE(page.Panel3->isHidden(), inputsShown);
        }
        // The two buttons are centred as a pair with a gap of 10. In a panel 300 wide with buttons
        // of 100 the first would stand at (300 - 200 - 10) / 2 = 45 and the second at 155, leaving
        // 45 on the right.
        QCOMPARE(page.Image2->x(), (page.Panel2->width() - 2 * page.Image2->width() - 10) / 2);
        QCOMPARE(page.Image7->x(), page.Image2->x() + page.Image2->width() + 10);
        QCOMPARE(page.Image1->x(), (page.Panel3->width() - page.Image1->width()) / 2);
        QCOMPARE(page.Edit2->x(), page.Image3->x() + 17);
    }

    // Disconnecting resets the stored state, removes the client's alias in a detached run, records
    // the step in the capture file and returns to the home page.
    void disconnect() {
        ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=alimain\n[6]\nday=30\n");
        auto w = window(folder);
        TFrame_Login& page = *w->Frame_Login1;
        QTest::mouseClick(w->Image29, Qt::LeftButton);
        QVERIFY(!page.Panel3->isHidden());
        QVERIFY(w->Label9->text().contains(QStringLiteral("30")));
        QTest::mouseClick(page.Label4, Qt::LeftButton);
        QCOMPARE(folder.setting("1", "done"), QStringLiteral("0"));
        QCOMPARE(folder.setting("5", "buc"), QStringLiteral("0"));
        QCOMPARE(folder.setting("6", "day"), QStringLiteral("-1"));
        QCOMPARE(w->connect, 0);
        // The label follows the stored day at once: 30 before the click, and the word for unknown
        // once day is -1.
        QCOMPARE(w->Label9->text(), language(English, Msg::AutomaticDeletion) + " : " +
                                        language(English, Msg::Unknown));
        QCOMPARE(m_seams.launches.detached.size(), 1);
        QCOMPARE(m_seams.launches.detached[0].program, folder.path() + "/mc");
        QCOMPARE(m_seams.launches.detached[0].arguments, (QStringList{"alias", "rm", "ombrix"}));
        QCOMPARE(m_seams.launches.captures, QStringList{folder.capture("ombrix") + ": Disconnect"});
        QCOMPARE(readBytes(folder.capture("ombrix")), QByteArray("Disconnect\n"));
        QVERIFY(w->Image29->isHidden());
        QVERIFY(!w->Image26->isHidden());
        QVERIFY(!w->Frame_Home1->isHidden());
        QVERIFY(page.isHidden());
    }
};

QTEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
