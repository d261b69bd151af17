// Automatic sending, measured: change detection and the folder choice against a
// plain readdir + statx walk of the same tree in the same run, start-up with a
// long sync list, a lap over sent records, and 1,000 small files sent by the
// page's worker against the same 1,000 client runs alone (local S3 server on
// loopback). Run through bench/autosend.sh; prints Markdown.
#include "clientrun.hpp"
#include "core/autosend/folderscan.h"
#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/storage/runner.h"
#include "gui/sync/Sync.h"
#include "gui/sync/SyncGrid.h"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// Measures automatic sending by driving the program's real window and prints the results as rows
// of one Markdown table. main builds a tree of small files, or reuses a finished one, and then
// runs either one special measure or the usual series on a Bench. The measures start from these
// settings in a program folder of their own, script the folder chooser's answer, and call the
// page's click and timer handlers directly, so that the clock covers just the step of interest.
// When a step's result shows that the wrong thing was measured, qFatal ends the run.
const QByteArray kSettings =
    "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=bench\n[6]\nday=0\n[10]\nsize=5\n";

// The reference: what any walk of the tree must do at least.
qint64 plainWalk(const std::string& path) {
    qint64 entries = 0;
    DIR* dir = ::opendir(path.c_str());
    // A folder that cannot be opened adds nothing, and the walk goes on with its siblings.
    if (!dir)
        return 0;
    while (const dirent* d = ::readdir(dir)) {
        // Only "." and ".." are skipped, as following them would never end. Other names with a
        // leading dot count, such as the tree's own .complete.
        if (d->d_name[0] == '.' && (!d->d_name[1] || (d->d_name[1] == '.' && !d->d_name[2])))
            continue;
        // Cleared first, so that an entry whose statx fails has mode 0: it is counted but not
        // taken for a folder. Links are not followed, so a link back up the tree cannot cause a
        // loop.
        struct statx st {};
        ::statx(::dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st);
        ++entries;
        if (S_ISDIR(st.stx_mode))
            entries += plainWalk(path + '/' + d->d_name);
    }
    ::closedir(dir);
    // Folders count as well as files. The default tree gives 100,000 files, 1,000 inner and 100
    // outer folders and the marker, 101,101 in all.
    return entries;
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values; an empty list gives 0.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Reads the timer without restarting it, with fractions of a millisecond; the timer must have been
// started.
double ms(QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Bytes the heap holds for the program (freed memory that the allocator keeps
// for reuse does not count, so earlier measures do not hide this one).
double heapMB() {
    // Large blocks are mapped on their own and are not part of uordblks, so hblkhd has to be
    // added. The unit is a million bytes, whereas rssMB divides by 1024 twice in effect.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// The marker .complete is written last, so a tree left half built by a stopped run lacks it and is
// made again from nothing. A finished tree is reused as it is; delete it to get one with other
// counts or sizes.
void makeTree(const QString& root, int folders, int perFolder, int bytes) {
    if (QFileInfo::exists(root + QStringLiteral("/.complete")))
        return;
    QDir(root).removeRecursively();
    const QByteArray content(bytes, 'b');
    for (int f = 0; f < folders; ++f) {
        // Ten inner folders share an outer one: f = 57 gives /f5/g57.
        const QString dir = root + QStringLiteral("/f%1/g%2").arg(f / 10).arg(f);
        QDir().mkpath(dir);
        for (int k = 0; k < perFolder; ++k)
            writeBytes(dir + QStringLiteral("/file %1.dat").arg(k), content);
    }
    writeBytes(root + QStringLiteral("/.complete"), {});
}

// Holds what the measures share: the seams, which script the dialogs, and the number of runs. A
// method makes its own program folder and window, so settings and lists do not carry over from one
// measure to another.
struct Bench {
    WindowSeams seams;
    int runs = 5;

    // Puts both timers to an hour so that no tick of their own falls into a measure; the methods
    // call the handlers themselves. restartIdle sets the short intervals again.
    std::unique_ptr<TFMain> window(const ProgramDir& folder, const QString& domain) {
        auto w = seams.start(folder, domain);
        w->Timer_modify->setInterval(3600000);
        w->Timer_sync->setInterval(3600000);
        return w;
    }

    // Takes the walk, the bare scan, the folder choice and the unchanged pass in turn within each
    // run, so that changes in the machine's load touch them alike, and compares medians.
    void walkAndChoice(const QString& root) {
        const std::string path = QFile::encodeName(root).toStdString();
        ProgramDir folder(kSettings);
        auto w = window(folder, kNoServer);
        TFrame_Sync& page = *w->Frame_Sync1;
        QList<double> walk, probe, choice, scanOnly;
        qint64 entries = plainWalk(path); // warms the caches
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer t;
            t.start();
            entries = plainWalk(path);
            walk << ms(t);

            t.restart();
            const qsizetype scanned = rec_list_dir(root).records.size();
            scanOnly << ms(t);
            // An empty scan would be fast and meaningless, so it ends the run.
            if (scanned == 0)
                qFatal("nothing scanned");

            page.Image4Click();
            // The answer has to be in place before the click that opens the chooser.
            seams.dialogs.answers = {root};
            // The clock runs from the click until the answer has been handled, so it includes the
            // work done in the chooser's callback.
            t.restart();
            page.Image2Click();
            // The chooser answers from the event loop; the choice is made in its answer.
            if (!seams.dialogs.answered(600000))
                qFatal("the folder chooser did not answer");
            choice << ms(t);

            // A pass with nothing changed: the probe through the timer's handler.
            folder.setSetting(QStringLiteral("2"), QStringLiteral("sync"), QStringLiteral("1"));
            page.sender().check_sync = 1;
            page.Image3Click();
            t.restart();
            page.Timer_modifyTimer();
            probe << ms(t);
            // Found changes would mean that the pass did more than look, and its time would not be
            // that of an unchanged tree.
            if (!page.syncList().buffer().isEmpty())
                qFatal("the probe found changes in an unchanged tree");
        }
        // The walk's median is the reference: the ratios in the rows below are divided by it.
        const double base = median(walk);
        printf("| plain readdir + statx walk | %lld entries | %.0f ms | 1.00 | |\n",
               static_cast<long long>(entries), base);
        printf("| change-detection pass, nothing changed | | %.0f ms | %.2f | at most 1.5 |\n",
               median(probe), median(probe) / base);
        printf("| folder choice (size, first scan, log/sync written, list shown) | %lld records | "
               "%.0f ms | %.2f | at most 2 |\n",
               static_cast<long long>(page.syncList().count()), median(choice),
               median(choice) / base);
        printf("| of which the first scan alone (rec_list_dir, records in memory) | | %.0f ms | "
               "%.2f | |\n",
               median(scanOnly), median(scanOnly) / base);
        // Output to a pipe is held back in a buffer, and qFatal would lose it; flushing keeps
        // these rows whatever a later measure does.
        fflush(stdout);
    }

    // Uses two windows in turn: the first writes log/sync through a real folder choice and is gone
    // before the second one loads that list under the clock.
    void startUp(const QString& root) {
        ProgramDir folder(kSettings);
        // The list a choice of the tree writes.
        {
            auto w = window(folder, kNoServer);
            seams.dialogs.answers = {root};
            w->Frame_Sync1->Image2Click();
            if (!seams.dialogs.answered(600000))
                qFatal("the folder chooser did not answer");
        }
        const qint64 lines = readTextFile(folder.capture(QStringLiteral("sync"))).lines.size();
        const QString dir = folder.setting(QStringLiteral("7"), QStringLiteral("dir"));
        // The folder is hidden behind "null" while the second window is made and shown, and put
        // back just before the measure, so that the load happens in the timed sync_file_open and
        // not earlier.
        folder.setSetting(QStringLiteral("7"), QStringLiteral("dir"), QStringLiteral("null"));
        auto w = window(folder, kNoServer);
        w->show();
        w->chooseMenuEntry(4);
        // Handles the events of showing the page now, so that they do not count towards the load.
        QCoreApplication::processEvents();
        folder.setSetting(QStringLiteral("7"), QStringLiteral("dir"), dir);
        TFrame_Sync& page = *w->Frame_Sync1;
        const double before = heapMB();
        QElapsedTimer t;
        t.start();
        page.sync_file_open();
        // repaint draws at once, where update would only queue it, so the time includes the
        // painting.
        page.StringGrid1->viewport()->repaint();
        QCoreApplication::processEvents();
        const double load = ms(t);
        // Taken before the scrolling and the record list below, which use heap of their own.
        const double grown = heapMB() - before;
        // Scrolling: 200 steps of a page each, each painted.
        QScrollBar* bar = page.StringGrid1->verticalScrollBar();
        QList<double> frames;
        for (int step = 0; step < 200; ++step) {
            t.restart();
            // Step 0 is the top and step 199 the scroll bar's maximum, so the jumps cover the
            // whole list.
            bar->setValue(bar->maximum() * step / 199);
            page.StringGrid1->viewport()->repaint();
            frames << ms(t);
        }
        printf("| start-up load of log/sync, shown (GetDirSize of the tree included) | %lld lines "
               "| %.0f ms | | under 1000 ms |\n",
               static_cast<long long>(lines), load);
        printf("| heap growth of that load | | %.1f MB | | under 100 MB |\n", grown);
        printf("| grid scroll, one painted jump | | %.2f ms median, %.2f ms worst | | |\n",
               median(frames), *std::max_element(frames.begin(), frames.end()));

        // A lap over sent records: every record "2", one tick.
        QStringList sent;
        // The records need no files behind them: a sent record must not start a worker, and the
        // check after the tick makes sure that none did.
        for (int k = 0; k < 10000; ++k)
            sent << SyncRecord{kStatusSent, QStringLiteral("15/12/2026 08:05:09 PM"), dir,
                               QStringLiteral("/"), QStringLiteral("f%1").arg(k)}
                        .line();
        writeTextFile(folder.capture(QStringLiteral("sync")), sent, TextEncoding::Utf8);
        folder.setSetting(QStringLiteral("2"), QStringLiteral("sync"), QStringLiteral("1"));
        // Loads the list just written, outside the clock.
        page.sync_file_open();
        t.restart();
        page.Timer_syncTimer();
        const double lap = ms(t);
        if (page.sender().Threads != 0)
            qFatal("a worker started for a sent record");
        printf("| a lap over 10,000 sent records (one tick) | | %.2f ms | | under 1000 ms |\n",
               lap);
        fflush(stdout);
    }

    // The server on loopback with the bench's bucket, and the client's alias for it.
    struct Storage {
        // Declared before the server and so destroyed after it; the destructor's body stops the
        // server while the home still exists.
        TempHome home;
        LocalS3Server server;
        QString domain;
        Storage() {
            LocalS3ServerOptions options;
            options.buckets = {QStringLiteral("bench")};
            // Both helpers report failure as text, and an empty string means success.
            const QString error = server.start(options);
            if (!error.isEmpty())
                qFatal("server: %s", qPrintable(error));
            // Has to follow the start, because the alias is made for the running server, whose
            // port is also needed below.
            const QString alias = defineProgramAlias(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                                                     home.mcConfigDir(), server);
            if (!alias.isEmpty())
                qFatal("alias: %s", qPrintable(alias));
            domain = QStringLiteral(".localhost:%1").arg(server.port());
        }
        ~Storage() { server.stop(); }
    };

    void sending(const QString& work, int files) {
        // Declared first so that it is destroyed last: the server keeps running until the window
        // has gone.
        Storage storage;

        const QString root = work + QStringLiteral("/small");
        // Leftover files would make the number of listed records differ from `files`, which is
        // checked below.
        QDir(root).removeRecursively();
        // A hundred files share a folder: k = 257 gives /d2/s257.bin. The comma expression makes
        // that folder while the arguments are evaluated, hence before writeBytes runs.
        for (int k = 0; k < files; ++k)
            writeBytes(
                root + QStringLiteral("/d%1/s%2.bin").arg(k / 100).arg(k),
                (QDir().mkpath(root + QStringLiteral("/d%1").arg(k / 100)), QByteArray(4096, 's')));

        ProgramDir folder(kSettings);
        const ProgramFolder programFolder(folder.path());
        auto w = window(folder, storage.domain);
        TFrame_Sync& page = *w->Frame_Sync1;
        seams.dialogs.answers = {root};
        page.Image2Click();
        if (!seams.dialogs.answered(600000))
            qFatal("the folder chooser did not answer");
        if (page.syncList().count() != files)
            qFatal("the choice listed %lld files", static_cast<long long>(page.syncList().count()));

        // The client alone, one run per file, into another place of the bucket.
        QElapsedTimer t;
        t.start();
        // Runs the upload command for the same records, one after another and each waited for,
        // which gives the cost without the page. The /alone prefix keeps these objects apart from
        // those of the second half.
        for (const SyncRecord& r : page.syncList().records())
            ExecuteAndWaitForCompletion(
                mc::syncUpload(programFolder, r.fullPath(), QStringLiteral("bench"),
                               QStringLiteral("/alone") + r.folder + r.name));
        const double alone = ms(t);

        page.Image3Click();
        // The spy is set up before the tick so that no finished worker is missed.
        QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
        t.restart();
        page.Timer_syncTimer();
        // wait runs the event loop until the next workerFinished, and then Threads is looked at
        // again. The limit of 120 seconds applies to each wait, not to the whole batch.
        while (page.sender().Threads != 0)
            if (!finished.wait(120000))
                qFatal("a worker did not finish");
        const double automatic = ms(t);
        int sentCount = 0;
        // Adds 1 for a sent record. The sum goes into the row, so a figure below `files` shows
        // that the time is not for the full batch.
        for (const SyncRecord& r : page.syncList().records())
            sentCount += r.status == kStatusSent;
        printf("| %d x 4 KiB, the client runs alone | | %.1f s | 1.00 | |\n", files, alone / 1000);
        printf("| %d x 4 KiB by automatic sending (%d sent) | | %.1f s | %.2f | at most 1.5 |\n",
               files, sentCount, automatic / 1000, automatic / alone);
        fflush(stdout);
        page.Image4Click();
    }

    // A file closed in the watched folder while nothing else is sent, until
    // its worker has stored it on the server: `files` times, one after another.
    void latency(const QString& work, int files) {
        Storage storage;
        const QString root = work + QStringLiteral("/latency");
        QDir(root).removeRecursively();
        // The left part of the comma expression makes the folder before the file is written.
        writeBytes((QDir().mkpath(root), root + QStringLiteral("/first.bin")), "first");
        ProgramDir folder(kSettings);
        auto w = window(folder, storage.domain);
        TFrame_Sync& page = *w->Frame_Sync1;
        seams.dialogs.answers = {root};
        page.Image2Click();
        page.Image3Click();
        QSignalSpy finished(&page, &TFrame_Sync::workerFinished);
        // Sends what is already listed first, so that the loop below starts with no worker
        // running.
        page.Timer_syncTimer();
        while (page.sender().Threads != 0)
            if (!finished.wait(120000))
                qFatal("a worker did not finish");
        page.Timer_modifyTimer(); // watching from now on
        QList<double> times;
        for (int k = 0; k < files; ++k) {
            // A second of event loop between files keeps the end of one from running into the time
            // of the next.
            idle(1000);
            // A new file is expected to be appended, so its record is the one at expected - 1. The
            // wait tests the count first, and at() is not reached while that index does not exist
            // yet.
            const qsizetype expected = page.syncList().count() + 1;
            QElapsedTimer t;
            t.start();
            // The clock started just before this, so writing and closing the file belong to the
            // measured time.
            writeBytes(root + QStringLiteral("/new %1.bin").arg(k), QByteArray(4096, 'n'));
            while (page.syncList().count() < expected ||
                   page.syncList().at(expected - 1).status != kStatusSent)
                if (!finished.wait(60000))
                    qFatal("file %d was not sent", k);
            times << ms(t);
        }
        // Sorted here because the row takes its range from the first and the last value.
        std::sort(times.begin(), times.end());
        printf("| a closed file to the server while sending is idle | %d files of 4 KiB | %.2f s "
               "median (%.2f to %.2f) | | under 2 s |\n",
               files, median(times) / 1000, times.first() / 1000, times.last() / 1000);
        fflush(stdout);
        page.Image4Click();
    }

    // Runs the event loop for `msecs`.
    static void idle(int msecs) {
        // A nested loop rather than a sleep, so that timers, signals and file watching go on
        // meanwhile.
        QEventLoop loop;
        QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // This process's CPU time so far (all threads), in seconds.
    static double cpuSeconds() {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The fields after the command's name, which is in parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The text after the name starts with the state, the third field of /proc/self/stat, so
        // indexes 11 and 12 are fields 14 and 15: user and system time in clock ticks. With 100
        // ticks a second, 120 + 30 gives 1.5 seconds. The last closing parenthesis is searched for
        // because the name may hold some itself.
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    static double rssMB() {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        // The line gives kibibytes: "VmRSS: 20480 kB" becomes 20.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        return 0;
    }

    // The program started on a watched tree whose files were all sent: the
    // journal rebuilt from "log/sync" (the program's own way back from a lost
    // journal), then a restart that opens it, the first pass, and the program
    // left idle with its real timers for `idleSeconds`.
    void restartIdle(const QString& tree, int idleSeconds) {
        ProgramDir folder(kSettings);
        {
            // This window lives in a block of its own, so it is gone before log/sync is rewritten
            // below.
            auto w = window(folder, kNoServer);
            seams.dialogs.answers = {tree};
            w->Frame_Sync1->Image2Click();
        }
        // Every record sent, as a finished lap leaves them.
        const QString syncFile = folder.capture(QStringLiteral("sync"));
        QStringList lines = readTextFile(syncFile).lines;
        // Reads each line into a record, changes the status alone and writes it back as a line; a
        // line that cannot be read ends the run.
        for (QString& line : lines) {
            std::optional<SyncRecord> record = readSyncRecord(line);
            if (!record)
                qFatal("an unreadable record");
            record->status = kStatusSent;
            line = record->line();
        }
        writeTextFile(syncFile, lines, TextEncoding::Utf8);
        folder.setSetting(QStringLiteral("2"), QStringLiteral("sync"), QStringLiteral("1"));
        const QString journal = folder.path() + QStringLiteral("/sent.db");
        // The empty suffix stands for the database itself. SQLite keeps the other two beside it,
        // and they have to go with it, or the new journal would meet remains of the old one.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(journal + QLatin1String(suffix));
        QElapsedTimer t;
        t.start();
        double rebuild = 0;
        {
            auto w = window(folder, kNoServer);
            // Read inside the block, so that closing the window is not counted. The block's end
            // then leaves the journal free to be opened alone.
            rebuild = ms(t);
        }
        SendJournal check;
        t.restart();
        if (!check.open(journal))
            qFatal("the journal did not open");
        const double openAlone = ms(t);
        const qint64 entries = check.count();
        // Closed before the next window opens the same journal.
        check.close();

        // What the earlier windows freed goes back to the system first, so the
        // figures below are the restarted program's.
        ::malloc_trim(0);
        const double rssBefore = rssMB();
        t.restart();
        auto w = window(folder, kNoServer);
        const double start = ms(t);
        TFrame_Sync& page = *w->Frame_Sync1;
        t.restart();
        page.Timer_modifyTimer(); // watched anew: the whole tree walked once
        const double firstPass = ms(t);
        const qsizetype records = page.syncList().count();
        // Replaces the hour set by window() with the intervals named in the printed row.
        w->Timer_modify->setInterval(15000);
        w->Timer_sync->setInterval(5000);
        w->Timer_modify->start();
        w->Timer_sync->start();
        // Two seconds to settle, so that work left from the start is not counted as idle load.
        idle(2000);
        const double cpu = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        idle(idleSeconds * 1000);
        // Divides by the time that really passed, not by the time asked for. 0.3 CPU seconds in 60
        // give 0.005, printed as 0.500 %.
        const double idleCpu = (cpuSeconds() - cpu) / (static_cast<double>(wall.elapsed()) / 1000);
        // Runs are counted by the "--" line that ends an entry in the log. The goal is 0, since
        // all records were marked as sent.
        const QByteArray runs = readBytes(folder.argsLog());
        ::malloc_trim(0);
        printf(
            "| journal rebuilt from log/sync at a start (window made, list loaded) | %lld entries "
            "| %.0f ms | | |\n",
            static_cast<long long>(entries), rebuild);
        printf("| journal opened alone | | %.0f ms | | under 1000 ms |\n", openAlone);
        printf(
            "| restart: window made, list loaded, journal opened | %lld records | %.0f ms | | |\n",
            static_cast<long long>(records), start);
        printf(
            "| first pass after the restart (watches set, whole tree walked) | | %.0f ms | | |\n",
            firstPass);
        printf("| idle CPU over %d s with the real timers (15 s and 5 s) | | %.3f %% | | under 0.5 "
               "%% |\n",
               idleSeconds, idleCpu * 100);
        printf("| resident memory after the idle time (whole bench process) | | %.0f MB (%.0f MB "
               "before the restart) | | under 100 MB |\n",
               rssMB(), rssBefore);
        printf("| client runs after the restart (files sent again) | | %lld | | 0 |\n",
               static_cast<long long>(runs.count("--\n")));
        fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The work folder is taken from the first argument, so an option such as --idle has to come
    // after it.
    const QStringList args = app.arguments();
    const QString work = args.value(1, QStringLiteral("/var/tmp/ombrix-bench-autosend"));
    // A variable that is unset, not a number or 0 reads as 0 and gives the default.
    const int folders =
        qEnvironmentVariableIntValue("FOLDERS") ? qEnvironmentVariableIntValue("FOLDERS") : 1000;
    const int perFolder = qEnvironmentVariableIntValue("PER_FOLDER")
                              ? qEnvironmentVariableIntValue("PER_FOLDER")
                              : 100;
    const int small = qEnvironmentVariableIntValue("SMALL_FILES")
                          ? qEnvironmentVariableIntValue("SMALL_FILES")
                          : 1000;
    useTemporaryHome();
    Bench bench;
    const QString tree = work + QStringLiteral("/tree");
    makeTree(tree, folders, perFolder, 16);
    // Printed once in every mode, so the rows of whichever measures follow fit under it.
    printf("| measure | size | time | ratio to the reference | goal |\n|---|---|---|---|---|\n");
    // The detection's own figures, each in a fresh process for its memory.
    if (args.contains(QStringLiteral("--latency"))) {
        bench.latency(work, 20);
        return 0;
    }
    if (args.contains(QStringLiteral("--idle"))) {
        // Zero or a negative value also falls back to 60 seconds.
        bench.restartIdle(tree, qEnvironmentVariableIntValue("IDLE_SECONDS") > 0
                                    ? qEnvironmentVariableIntValue("IDLE_SECONDS")
                                    : 60);
        return 0;
    }
    bench.walkAndChoice(tree);
    bench.startUp(tree);
    // With --no-send the part that needs the local server and the client is left out.
    if (!args.contains(QStringLiteral("--no-send")))
        bench.sending(work, small);
    return 0;
}
