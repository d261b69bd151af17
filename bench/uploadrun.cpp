// What the upload page adds to the client's own runs, and how long it takes to
// open on a large record file. Run by bench/upload.sh; prints Markdown rows.
//
//   bench_uploadrun FILES RUNS RECORD_LINES
//
// Against the local S3 server over HTTPS on loopback, with the real `mc`:
//  - clients alone: FILES runs of "mc cp FILE ombrix/bench" through the program's runner,
//    one after another, nothing else (the floor the run cannot go under);
//  - the upload run: the same FILES files chosen on the page, sent and confirmed, timed from
//    the confirmation to the end of the run (record file, verdicts, icons, events between files);
//  - opening the page on a "log/file_sync" of RECORD_LINES lines.
// The two transfers alternate RUNS times; medians are printed.
#include "clientrun.hpp"
#include "core/storage/commands.h"
#include "core/storage/runner.h"
#include "core/upload/uploadlist.h"
#include "gui/sendfile/SendFile.h"
#include "locals3server.hpp"
#include "temphome.hpp"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU seconds of this process itself (not of the clients it starts): what the
// program spends, free of the shared machine's noise in wall time.
double ownCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int fail(const QString& why) {
    std::fprintf(stderr, "bench_uploadrun: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.value(1, QStringLiteral("1000")).toInt();
    const int runs = args.value(2, QStringLiteral("3")).toInt();
    const int recordLines = args.value(3, QStringLiteral("10000")).toInt();

    TempHome home;
    LocalS3Server server;
    LocalS3ServerOptions options;
    options.buckets = {QStringLiteral("bench")};
    if (const QString error = server.start(options); !error.isEmpty())
        return fail(error);
    if (const QString error = defineProgramAlias(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                                                 home.mcConfigDir(), server);
        !error.isEmpty())
        return fail(error);

    ProgramDir folder("[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=bench\n[6]\nday=0\n");
    // The real client itself, without the fixture's argument-noting wrapper.
    QFile::remove(folder.path() + QStringLiteral("/mc"));
    QFile::link(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"),
                folder.path() + QStringLiteral("/mc"));
    QTemporaryDir work;
    QStringList paths;
    for (int k = 0; k < files; ++k) {
        paths << work.filePath(QStringLiteral("file-%1.bin").arg(k, 4, 10, QChar(u'0')));
        writeBytes(paths.last(), QByteArray(4096, char('a' + k % 26)));
    }

    WindowSeams seams;
    auto w = seams.start(folder, QStringLiteral(".localhost:%1").arg(server.port()));
    w->show();
    w->chooseMenuEntry(3);
    TFrame_SendFile& page = *w->Frame_SendFile1;
    const ProgramFolder programFolder(folder.path());

    QList<double> alone, run, aloneCpu, runCpu;
    for (int r = 0; r < runs; ++r) {
        writeBytes(folder.capture(QStringLiteral("send")), {});
        QElapsedTimer clock;
        double cpu = ownCpu();
        clock.start();
        for (const QString& path : paths)
            ExecuteAndWaitForCompletion(mc::upload(programFolder, path, QStringLiteral("bench")));
        alone << clock.elapsed() / 1000.0;
        aloneCpu << ownCpu() - cpu;

        seams.dialogs.fileLists = {paths};
        page.Image3Click();
        // The chooser answers from the event loop, as a real one does.
        if (!seams.dialogs.answered())
            return fail(QStringLiteral("the file chooser did not answer"));
        page.Image2Click();
        if (!page.Panel5->isVisible())
            return fail(QStringLiteral("no confirmation: ") + page.Panel1->text());
        cpu = ownCpu();
        clock.restart();
        page.Image4Click();
        if (!settle(page, 600000))
            return fail(QStringLiteral("the upload run did not end"));
        run << clock.elapsed() / 1000.0;
        runCpu << ownCpu() - cpu;
        const QList<UploadEntry> recorded =
            readUploadRecords(folder.capture(QStringLiteral("file_sync")));
        const auto sent =
            std::count_if(recorded.cbegin(), recorded.cend(),
                          [](const UploadEntry& e) { return e.status == kStatusSent; });
        if (sent != files)
            return fail(QStringLiteral("%1 of %2 files sent").arg(sent).arg(files));
    }

    QByteArray record;
    for (int k = 0; k < recordLines; ++k) {
        UploadEntry entry =
            newUploadEntry(QStringLiteral("/home/user/اسناد/گزارش شماره %1.pdf").arg(k));
        entry.status = QString::number(k % 3);
        record += uploadRecordLine(entry).toUtf8() + "\r\n";
    }
    writeBytes(folder.capture(QStringLiteral("file_sync")), record);
    QList<double> opening;
    for (int r = 0; r < std::max(runs, 5); ++r) {
        w->chooseMenuEntry(2);
        QElapsedTimer clock;
        clock.start();
        w->chooseMenuEntry(3);
        opening << clock.elapsed() / 1000.0;
        if (page.list().size() != recordLines)
            return fail(QStringLiteral("opened %1 entries").arg(page.list().size()));
    }
    server.stop();

    const double a = median(alone), u = median(run);
    std::printf("| %d files of 4 KiB, clients alone | %.2f s | floor |\n", files, a);
    for (int r = 0; r < runs; ++r)
        std::printf("|   run %d | alone %.2f s (program CPU %.2f s) | upload run %.2f s (program "
                    "CPU %.2f s) |\n",
                    r + 1, alone[r], aloneCpu[r], run[r], runCpu[r]);
    std::printf("| %d files of 4 KiB, upload run | %.2f s | %+.1f%% over the clients alone |\n",
                files, u, (u / a - 1) * 100);
    std::printf("| program CPU per file | alone %.2f ms | upload run %.2f ms |\n",
                median(aloneCpu) * 1000 / files, median(runCpu) * 1000 / files);
    std::printf("| opening the page on %d record lines | %.3f s | median of %lld |\n", recordLines,
                median(opening), static_cast<long long>(opening.size()));
    return 0;
}
