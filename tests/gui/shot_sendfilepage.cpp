// Pictures of the upload page for docs/screenshots, run by hand under Xvfb:
// shot_sendfilepage OUTPUT_FOLDER. A list being edited, the list after a run
// with sent and failed files (the stand-in client fails names holding "fail"),
// and the confirmation panel, in Persian and English.
#include "gui/sendfile/SendFile.h"
#include "standinclient.h"
#include "windowfixture.h"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {


} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1, QStringLiteral("."));
    useTemporaryHome();
    QTemporaryDir files;
    const QStringList names{QStringLiteral("گزارش سالانه ۱۴۰۳.pdf"), QStringLiteral("قرارداد-fail.docx"),
                            QStringLiteral("notes, draft 2.txt"), QStringLiteral("عکس های سفر.zip"),
                            QStringLiteral("budget-fail.xlsx")};
    QStringList paths;
    for (const QString& name : names) {
        paths << files.filePath(name);
        writeBytes(paths.last(), name.toUtf8());
    }
    for (int ln : {1, 2}) {
        const QString lang = ln == 1 ? QStringLiteral("fa") : QStringLiteral("en");
        WindowSeams seams;
        seams.online = true;
        ProgramDir folder(QStringLiteral("[1]\nmc=1\ndone=1\n[3]\nlan=%1\n[5]\nbuc=alimain\n"
                                         "[6]\nday=30\n[8]\nmenu=0\n")
                              .arg(ln)
                              .toUtf8());
        useStandInClient(folder);
        auto w = seams.start(folder, kNoServer);
        w->show();
        w->chooseMenuEntry(3);
        TFrame_SendFile& page = *w->Frame_SendFile1;
        seams.dialogs.fileLists = {paths};
        page.Image3Click();
        page.StringGrid2->setCurrentCell(2, 0);
        saveShot(*w, out + QStringLiteral("/upload-%1-editing.png").arg(lang));
        page.Image2Click();
        saveShot(*w, out + QStringLiteral("/upload-%1-confirm.png").arg(lang));
        page.Image4Click();
        saveShot(*w, out + QStringLiteral("/upload-%1-after-run.png").arg(lang));
    }
    return 0;
}
