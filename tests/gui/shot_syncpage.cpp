// Pictures of the automatic-sending page for docs/screenshots, run by hand under
// Xvfb: shot_syncpage OUTPUT_FOLDER. A watched folder with Persian and English
// names, its list in mixed states, stopped and then running with sending from
// login chosen.
#include "core/autosend/syncrecord.h"
#include "core/base/catalog.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "gui/sync/Sync.h"
#include "gui/sync/SyncGrid.h"
#include "windowfixture.h"

using namespace ombrix;
using namespace ombrix::testsupport;

// Builds one tree of files and one list of records, then starts a window over them for each
// language and pictures the page twice, stopped and running. The tree, the record lines and the
// temporary home are shared by the three passes, while the program folder and its copy of the
// record are new in each. Whatever a pass switches on must therefore be switched off before it
// ends, or the next would not begin from the stopped state.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1, QStringLiteral("."));
    useTemporaryHome();
    QTemporaryDir trees;
    const QString root = trees.filePath(QStringLiteral("Photos"));
    const QList<QPair<QString, QString>> files{
        {QStringLiteral("/"), QStringLiteral("گزارش سالانه ۱۴۰۳.pdf")},
        {QStringLiteral("/"), QStringLiteral("notes.txt")},
        {QStringLiteral("/2024/trip/"), QStringLiteral("beach 01.jpg")},
        {QStringLiteral("/2024/trip/"), QStringLiteral("beach 02.jpg")},
        {QStringLiteral("/سفر/"), QStringLiteral("عکس, شماره ۲.png")},
        {QStringLiteral("/docs/"), QStringLiteral("contract \"final\".docx")},
        {QStringLiteral("/docs/"), QStringLiteral("budget.xlsx")},
    };
    // Paired with the files by position, so both lists must keep the same length: k = 3 makes
    // "beach 02.jpg" the failed one.
    const QStringList statuses{kStatusSent,    kStatusSent,    kStatusSent, kStatusFailed,
                               kStatusWaiting, kStatusWaiting, kStatusSent};
    QStringList lines;
    for (qsizetype k = 0; k < files.size(); ++k) {
        // The root has no slash at its end and each folder part begins and ends with one, so plain
        // joining gives Photos/2024/trip/beach 01.jpg.
        const QString path = root + files[k].first + files[k].second;
        QDir().mkpath(QFileInfo(path).path());
        // Sizes grow with the position, from 300000 bytes for the first file to 2100000 for the
        // seventh, so no two rows show the same size.
        writeBytes(path, QByteArray(300000 * (k + 1), 'x'));
        lines << SyncRecord{statuses[k], scanDateTimeText(QDateTime::currentDateTime()), root,
                            files[k].first, files[k].second}
                     .line();
    }
    for (int ln : {1, 2, 3}) {
        const QString lang = languageTag(ln);
        WindowSeams seams;
        seams.online = false;
        ProgramDir folder(QStringLiteral("[1]\nmc=1\ndone=1\n[2]\nsync=0\n[3]\nlan=%1\n[5]\n"
                                         "buc=alimain\n[6]\nday=30\n[7]\ndir=%2\n[8]\nmenu=0\n"
                                         "[10]\nsize=5\n")
                              .arg(ln)
                              .arg(root)
                              .toUtf8());
        writeTextFile(folder.capture(QStringLiteral("sync")), lines, TextEncoding::Utf8);
        auto w = seams.start(folder, kNoServer);
        // An hour in milliseconds, so that no tick starts a real sending between the pictures.
        w->Timer_sync->setInterval(3600000);
        w->show();
        w->chooseMenuEntry(4);
        TFrame_Sync& page = *w->Frame_Sync1;
        page.StringGrid1->setCurrentIndex(page.gridModel()->index(2, 1));
        saveShot(*w, out + QStringLiteral("/autosend-%1-stopped.png").arg(lang));
        page.Image3Click();
        // Sending from login chosen (the entry goes to the temporary home).
        page.CheckLogin->click();
        // Set after the clicks, so that the page shows a result although no file was sent.
        page.Panel1->setText(ombrix::language(ln, ombrix::Msg::SentSuccessfully));
        saveShot(*w, out + QStringLiteral("/autosend-%1-running.png").arg(lang));
        // A click toggles the box, so this one takes back the login entry that would otherwise
        // stay in the shared home and turn the next pass's click into a switch-off.
        page.CheckLogin->click();
        page.Image4Click();
    }
    return 0;
}
