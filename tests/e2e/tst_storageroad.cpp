// The first road through the program with the real client and a real S3 server
// on loopback: connecting on the connection page, browsing the bucket on the
// download page and downloading files.
#include "clientrun.hpp"
#include "core/base/catalog.h"
#include "gui/home/Home.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "locals3server.hpp"
#include "ports.hpp"
#include "temphome.hpp"
#include "windowfixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// verifySecretNowhere searches the program's files for this exact text, so it has to stay
// distinctive: a short or common word could turn up by chance and fail the search.
const QString kSecret = QStringLiteral("ali-Secret-7f3c91");
// Settings of a program that is already connected to the bucket alimain. Tests that start with
// these compare against English messages (lan=2); those that start with kDisconnectedSettings
// compare against Persian ones (lan=1).
const QByteArray kConnectedSettings =
    "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=alimain\n[6]\nday=0\n";
// The values 0, 0 and -1 of done, buc and day are what a connect has to change. failedConnects
// relies on done and day starting this way to show that a failure leaves them alone.
const QByteArray kDisconnectedSettings = "[1]\nmc=1\ndone=0\n[3]\nlan=1\n[5]\nbuc=0\n[6]\nday=-1\n";

// Expected texts come from the program's own catalogue, so the tests pin down which message is
// shown, not its wording.
QString m(int ln, int number) {
    return language(ln, ombrix::Msg(number));
}

// Objects of the bucket, by key, with their contents.
const QList<QPair<QString, QByteArray>> kObjects{
    {"a,b.txt", "comma in the name\n"},
    {"a  b.txt", "two blanks in the name\n"},
    {QStringLiteral("گزارش سالانه.txt"), "Persian name\n"},
    {"docs/readme.txt", "readme\n"},
    {"docs/inner/deep.txt", QByteArray(300000, 'd')},
    {"STANDARD docs/x.txt", "a folder named like the storage class\n"},
    // Names that do not read as they are stored: a tab, a line break, a
    // right-to-left override (reads "report.exe.txt"), a "%".
    {QStringLiteral("odd/re\tport\u202Etxt.exe"), QByteArray("MZ\x90\0\x03\0\0\0", 8)},
    {QStringLiteral("odd/two\nlines 100%.txt"), "a line break in the key\n"},
};

} // namespace

