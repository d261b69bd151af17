// Many small files through the program, several client runs at once: the
// upload page's run, the automatic sending from start-up and files dropped
// into a watched folder while the program runs, each with the given numbers
// of runs at once, against the server the client's alias
// "ombrix" names (bench/smallfiles.sh sets it: directly or through the link
// model). Prints one Markdown row per measure.
//
//   bench_smallfiles FILES RUNS_LIST [TAG]      e.g. bench_smallfiles 200 1,2,4,8 direct
//
// OMBRIX_MC_CONFIG_DIR must name the client's configuration with that alias.
#include "core/autosend/syncrecord.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/upload/uploadlist.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <sys/resource.h>

#include <cstdio>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QByteArray kSettings =
    "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=bench\n[6]\nday=0\n[10]\nsize=5\n";

// CPU seconds of this process (not of the clients it starts).
double ownCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "bench_smallfiles: %s\n", qPrintable(why));
    std::exit(1);
}

// A program folder with the real client, and `runs` at once.
void useRealClient(const ProgramDir& folder, int runs) {
    QFile::remove(folder.path() + QStringLiteral("/mc"));
    QFile::link(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                folder.path() + QStringLiteral("/mc"));
    folder.setSetting(QStringLiteral("10"), QStringLiteral("runs"), QString::number(runs));
    // BATCH: the most files a client run of the upload run carries (the program's default without).
    if (const QByteArray batch = qgetenv("BATCH"); !batch.isEmpty())
        folder.setSetting(QStringLiteral("10"), QStringLiteral("batch"),
                          QString::fromLatin1(batch));
}

// The upload page sends `paths` with `runs` at once; seconds from the confirmation to the end.
double uploadRun(const QStringList& paths, int runs, double& cpu) {
    ProgramDir folder(kSettings);
    useRealClient(folder, runs);
    WindowSeams seams;
    auto w = seams.start(folder, QStringLiteral(".localhost"));
    w->show();
    w->chooseMenuEntry(3);
    TFrame_SendFile& page = *w->Frame_SendFile1;
    seams.dialogs.fileLists = {paths};
    page.Image3Click();
    // The chooser answers from the event loop, as a real one does.
    if (!seams.dialogs.answered())
        fail(QStringLiteral("the file chooser did not answer"));
    page.Image2Click();
    if (!page.Panel5->isVisible())
        fail(QStringLiteral("no confirmation: ") + page.Panel1->text());
    const double cpuBefore = ownCpu();
    QElapsedTimer clock;
    clock.start();
    page.Image4Click();
    if (!settle(page, 600000))
        fail(QStringLiteral("the upload run did not end"));
    const double seconds = clock.elapsed() / 1000.0;
    cpu = ownCpu() - cpuBefore;
    const QList<UploadEntry> recorded =
        readUploadRecords(folder.capture(QStringLiteral("file_sync")));
    const auto sent = std::count_if(recorded.cbegin(), recorded.cend(),
                                    [](const UploadEntry& e) { return e.status == kStatusSent; });
    if (sent != paths.size())
        fail(QStringLiteral("upload run: %1 of %2 sent").arg(sent).arg(paths.size()));
    return seconds;
}

// Every record of the sync list sent.
bool allRecordsSent(const TFrame_Sync& page) {
    const QList<SyncRecord>& records = page.syncList().records();
    return std::all_of(records.cbegin(), records.cend(),
                       [](const SyncRecord& r) { return r.status == kStatusSent; });
}

// The figures of a timed automatic sending once all is stored: its seconds and
// the program's CPU since `cpuBefore`; then sending is stopped and its workers
// waited for.
double stopSending(TFrame_Sync& page, QSignalSpy& finished, const QElapsedTimer& clock,
                   double cpuBefore, double& cpu) {
    const double seconds = clock.elapsed() / 1000.0;
    cpu = ownCpu() - cpuBefore;
    page.Image4Click();
    while (page.sender().Threads != 0)
        finished.wait(120000);
    return seconds;
}

// Automatic sending from start-up over a sync list of the folder's files, all
// waiting: seconds from the window's start to the last file stored.
double automaticSending(const QString& root, const QStringList& names, int runs, double& cpu) {
    ProgramDir folder(kSettings + QStringLiteral("[2]\nsync=1\n[7]\ndir=%1\n").arg(root).toUtf8());
    useRealClient(folder, runs);
    QStringList lines;
    for (const QString& name : names)
        lines << SyncRecord{kStatusWaiting, QStringLiteral("15/12/2026 08:05:09 PM"), root,
                            QStringLiteral("/"), name}
                     .line();
    writeTextFile(folder.capture(QStringLiteral("sync")), lines, TextEncoding::Utf8);
    WindowSeams seams;
    const double cpuBefore = ownCpu();
    QElapsedTimer clock;
    clock.start();
    auto w = seams.start(folder, QStringLiteral(".localhost"));
    TFrame_Sync& page = *w->Frame_Sync1;
    QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
    // The first tick of Timer_sync, as soon as the window is up.
    page.Timer_syncTimer();
    while (!allRecordsSent(page)) {
        if (page.sender().Threads == 0)
            page.Timer_syncTimer(); // a lap ended with failures: the next tick
        if (page.sender().Threads != 0 && !finished.wait(120000))
            fail(QStringLiteral("automatic sending: a worker did not finish"));
        if (clock.elapsed() > 600000)
            fail(QStringLiteral("automatic sending: not all sent in 10 minutes"));
    }
    return stopSending(page, finished, clock, cpuBefore, cpu);
}

