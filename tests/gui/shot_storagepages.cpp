// Pictures of the home page (the side menu expanded and collapsed) and of the
// connection and download pages for docs/screenshots, in Persian, English and
// Arabic, run by hand under Xvfb: shot_storagepages OUTPUT_FOLDER. The states are
// set directly; the listing is a capture as the client writes it.
#include "core/base/catalog.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "windowfixture.h"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// Starts one window per language on a fresh program folder and walks it through the home,
// connection and download pages, saving six pictures on the way. The window and the code share the
// folder: its settings and this listing are what the pages show, so each is written before the
// page that needs it is opened. The steps build on one another, and moving one changes all the
// pictures after it.
const QByteArray kListing =
    "[2024-06-11 10:00:00 UTC]   0B \xd8\xa7\xd8\xb3\xd9\x86\xd8\xa7\xd8\xaf/\n"
    "[2024-03-20 08:15:00 UTC] 1.2MiB STANDARD \xda\xaf\xd8\xb2\xd8\xa7\xd8\xb1\xd8\xb4 "
    "\xd8\xb3\xd8\xa7\xd9\x84\xd8\xa7\xd9\x86\xd9\x87.pdf\n"
    "[2025-03-20 09:30:00 UTC]  17KiB STANDARD \xd9\x81\xd9\x87\xd8\xb1\xd8\xb3\xd8\xaa, "
    "\xd9\x86\xd8\xb3\xd8\xae\xd9\x87 2.xlsx\n"
    "[2024-06-11 10:00:00 UTC]  630B STANDARD notes.txt\n";

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1, QStringLiteral("."));
    useTemporaryHome();
    // Folder and window live for one pass only, so the done=1 and dir2 written further down are
    // gone when the next language starts from done=0.
    for (int ln : {1, 2, 3}) {
        const QString lang = languageTag(ln);
        WindowSeams seams;
        seams.online = false;
        ProgramDir folder(QStringLiteral("[1]\nmc=1\ndone=0\n[3]\nlan=%1\n[5]\nbuc=alimain\n"
                                         "[6]\nday=30\n[8]\nmenu=0\n")
                              .arg(ln)
                              .toUtf8());
        writeBytes(folder.capture(QStringLiteral("filename")), kListing);
        auto w = seams.start(folder, kNoServer);
        w->show();
        saveShot(*w, out + QStringLiteral("/main-%1-menu-expanded.png").arg(lang));
        // The same call stands on both sides of the collapsed picture: the first collapses the
        // menu, the second expands it again for the pages that follow.
        w->chooseMenuEntry(1);
        saveShot(*w, out + QStringLiteral("/main-%1-menu-collapsed.png").arg(lang));
        w->chooseMenuEntry(1);
        TFrame_Login& login = *w->Frame_Login1;
        w->Image26Click();
        saveShot(*w, out + QStringLiteral("/connection-%1-empty.png").arg(lang));
        login.Edit1->setText(QStringLiteral("demo"));
        login.Edit2->setText(QStringLiteral("ali"));
        login.Edit3->setText(QStringLiteral("secret-key"));
        login.Panel4->show();
        // The casts give the braced list a single element type, which the loop could not deduce
        // from controls of different classes.
        for (QWidget* c : {static_cast<QWidget*>(login.Edit1), static_cast<QWidget*>(login.Edit2),
                           static_cast<QWidget*>(login.Edit3)})
            c->setEnabled(false);
        saveShot(*w, out + QStringLiteral("/connection-%1-waiting.png").arg(lang));
        // Written before the two calls below, so that they run with the connected setting already
        // in the folder.
        folder.setSetting(QStringLiteral("1"), QStringLiteral("done"), QStringLiteral("1"));
        w->show_language();
        w->Image29Click();
        login.Panel1->setText(ombrix::language(ln, ombrix::Msg::Connected));
        saveShot(*w, out + QStringLiteral("/connection-%1-connected.png").arg(lang));
        folder.setSetting(QStringLiteral("7"), QStringLiteral("dir2"), QStringLiteral("Ombrix:"));
        w->Label7Click();
        // Row 0 holds the headings, so row 2 is the second entry of the listing.
        w->Frame_ReceiveFile1->StringGrid1->setCurrentCell(2, 0);
        saveShot(*w, out + QStringLiteral("/download-%1-listing.png").arg(lang));
    }
    return 0;
}
