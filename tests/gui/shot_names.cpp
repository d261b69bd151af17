// Pictures of names that do not read as they are stored, and of the states
// around them, for docs/screenshots, run by hand under Xvfb:
// shot_names OUTPUT_FOLDER. The download listing with control and
// bidirectional characters in its names (each language), a cancelled save
// dialog, no automatic deletion, an error box, and Qt's own dialogs in Arabic
// and Persian.
#include "core/base/error.h"
#include "gui/kit/application.h"
#include "gui/kit/filedialogs.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "windowfixture.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// A listing as "mc ls --encoded-names" writes it.
const QByteArray kListing =
    "[2024-06-11 10:00:00 UTC]    12B STANDARD report\xe2\x80\xaetxt.exe\n"
    "[2024-06-11 10:00:00 UTC]    24B STANDARD two%0Alines%09tab.txt\n"
    "[2024-06-11 10:00:00 UTC]    14B STANDARD .bashrc\n"
    "[2024-06-11 10:00:00 UTC]    1.2KiB STANDARD -rf.tar.gz\n"
    "[2024-06-11 10:00:00 UTC]    630B STANDARD \xda\xaf\xd8\xb2\xd8\xa7\xd8\xb1\xd8\xb4.pdf\n";

// Grabs the modal widget once it is up, then lets `close` end it.
void grabModal(const QString& file, std::function<void(QWidget*)> close) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, file, close] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        // One more turn of the loop so the dialog has laid out and listed its folder.
        QTimer::singleShot(300, modal, [modal, file, close] {
            modal->grab().save(file);
            close(modal);
        });
    });
    poll->start();
}

QByteArray settings(int ln, const char* day) {
    return QStringLiteral("[1]\nmc=1\ndone=1\n[3]\nlan=%1\n[5]\nbuc=alimain\n[6]\nday=%2\n"
                          "[7]\ndir2=Ombrix:\n[8]\nmenu=0\n")
        .arg(ln)
        .arg(QLatin1String(day))
        .toUtf8();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1, QStringLiteral("."));
    useTemporaryHome();
    for (int ln : {1, 2, 3}) {
        const QString lang = languageTag(ln);
        WindowSeams seams;
        seams.online = false;
        ProgramDir folder(settings(ln, "0"));
        writeBytes(folder.capture(QStringLiteral("filename")), kListing);
        auto w = seams.start(folder, kNoServer);
        w->show();
        w->Label7Click();
        TFrame_ReceiveFile& page = *w->Frame_ReceiveFile1;
        page.StringGrid1->setCurrentCell(1, 0);
        saveShot(*w, out + QStringLiteral("/download-%1-unseen-characters.png").arg(lang));
        if (ln == 1) {
            seams.dialogs.answers = {QString()};
            page.Image2Click();
            if (!seams.dialogs.answered())
                return 1;
            saveShot(*w, out + QStringLiteral("/download-fa-save-cancelled.png"));
        }
        if (ln != 3) {
            w->chooseMenuEntry(2); // the home page under the top bar
            saveShot(*w, out + QStringLiteral("/main-%1-no-automatic-deletion.png").arg(lang));
        }
        if (ln == 2)
            continue;

        // The error box, titled and told in the language.
        bool boxClosed = false;
        grabModal(out + QStringLiteral("/errorbox-%1.png").arg(lang), [&boxClosed](QWidget* box) {
            static_cast<QDialog*>(box)->accept();
            boxClosed = true;
        });
        OmbrixApplication::setErrorReporter({}); // the real box
        OmbrixApplication::guarded(
            [&] { throw Error(Msg::CannotWrite, folder.path() + QStringLiteral("/ombrix.ini")); });
        // The box returns at once: the dialogs below wait until it has been taken.
        if (!QTest::qWaitFor([&boxClosed] { return boxClosed; }, 30000))
            return 1;

        QTemporaryDir files;
        for (const QString& name : {QStringLiteral(".bashrc"), QStringLiteral("-rf.tar.gz"),
                                    QStringLiteral("notes.txt"), QStringLiteral("گزارش.pdf")})
            writeBytes(files.filePath(name), "14 bytes here\n");
        if (ln == 3) {
            // The save dialog, then its question before replacing, answered no.
            grabModal(out + QStringLiteral("/filedialog-ar-save.png"), [&](QWidget* dialog) {
                grabModal(out + QStringLiteral("/filedialog-ar-replace.png"), [](QWidget* box) {
                    auto* question = static_cast<QMessageBox*>(box);
                    question->button(QMessageBox::No)->click();
                    // The save dialog again: closed.
                    QTimer::singleShot(300, [] {
                        if (QWidget* again = QApplication::activeModalWidget())
                            static_cast<QDialog*>(again)->reject();
                    });
                });
                static_cast<QDialog*>(dialog)->accept();
            });
            FileDialogs dialogs;
            bool answered = false;
            dialogs.getSaveFileName(&page, page.Label2->text(), files.path(),
                                    QStringLiteral("-rf.tar.gz"),
                                    [&answered](const QString&) { answered = true; });
            if (!QTest::qWaitFor([&answered] { return answered; }, 30000))
                return 1;
        } else {
            // The account file chooser with its filter in Persian.
            grabModal(out + QStringLiteral("/filedialog-fa-license.png"),
                      [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
            writeBytes(QDir::home().filePath(QStringLiteral("account.txt")), "server demo\n");
            FileDialogs dialogs;
            bool answered = false;
            dialogs.getOpenFileName(w->Frame_Login1, QString(),
                                    w->Frame_Login1->OpenDialog1Filter(),
                                    [&answered](const QString&) { answered = true; });
            if (!QTest::qWaitFor([&answered] { return answered; }, 30000))
                return 1;
        }
    }
    return 0;
}