// One server and one client configuration serve all the tests, while every test makes its own
// program folder and window. initTestCase fills the bucket once. Connecting removes and sets the
// alias "ombrix", so a test that starts with kConnectedSettings first calls defineProgramAlias to
// point it back at m_server. The tests run in the order they are declared, and that order matters
// for the expiry rule that expiryPeriods adds.
class TestStorageRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Shared by all tests: one that stops it has to start it again before it ends, as
    // downloadWithTheServerStopped does.
    LocalS3Server m_server;
    // Answers the program's dialogs and records what it launches. Several tests compare these
    // records with exact lists, so nothing may be left over from an earlier test or data row.
    WindowSeams m_seams;
    QTemporaryDir m_work;

    QString domain(quint16 port) const { return QStringLiteral(".localhost:%1").arg(port); }

    // The real client, run by the test itself with the test's configuration.
    QString mc(const QStringList& args, const QByteArray& input = {}) {
        return runRealClient(args, input);
    }
    void defineProgramAlias() {
        // The full qualification is needed because this method hides the free function of the same
        // name.
        const QString error = ombrix::testsupport::defineProgramAlias(
            QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"), m_home->mcConfigDir(), m_server);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Types the three values and connects with them.
    void connectTyped(TFMain& w, const QString& server, const QString& user,
                      const QString& password) {
        TFrame_Login& page = *w.Frame_Login1;
        QTest::mouseClick(w.Image26, Qt::LeftButton);
        page.Edit1->setText(server);
        page.Edit2->setText(user);
        page.Edit3->setText(password);
        QTest::mouseClick(page.Label5, Qt::LeftButton);
        // The results come from client processes, so settings, captures and the page may be
        // examined only after this wait.
        QVERIFY(settle(w));
    }

    // The secret reaches the client on its standard input only.
    void verifySecretNowhere(const ProgramDir& folder, const TFMain& w) {
        const QByteArray secret = kSecret.toUtf8();
        // Walks subfolders too, so a secret written to a capture or settings file at any depth is
        // found, and the failure names the file.
        QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!readBytes(file).contains(secret), qPrintable(file));
        }
        const QByteArray args = readBytes(folder.argsLog());
        // Shows first that the log did record the call that sets the alias. Without this, an empty
        // log would pass the next check too.
        QVERIFY(args.contains("alias\nset\nombrix\n"));
        QVERIFY2(!args.contains(secret), "the secret was an argument of the client");
        QVERIFY(!w.command.displayText().contains(kSecret));
    }

    // Checks a successful connect in three places: the settings on disk, the state in memory and
    // what the window shows. `day` is the expected expiry period as text: "0" when the bucket has
    // no rule, "30" for a rule of 30 days.
    void verifyConnected(const ProgramDir& folder, TFMain& w, const QString& day) {
        TFrame_Login& page = *w.Frame_Login1;
        // On a mismatch the client's own output is printed, which usually tells more than the
        // message number.
        QVERIFY2(page.Panel1->text() == m(Persian, 13),
                 readBytes(folder.capture("ombrix")).constData());
        QCOMPARE(folder.setting("1", "done"), QStringLiteral("1"));
        QCOMPARE(folder.setting("5", "buc"), QStringLiteral("alimain"));
        QCOMPARE(folder.setting("6", "day"), day);
        QCOMPARE(w.connect, 1);
        QVERIFY(page.Panel2->isHidden());
        QVERIFY(!page.Panel3->isHidden());
        QVERIFY(w.Image26->isHidden());
        QVERIFY(!w.Image29->isHidden());
        QVERIFY(page.Panel4->isHidden());
        QVERIFY(page.Edit1->isEnabled() && page.Label5->isEnabled());
        // After the connect the server and password fields hold catalogue texts instead of what
        // was typed, so the password does not stay in its field.
        QCOMPARE(page.Edit1->text(), m(Persian, 54));
        QCOMPARE(page.Edit3->text(), m(Persian, 56));
        QCOMPARE(w.Label9->text(), automaticDeletionText(Persian, day));
        // The connect lists the bucket's top at once.
        QVERIFY(readBytes(folder.capture("filename")).contains("STANDARD a,b.txt"));
        // A launch is recorded as the path of its capture followed by ": Done".
        QVERIFY(m_seams.launches.captures.contains(folder.capture("ombrix") + ": Done"));
    }

    // Runs the download of the current row into `target`, answering the save dialog.
    void download(TFMain& w, const QString& target) {
        // The answer has to be in place before the click, because the save dialog opens while the
        // click is handled.
        m_seams.dialogs.answers = {target};
        QTest::mouseClick(w.Frame_ReceiveFile1->Label2, Qt::LeftButton);
        QVERIFY(settle(w));
    }

    // Row 0 is the header, so the search starts at 1 and callers test for row > 0, which also
    // rules out the -1 of a missing name. Note that cell() takes the column first, while the
    // grid's item() takes the row first.
    int rowOf(const TFrame_ReceiveFile& page, const QString& name) {
        for (int row = 1; row < page.StringGrid1->rowCount(); ++row)
            if (page.cell(0, row) == name)
                return row;
        return -1;
    }

    // Opens a folder or downloads a file, depending on the entry. For a file, the answer of the
    // save dialog must be set beforehand.
    void doubleClickRow(TFrame_ReceiveFile& page, const QString& name) {
        const int row = rowOf(page, name);
        QVERIFY2(row > 0, qPrintable(name));
        page.StringGrid1->setCurrentCell(row, 0);
        // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to
        // the grid itself.
        const QRect cell = page.StringGrid1->visualItemRect(page.StringGrid1->item(row, 0));
        // A double click's second press lands on the index the first one chose.
        QTest::mouseClick(page.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(page.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        // Both a listing and a download run the client, so the new content can be read only once
        // the page is no longer busy.
        QVERIFY(QTest::qWaitFor([&page] { return !page.busy(); }, 60000));
    }

    // Names in the order of the table, without the header. Callers sort them where the order is
    // not what they check.
    QStringList names(const TFrame_ReceiveFile& page) {
        QStringList shown;
        for (int row = 1; row < page.StringGrid1->rowCount(); ++row)
            shown << page.cell(0, row);
        return shown;
    }

private slots:
    // Runs once, before all tests. The temporary home has to exist first because the account setup
    // writes the client's configuration into it; the copies below then use the alias "ombrix" and
    // the bucket alimain.
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        const QString error =
            startAliAccount(m_server, kSecret, QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                            m_home->mcConfigDir());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const auto& [key, content] : kObjects) {
            // The same local file is rewritten for each object; only the target names the key.
            // Folders are never created: the key docs/inner/deep.txt alone makes docs/ and inner/
            // appear in listings.
            const QString local = m_work.filePath("seed");
            QVERIFY(writeBytes(local, content));
            const QString out = mc({"cp", local, "ombrix/alimain/" + key});
            QVERIFY2(out.contains("Transferred"), qPrintable(out));
        }
    }

    void cleanupTestCase() {
        m_server.stop();
        m_home.reset();
    }

    // Qt Test calls this before every test function and again before each data row.
    void init() { m_seams.reset(); }

    void connectWithTypedValues() {
        ProgramDir folder(kDisconnectedSettings);
        auto w = m_seams.start(folder, domain(m_server.port()));
        connectTyped(*w, "demo", "ali", kSecret);
        verifyConnected(folder, *w, "0");
        verifySecretNowhere(folder, *w);
        const QString args = QString::fromUtf8(readBytes(folder.argsLog()));
        // The log holds one argument per line and "--" after each call, so splitting it gives the
        // calls in order: drop the old alias, set the new one, read the expiry rule, list the top.
        // The call that sets the alias ends with the address; neither user name nor password
        // follows as an argument.
        QCOMPARE(args.split("--\n", Qt::SkipEmptyParts),
                 (QStringList{"alias\nrm\nombrix\n",
                              "alias\nset\nombrix\nhttps://demo" + domain(m_server.port()) + "\n",
                              "ilm\nrule\nlist\n--expiry\nombrix/alimain\n",
                              "ls\n--encoded-names\nombrix/alimain/\n"}));
        QVERIFY(m_seams.errors.isEmpty());
    }

    void connectWithAccountFile() {
        ProgramDir folder(kDisconnectedSettings);
        auto w = m_seams.start(folder, domain(m_server.port()));
        const QString file = m_work.filePath("account.txt");
        // The first line has blanks around its parts and the other two have none; both forms have
        // to be read, and so do the CRLF line ends.
        QVERIFY(writeBytes(
            file,
            ("server , = , demo\r\nusername,=,ali\r\npassword,=," + kSecret + "\r\n").toUtf8()));
        QTest::mouseClick(w->Image26, Qt::LeftButton);
        m_seams.dialogs.answers = {file};
        QTest::mouseClick(w->Frame_Login1->Label1, Qt::LeftButton);
        QVERIFY(settle(*w));
        verifyConnected(folder, *w, "0");
        verifySecretNowhere(folder, *w);
    }

    void failedConnects_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("serverRunning");
        QTest::addColumn<int>("message");
        // Each cause has its own message number: 10 for an unknown user, 58 for a wrong password,
        // 57 for a server that cannot be reached.
        QTest::newRow("unknown access key") << "bob" << kSecret << true << 10;
        QTest::newRow("wrong password") << "ali"
                                        << "not-the-secret" << true << 58;
        QTest::newRow("server not running") << "ali" << kSecret << false << 57;
    }
    void failedConnects() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, serverRunning);
        QFETCH(int, message);
        ProgramDir folder(kDisconnectedSettings);
        // For the last row the address points to a port where nothing listens, while m_server
        // keeps running for the other tests.
        auto w = m_seams.start(folder, domain(serverRunning ? m_server.port() : closedPort()));
        connectTyped(*w, "demo", user, password);
        TFrame_Login& page = *w->Frame_Login1;
        QCOMPARE(page.Panel1->text(), m(Persian, message));
        QCOMPARE(folder.setting("1", "done"), QStringLiteral("0"));
        // The bucket name is derived from the user name and stored even though the connect fails:
        // "bob" leaves "bobmain" here, while done and day keep their starting values.
        QCOMPARE(folder.setting("5", "buc"), user + "main");
        QCOMPARE(folder.setting("6", "day"), QStringLiteral("-1"));
        QCOMPARE(w->connect, 0);
        // The reverse of verifyConnected: the page still offers the connect, and the password
        // field accepts another try.
        QVERIFY(!page.Panel2->isHidden());
        QVERIFY(page.Panel4->isHidden());
        QVERIFY(page.Edit3->isEnabled());
        QVERIFY(!w->Image26->isHidden());
        // The expiry rule is asked for only after the alias was accepted, so a failed connect must
        // not get as far as that call.
        QVERIFY(!readBytes(folder.argsLog()).contains("ilm"));
    }

    // The 30-day rule stays on the shared bucket afterwards. Tests that expect the period "0"
    // therefore have to be declared above this one.
    void expiryPeriods() {
        // Absent rule: covered by the connects above ("0"). A 30-day rule:
        defineProgramAlias();
        // Relies on the alias just defined: the last connect of failedConnects was aimed at a
        // closed port.
        QVERIFY(
            mc({"ilm", "rule", "add", "--expiry-days", "30", "ombrix/alimain"}).contains("added"));
        {
            // A block of its own, so this window and its folder are gone before the second window
            // starts.
            ProgramDir folder(kDisconnectedSettings);
            auto w = m_seams.start(folder, domain(m_server.port()));
            connectTyped(*w, "demo", "ali", kSecret);
            verifyConnected(folder, *w, "30");
            QCOMPARE(w->Label9->text(), m(Persian, 37) + " : 30 " + m(Persian, 25));
        }
        // A server whose account has no bucket: the rule cannot be read.
        LocalS3Server bare;
        // Same account as the main server, but no buckets. The directory is cleared so that the
        // two servers do not share one, and port 0 lets the system pick a free port, read back
        // with port() after the start.
        LocalS3ServerOptions options = m_server.options();
        options.buckets = {};
        options.directory.clear();
        options.port = 0;
        QCOMPARE(bare.start(options), QString());
        ProgramDir folder(kDisconnectedSettings);
        auto w = m_seams.start(folder, domain(bare.port()));
        connectTyped(*w, "demo", "ali", kSecret);
        // Message 13 appears here as well: the connect counts as successful although the bucket is
        // missing. Only the period stays unknown, kept as -1 and shown as message 41 instead of a
        // number of days.
        QCOMPARE(w->Frame_Login1->Panel1->text(), m(Persian, 13));
        QCOMPARE(folder.setting("6", "day"), QStringLiteral("-1"));
        QCOMPARE(w->Label9->text(), m(Persian, 37) + " : " + m(Persian, 41));
        bare.stop();
        // The connect above left the alias pointing at the server that has just been stopped, so
        // it is set back to m_server.
        defineProgramAlias();
    }

    // Follows the page's position through its parallel forms, which must change together: the
    // path, its depth, the two text fields and the settings dir2 and dir3. Two levels down they
    // read docs/inner/, 2, "Ombrix:" plus the path, and one quoted name with a leading comma per
    // level.
    void browseFolders() {
        defineProgramAlias();
        ProgramDir folder(kConnectedSettings);
        auto w = m_seams.start(folder, domain(m_server.port()));
        w->show();
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        QTest::mouseClick(w->menuEntries[5].caption, Qt::LeftButton);
        QVERIFY(!page.isHidden());
        QCOMPARE(w->menu_click, 5);
        // Opening shows the last capture; the top button lists the bucket again.
        QTest::mouseClick(page.Image1, Qt::LeftButton);
        QVERIFY(settle(*w));
        QCOMPARE(page.Panel1->text(), m(English, 53));
        QCOMPARE(page.Edit2->text(), QStringLiteral("Ombrix:"));
        QStringList top = names(page);
        top.sort();
        // The eight objects give six entries: three files at the top, and the folders docs/, odd/
        // and "STANDARD docs/", each listed once however many keys lie below it.
        QStringList expected{"STANDARD docs/", "a  b.txt", "a,b.txt",
                             "docs/",          "odd/",     QStringLiteral("گزارش سالانه.txt")};
        expected.sort();
        QCOMPARE(top, expected);
        QCOMPARE(page.cell(4, rowOf(page, "docs/")), w->statusIcons.address_image05);
        // The client's listing puts the word STANDARD before a file's name, as verifyConnected
        // shows. A folder whose own name begins with that word must still get the folder icon and
        // keep its full name.
        QCOMPARE(page.cell(4, rowOf(page, "STANDARD docs/")), w->statusIcons.address_image05);
        QCOMPARE(page.cell(4, rowOf(page, "a,b.txt")), w->statusIcons.address_image01);
        QCOMPARE(page.Panel2->text(), m(English, 64) + ": 6");

        doubleClickRow(page, "docs/");
        QCOMPARE(page.Edit2->text(), QStringLiteral("Ombrix:docs/"));
        QCOMPARE(page.Edit3->text(), QStringLiteral(",\"docs/\""));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path_Count(), 1);
        QCOMPARE(folder.setting("7", "dir2"), QStringLiteral("Ombrix:docs/"));
        QStringList inDocs = names(page);
        inDocs.sort();
        QCOMPARE(inDocs, (QStringList{"inner/", "readme.txt"}));
        // After a listing the first entry is selected and its name is already in Edit1, without a
        // click.
        QCOMPARE(page.StringGrid1->currentRow(), 1);
        QCOMPARE(page.Edit1->text(), page.cell(0, 1));

        doubleClickRow(page, "inner/");
        QCOMPARE(w->Frame_ReceiveFile1->folders().path(), QStringLiteral("docs/inner/"));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path_Count(), 2);
        QCOMPARE(page.Edit3->text(), QStringLiteral(",\"docs/\",\"inner/\""));
        QCOMPARE(names(page), QStringList{"deep.txt"});

        // One level up removes only the last name: docs/inner/ becomes docs/ and the depth goes
        // from 2 to 1.
        QTest::mouseClick(page.Image3, Qt::LeftButton);

        QVERIFY(settle(*w));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path(), QStringLiteral("docs/"));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path_Count(), 1);
        QCOMPARE(page.Edit2->text(), QStringLiteral("Ombrix:docs/"));
        QCOMPARE(folder.setting("7", "dir3"), QStringLiteral(",\"docs/\""));
        QCOMPARE(names(page).size(), 2);

        // Goes down to depth 2 again, so that the top button has to clear two levels in one step.
        doubleClickRow(page, "inner/");
        QTest::mouseClick(page.Image1, Qt::LeftButton);
        QVERIFY(settle(*w));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path(), QString());
        QCOMPARE(w->Frame_ReceiveFile1->folders().path_Count(), 0);
        QCOMPARE(page.Edit3->text(), QString());
        QCOMPARE(folder.setting("7", "dir2"), QStringLiteral("Ombrix:"));
        QCOMPARE(names(page).size(), 6);
        // At the top the up button does nothing.
        QTest::mouseClick(page.Image3, Qt::LeftButton);
        QVERIFY(settle(*w));
        QCOMPARE(w->Frame_ReceiveFile1->folders().path_Count(), 0);

        // Entering the folder proves that its whole name is sent to the server, not the part after
        // STANDARD.
        doubleClickRow(page, "STANDARD docs/");
        QCOMPARE(names(page), QStringList{"x.txt"});
    }

    // The contents are taken from kObjects by position, here and in
    // downloadNamesThatDoNotReadAsStored_data, so new objects belong at the end of that list.
    void downloadFiles_data() {
        QTest::addColumn<QString>("folderName"); // entered first, empty for the top
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("savedAs"); // empty: the proposed name
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("comma in the name") << ""
                                           << "a,b.txt"
                                           << "" << kObjects[0].second;
        QTest::newRow("two blanks in the name") << ""
                                                << "a  b.txt"
                                                << "" << kObjects[1].second;
        QTest::newRow("persian name, renamed in the dialog")
            << "" << QStringLiteral("گزارش سالانه.txt") << "renamed.bin" << kObjects[2].second;
        QTest::newRow("from a folder by double click") << "docs/"
                                                       << "readme.txt"
                                                       << "" << kObjects[3].second;
    }
    void downloadFiles() {
        QFETCH(QString, folderName);
        QFETCH(QString, entry);
        QFETCH(QString, savedAs);
        QFETCH(QByteArray, content);
        defineProgramAlias();
        ProgramDir folder(kConnectedSettings);
        auto w = m_seams.start(folder, domain(m_server.port()));
        w->show();
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        QTest::mouseClick(w->menuEntries[5].highlight, Qt::LeftButton);
        QTest::mouseClick(page.Image1, Qt::LeftButton);
        QVERIFY(settle(*w));
        if (!folderName.isEmpty())
            doubleClickRow(page, folderName);
        QTemporaryDir target;
        // An existing file of the chosen name is replaced without a question.
        const QString saved = target.filePath(savedAs.isEmpty() ? entry : savedAs);
        QVERIFY(writeBytes(saved, "older content"));
        const int row = rowOf(page, entry);
        QVERIFY(row > 0);
        m_seams.dialogs.answers = {saved};
        // Covers two ways to start a download: the button for entries at the top, a double click
        // for the entry inside a folder.
        if (folderName.isEmpty()) {
            // Column 2 is chosen on purpose: selecting any cell of the row has to put the name
            // from column 0 into Edit1.
            page.StringGrid1->setCurrentCell(row, 2);
            QCOMPARE(page.Edit1->text(), entry);
            QTest::mouseClick(page.Image2, Qt::LeftButton);
            QVERIFY(settle(*w));
        } else {
            doubleClickRow(page, entry);
        }
        // The dialog proposes the bare entry name, without its folder, and does so even when the
        // answer is another name such as renamed.bin.
        QCOMPARE(m_seams.dialogs.proposedNames, QStringList{entry});
        QCOMPARE(m_seams.dialogs.captions.last(), m(English, 24));
        QCOMPARE(readBytes(saved), content);
        QCOMPARE(page.cell(4, row), w->statusIcons.address_image04);
        QCOMPARE(page.Panel1->text(), m(English, 49));
        // After a successful download the folder of the saved file is opened, exactly once.
        QCOMPARE(m_seams.launches.folders,
                 QStringList{QFileInfo(target.path()).absoluteFilePath()});
        QVERIFY(!page.Image2->isHidden() && page.Image2->isEnabled());
        QVERIFY(page.StringGrid1->isEnabled());
    }

    // A key with control and bidirectional characters is listed as it is
    // stored, proposed for saving without what cannot be seen, and fetched by
    // its stored key byte for byte.
    void downloadNamesThatDoNotReadAsStored_data() {
        QTest::addColumn<int>("object");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("proposed");
        // The tab is listed as its visible symbol, and the override as its code in brackets
        // between isolating marks, so it cannot reorder the text around it. The proposed name
        // drops both: re, port and txt.exe join to "reporttxt.exe".
        QTest::newRow("tab and right-to-left override")
            << 6 << QStringLiteral("re\u2409port\u2066\u27E8U+202E\u27E9\u2069txt.exe")
            << "reporttxt.exe";
        // The line break is shown as a symbol and dropped from the proposal, while the percent
        // sign is ordinary text and stays in both.
        QTest::newRow("line break and a percent sign")
            << 7 << QStringLiteral("two\u240Alines 100%.txt") << "twolines 100%.txt";
    }
    void downloadNamesThatDoNotReadAsStored() {
        QFETCH(int, object);
        QFETCH(QString, shown);
        QFETCH(QString, proposed);
        defineProgramAlias();
        ProgramDir folder(kConnectedSettings);
        auto w = m_seams.start(folder, domain(m_server.port()));
        w->show();
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Label7Click();
        QTest::mouseClick(page.Image1, Qt::LeftButton);
        QVERIFY(settle(*w));
        doubleClickRow(page, "odd/");
        QCOMPARE(page.Edit2->text(), QStringLiteral("Ombrix:odd/"));
        // The row is searched by its displayed form, since the stored key never appears in the
        // table. If it is missing, the failure lists the names that are there.
        const int row = rowOf(page, shown);
        QVERIFY2(row > 0, qPrintable(names(page).join(" | ")));
        page.StringGrid1->setCurrentCell(row, 0);
        QCOMPARE(page.Edit1->text(), shown);
        QTemporaryDir target;
        const QString saved = target.filePath(proposed);
        download(*w, saved);
        QCOMPARE(m_seams.dialogs.proposedNames, QStringList{proposed});
        QVERIFY2(page.Panel1->text() == m(English, 49),
                 readBytes(folder.capture("ombrix")).constData());
        // The content proves that the stored key was requested: neither the displayed nor the
        // proposed name exists in the bucket.
        QCOMPARE(readBytes(saved), kObjects[object].second);
        QCOMPARE(page.cell(4, row), w->statusIcons.address_image04);
    }

    // The listing has to be made while the server still runs, because the download needs a
    // selected row.
    void downloadWithTheServerStopped() {
        defineProgramAlias();
        ProgramDir folder(kConnectedSettings);
        auto w = m_seams.start(folder, domain(m_server.port()));
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        w->Label7Click();
        QTest::mouseClick(page.Image1, Qt::LeftButton);
        QVERIFY(settle(*w));
        const int row = rowOf(page, "a,b.txt");
        page.StringGrid1->setCurrentCell(row, 0);
        QTemporaryDir target;
        const QString saved = target.filePath("a,b.txt");
        QVERIFY(writeBytes(saved, "keep me"));

        // Options and port are read before the stop, as the restart at the end needs both.
        const LocalS3ServerOptions options = m_server.options();
        const quint16 port = m_server.port();
        m_server.stop();
        download(*w, saved);
        QCOMPARE(page.Panel1->text(), m(English, 77));
        QCOMPARE(page.cell(4, row), w->statusIcons.address_image03);
        // Unlike a successful download, which replaces an existing file, a failed one must leave
        // it untouched, and no folder is opened.
        QCOMPARE(readBytes(saved), QByteArray("keep me"));
        QVERIFY(m_seams.launches.folders.isEmpty());

        LocalS3ServerOptions again = options;
        // The options are reused with the earlier port set explicitly, so the server returns at
        // the address it had before the stop.
        again.port = port;
        QCOMPARE(m_server.start(again), QString());
    }
};

// The tests click on real widgets and so need an application object with a GUI, unlike the guiless
// main of tst_linkproxy.cpp.
QTEST_MAIN(TestStorageRoad)
#include "tst_storageroad.moc"