// The files written one after another into the watched folder of a running
// program, sending on and the folder watched: seconds from the first file
// written to the last one stored. The window's timers run as they do for a
// user (the 15 s check among them).
double droppedIntoWatched(const QStringList& names, qsizetype fileBytes, int runs, double& cpu) {
    QTemporaryDir work;
    const QString watched = work.filePath(QStringLiteral("watched"));
    QDir().mkpath(watched);
    ProgramDir folder(kSettings +
                      QStringLiteral("[2]\nsync=1\n[7]\ndir=%1\n").arg(watched).toUtf8());
    useRealClient(folder, runs);
    writeBytes(folder.capture(QStringLiteral("sync")), {});
    WindowSeams seams;
    auto w = seams.start(folder, QStringLiteral(".localhost"));
    TFrame_Sync& page = *w->Frame_Sync1;
    page.Timer_modifyTimer(); // the watch is set
    if (!page.sender().watcher().watching())
        fail(QStringLiteral("dropped: the folder is not watched"));
    QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
    const auto allStored = [&page, &names] {
        return page.syncList().count() == names.size() && allRecordsSent(page);
    };
    const double cpuBefore = ownCpu();
    QElapsedTimer clock;
    clock.start();
    for (qsizetype k = 0; k < names.size(); ++k)
        writeBytes(watched + u'/' + names[k], QByteArray(fileBytes, char('A' + k % 26)));
    while (!allStored()) {
        if (!finished.wait(120000) && page.sender().Threads == 0 && !allStored())
            fail(QStringLiteral("dropped: %1 of %2 listed, nothing sent in 2 minutes")
                     .arg(page.syncList().count())
                     .arg(names.size()));
        if (clock.elapsed() > 600000)
            fail(QStringLiteral("dropped: not all sent in 10 minutes"));
    }
    return stopSending(page, finished, clock, cpuBefore, cpu);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.value(1, QStringLiteral("200")).toInt();
    const QStringList runsList = args.value(2, QStringLiteral("1,4")).split(u',');
    const QString tag = args.value(3, QStringLiteral("direct"));
    if (qEnvironmentVariableIsEmpty("OMBRIX_MC_CONFIG_DIR"))
        fail(QStringLiteral("OMBRIX_MC_CONFIG_DIR is not set"));

    // FILE_BYTES: each file's size (4 KiB without).
    const qsizetype fileBytes = qEnvironmentVariableIntValue("FILE_BYTES") > 0
                                    ? qEnvironmentVariableIntValue("FILE_BYTES")
                                    : 4096;
    const QByteArray sizeText = QByteArray::number(fileBytes / 1024) + " KiB";
    QTemporaryDir work;
    QStringList paths, names;
    const QString root = work.filePath(QStringLiteral("folder"));
    QDir().mkpath(root);
    for (int k = 0; k < files; ++k) {
        names << QStringLiteral("small-%1.bin").arg(k, 4, 10, QChar(u'0'));
        paths << root + u'/' + names.last();
        writeBytes(paths.last(), QByteArray(fileBytes, char('a' + k % 26)));
    }
    // UPLOAD_ONLY=1: the upload run alone; AUTO_ONLY=1: the automatic sending alone.
    const bool upload = qgetenv("AUTO_ONLY") != "1";
    const bool automatic = qgetenv("UPLOAD_ONLY") != "1";
    for (const QString& text : runsList) {
        const int runs = text.toInt();
        double cpu = 0;
        if (upload) {
            const double seconds = uploadRun(paths, runs, cpu);
            std::printf("| %s | upload run, %d at once, batch %s | %d x %s | %.2f s | program CPU "
                        "%.2f ms/file |\n",
                        qPrintable(tag), runs,
                        qEnvironmentVariableIsEmpty("BATCH") ? "default"
                                                             : qgetenv("BATCH").constData(),
                        files, sizeText.constData(), seconds, cpu * 1000 / files);
            std::fflush(stdout);
        }
        if (!automatic)
            continue;
        const double fromStart = automaticSending(root, names, runs, cpu);
        std::printf("| %s | automatic sending from start-up, %d at once | %d x %s | %.2f s | "
                    "program CPU %.2f ms/file |\n",
                    qPrintable(tag), runs, files, sizeText.constData(), fromStart,
                    cpu * 1000 / files);
        std::fflush(stdout);
        const double dropped = droppedIntoWatched(names, fileBytes, runs, cpu);
        std::printf("| %s | dropped into the watched folder of the running program, %d at once | "
                    "%d x %s | %.2f s | program CPU %.2f ms/file |\n",
                    qPrintable(tag), runs, files, sizeText.constData(), dropped,
                    cpu * 1000 / files);
        std::fflush(stdout);
    }
    return 0;
}
