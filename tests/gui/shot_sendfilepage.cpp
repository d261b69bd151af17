// Pictures of the upload page for docs/screenshots, run by hand under Xvfb:
// shot_sendfilepage OUTPUT_FOLDER. A list being edited, the list after a run
// with sent and failed files (the stand-in client fails names holding "fail"),
// and the confirmation panel, in Persian, English and Arabic; then Qt's own file
// chooser as the choose button opens it over the Persian window.
#include "gui/sendfile/SendFile.h"
#include "standinclient.h"
#include "windowfixture.h"

#include <QTimer>

using namespace ombrix;
using namespace ombrix::testsupport;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1, QStringLiteral("."));
    useTemporaryHome();
    QTemporaryDir files;
    const QStringList names{
        QStringLiteral("گزارش سالانه ۱۴۰۳.pdf"), QStringLiteral("قرارداد-fail.docx"),
        QStringLiteral("notes, draft 2.txt"),    QStringLiteral("عکس های سفر.zip"),
        QStringLiteral("budget-fail.xlsx"),      QStringLiteral("-dash.txt"),
        QStringLiteral("$(touch X).txt")};
    QStringList paths;
    for (const QString& name : names) {
        paths << files.filePath(name);
        writeBytes(paths.last(), name.toUtf8());
    }
    for (int ln : {1, 2, 3}) {
        const QString lang = languageTag(ln);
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
        if (!seams.dialogs.answered())
            return 1;
        page.StringGrid2->setCurrentCell(2, 0);
        saveShot(*w, out + QStringLiteral("/upload-%1-editing.png").arg(lang));
        page.Image2Click();
        saveShot(*w, out + QStringLiteral("/upload-%1-confirm.png").arg(lang));
        page.Image4Click();
        if (!settle(page))
            return 1;
        saveShot(*w, out + QStringLiteral("/upload-%1-after-run.png").arg(lang));
    }
    for (const QString& name : names)
        writeBytes(QDir::home().filePath(name), "x");
    WindowSeams seams;
    ProgramDir folder(pageSettings(1, 1));
    auto w = seams.start(folder, kNoServer);
    w->show();
    w->chooseMenuEntry(3);
    QTimer::singleShot(500, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->grab().save(out + QStringLiteral("/filedialog-fa-open.png"));
            dialog->close();
        }
    });
    FileDialogs dialogs;
    bool answered = false;
    dialogs.getOpenFileNames(w->Frame_SendFile1, w->Frame_SendFile1->Label4->text(), {},
                             [&answered](const QStringList&) { answered = true; });
    return QTest::qWaitFor([&answered] { return answered; }, 30000) ? 0 : 1;
}
