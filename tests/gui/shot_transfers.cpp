// Pictures of the download and upload pages in the middle of a transfer, for
// docs/screenshots, run by hand under Xvfb: shot_transfers OUTPUT_FOLDER. The
// progress stand-in reports a 200 MiB file two fifths through at about 40 MB/s.
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "standinclient.h"
#include "windowfixture.h"

#include <QFile>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

constexpr qint64 kTotal = 200 * 1024 * 1024;
// Both products are worked out as int before they widen: 200 MiB is 209715200 and fits, but 2048
// MiB would overflow.
constexpr qint64 kLast = 80 * 1024 * 1024;

// Gives "done total" pairs joined by commas, at 44, 56, 68 and 80 MiB, beginning "46137344
// 209715200,58720256 209715200". The steps must land exactly on kLast, because the handlers
// compare for equality and would otherwise never save a picture or release the client.
QByteArray steps() {
    QByteArray text;
    for (qint64 done = 44 * 1024 * 1024; done <= kLast; done += 12 * 1024 * 1024)
        text += (text.isEmpty() ? "" : ",") + QByteArray::number(done) + ' ' +
                QByteArray::number(kTotal);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1, QStringLiteral("."));
    useTemporaryHome();
    QTemporaryDir files;
    const QStringList names{QStringLiteral("پشتیبان سالانه ۱۴۰۳.zip"),
                            QStringLiteral("notes, draft 2.txt"),
                            QStringLiteral("عکس های سفر.zip")};
    QStringList paths;
    // Files of the size the stand-in reports, without taking the room (sparse).
    for (const QString& name : names) {
        paths << files.filePath(name);
        QFile file(paths.last());
        if (!file.open(QIODevice::WriteOnly) || !file.resize(kTotal))
            return 1;
    }
    // One step of 12 MiB in 300 ms is about 42 MB/s, the speed the pages show. Set before any
    // client starts, since a child process takes its environment at its start.
    qputenv("OMBRIX_STANDIN_STEP_MS", "300");
    for (int ln : {1, 2, 3}) {
        const QString lang = languageTag(ln);
        WindowSeams seams;
        // With runs=1 the uploads go one at a time, so the progress pictured is that of the first
        // file alone.
        ProgramDir folder(QStringLiteral("[1]\nmc=1\ndone=1\n[3]\nlan=%1\n[5]\nbuc=alimain\n"
                                         "[6]\nday=30\n[8]\nmenu=0\n[10]\nruns=1\n")
                              .arg(ln)
                              .toUtf8());
        folder.setSetting("7", "dir2", "Ombrix:");
        writeBytes(folder.capture("filename"),
                   "[2024-06-11 10:00:00 UTC]  17KiB STANDARD notes, draft 2.txt\n"
                   "[2024-03-19 23:59:59 UTC]   0B photos/\n"
                   "[2025-03-20 08:00:00 UTC] 200MiB STANDARD \xd9\xbe\xd8\xb4\xd8\xaa\xdb\x8c"
                   "\xd8\xa8\xd8\xa7\xd9\x86.zip\n");
        ProgressStandIn client(folder, steps());
        auto w = seams.start(folder, kNoServer);
        w->show();

        // The download page: the third entry goes.
        TFrame_ReceiveFile& download = *w->Frame_ReceiveFile1;
        w->Label7Click();
        download.StringGrid1->setCurrentCell(3, 0);
        QObject::connect(&download, &TFrame_ReceiveFile::transferProgress, &download,
                         [&](qint64 done, qint64, const QString&) {
                             if (done != kLast)
                                 return;
                             saveShot(*w,
                                      out + QStringLiteral("/download-%1-transfer.png").arg(lang));
                             // Released only after the picture is saved, or the bar could have
                             // moved on.
                             client.go();
                         });
        // The answer to the save dialog has to be ready before the click that asks for it.
        seams.dialogs.answers = {files.filePath(QStringLiteral("saved.zip"))};
        download.Image2Click();
        if (!settle(*w))
            return 1;

        // The upload page: the first of three files goes.
        ProgressStandIn again(folder, steps());
        TFrame_SendFile& upload = *w->Frame_SendFile1;
        w->chooseMenuEntry(3);
        // One answer holding three paths: the dialog is asked once and returns them together.
        seams.dialogs.fileLists = {paths};
        upload.Image3Click();
        if (!seams.dialogs.answered())
            return 1;
        QObject::connect(&upload, &TFrame_SendFile::transferProgress, &upload,
                         [&](qint64 done, qint64, const QString&) {
                             if (done != kLast)
                                 return;
                             saveShot(*w,
                                      out + QStringLiteral("/upload-%1-transfer.png").arg(lang));
                             again.go();
                         });
        // The first click opens the panel that asks about the sending, the second starts it.
        upload.Image2Click();
        upload.Image4Click();
        if (!settle(upload))
            return 1;
    }
    return 0;
}
