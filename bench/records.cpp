// The two record files read at their largest: the upload page opened on a long
// "log/file_sync" and the automatic-sending page's start-up on a long "log/sync",
// each as lines the program writes (LINES of them) and as 50 MB of them, and a
// 50 MB file of one line without a break (a file damaged or overwritten), and
// "log/sync" of LINES sent files with the journal lost (rebuilt at start-up).
// For each: the time from the opening to the list shown, the longest time the
// window answered no event meanwhile (a 5 ms timer's longest gap), and how far
// the process's peak resident memory rose. Run through bench/records.sh; prints
// Markdown rows.
#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/upload/uploadlist.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

const QByteArray kSettings =
    "[1]\nmc=1\ndone=1\n[3]\nlan=2\n[5]\nbuc=bench\n[6]\nday=0\n[10]\nsize=5\n";

// kB of /proc/self/status's `key` ("VmRSS", "VmHWM").
long statusKB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(qstrlen(key)) + 1)
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
    return 0;
}

// The peak starts again from the memory in use now.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QByteArray repeatedTo(const QByteArray& line, qint64 bytes, qint64* lines) {
    QByteArray all;
    all.reserve(bytes + line.size());
    *lines = 0;
    while (all.size() < bytes) {
        all += line;
        ++*lines;
    }
    return all;
}

QByteArray uploadLines(qint64 count, qint64 bytes, qint64* lines) {
    QByteArray all;
    *lines = 0;
    for (qint64 k = 0; (count > 0 && k < count) || (bytes > 0 && all.size() < bytes); ++k) {
        UploadEntry entry =
            newUploadEntry(QStringLiteral("/home/user/اسناد/گزارش شماره %1.pdf").arg(k));
        entry.status = QString::number(k % 3);
        all += uploadRecordLine(entry).toUtf8() + "\r\n";
        ++*lines;
    }
    return all;
}

QByteArray syncLines(const QString& root, qint64 count, qint64 bytes, qint64* lines) {
    QByteArray all;
    *lines = 0;
    for (qint64 k = 0; (count > 0 && k < count) || (bytes > 0 && all.size() < bytes); ++k) {
        all +=
            SyncRecord{QString::number(k % 3), QStringLiteral("15/12/2026 08:05:09 PM"), root,
                       QStringLiteral("/f%1/").arg(k / 100), QStringLiteral("file %1.dat").arg(k)}
                .line()
                .toUtf8() +
            "\r\n";
        ++*lines;
    }
    return all;
}

struct Measure {
    double shownMs = 0;
    double stallMs = 0;
    double peakMB = 0;
    qsizetype shown = 0;
};

// `open` runs from the event loop; `shown` says how many rows are in the list.
// The loop turns until `expected` rows are shown (or the list stops growing for
// a long while, for a file that holds none).
Measure measure(
    const std::function<void()>& open, const std::function<qsizetype()>& shown, qsizetype expected,
    const std::function<bool()>& busy = [] { return false; }) {
    Measure m;
    QElapsedTimer gap;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        m.stallMs = std::max(m.stallMs, static_cast<double>(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    // What earlier cases freed goes back to the system first, so it cannot hide this one's growth.
    ::malloc_trim(0);
    const long before = statusKB("VmRSS");
    resetPeak();
    QElapsedTimer clock;
    bool opened = false;
    QTimer::singleShot(0, [&] {
        clock.start();
        open();
        opened = true;
    });
    gap.start();
    beat.start();
    QElapsedTimer idle;
    idle.start();
    qsizetype last = -1;
    while (!opened || shown() < expected || busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (shown() != last) {
            last = shown();
            idle.restart();
        }
        if (idle.elapsed() > 120000)
            break;
    }
    m.shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    beat.stop();
    m.stallMs = std::max(m.stallMs, static_cast<double>(gap.nsecsElapsed()) / 1e6);
    m.peakMB = static_cast<double>(statusKB("VmHWM") - before) / 1024.0;
    m.shown = shown();
    return m;
}

void row(const char* what, qint64 lines, qint64 bytes, const Measure& m) {
    std::printf("| %s | %lld lines, %.1f MB | %lld shown | %.0f ms | %.0f ms | %+.0f MB |\n", what,
                static_cast<long long>(lines), static_cast<double>(bytes) / 1e6,
                static_cast<long long>(m.shown), m.shownMs, m.stallMs, m.peakMB);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const qint64 count = app.arguments().value(1, QStringLiteral("100000")).toLongLong();
    const qint64 big = app.arguments().value(2, QStringLiteral("50")).toLongLong() * 1000 * 1000;
    WindowSeams seams;
    std::printf("| record file | content | rows | opened to shown | longest stall of the window | "
                "peak memory |\n|---|---|---|---|---|---|\n");

    // The upload page: opened from the side menu on "log/file_sync".
    const auto upload = [&](const char* what, const QByteArray& bytes, qint64 lines,
                            qsizetype expected) {
        ProgramDir folder(kSettings);
        writeBytes(folder.capture(QStringLiteral("file_sync")), bytes);
        auto w = seams.start(folder, kNoServer);
        w->show();
        w->chooseMenuEntry(2);
        QCoreApplication::processEvents();
        TFrame_SendFile& page = *w->Frame_SendFile1;
        const Measure m =
            measure([&] { w->chooseMenuEntry(3); }, [&] { return page.list().size(); }, expected,
                    [&] { return page.reading(); });
        row(what, lines, bytes.size(), m);
    };
    qint64 lines = 0;
    QByteArray bytes = uploadLines(count, 0, &lines);
    upload("log/file_sync", bytes, lines, lines);
    bytes = uploadLines(0, big, &lines);
    upload("log/file_sync", bytes, lines, lines);
    bytes = repeatedTo(QByteArray(1000, 'x'), big, &lines);
    upload("log/file_sync, no line break", bytes, 1, 0);

    // The automatic-sending page at start-up: "log/sync" of a reachable folder.
    QTemporaryDir watched;
    const auto sync = [&](const char* what, const QByteArray& bytes, qint64 lines,
                          qsizetype expected, const QString& root, bool rebuilt = false) {
        ProgramDir folder(kSettings);
        writeBytes(folder.capture(QStringLiteral("sync")), bytes);
        auto w = seams.start(folder, kNoServer);
        w->Timer_modify->setInterval(3600000);
        w->show();
        w->chooseMenuEntry(4);
        QCoreApplication::processEvents();
        folder.setSetting(QStringLiteral("7"), QStringLiteral("dir"), root);
        TFrame_Sync& page = *w->Frame_Sync1;
        const Measure m =
            measure([&] { page.sync_file_open(); }, [&] { return page.syncList().count(); },
                    expected, [&] { return page.sender().loading(); });
        row(what, lines, bytes.size(), m);
        if (rebuilt) {
            SendJournal journal;
            journal.open(folder.path() + QStringLiteral("/sent.db"));
            std::printf("(the rebuilt journal holds %lld files)\n",
                        static_cast<long long>(journal.count()));
        }
    };
    bytes = syncLines(watched.path(), count, 0, &lines);
    sync("log/sync", bytes, lines, lines, watched.path());
    bytes = syncLines(watched.path(), 0, big, &lines);
    sync("log/sync", bytes, lines, lines, watched.path());
    bytes = repeatedTo(QByteArray(1000, 'x'), big, &lines);
    sync("log/sync, no line break", bytes, 1, 0, watched.path());

    // The journal lost ("sent.db" deleted while the program was closed): it is
    // rebuilt from "log/sync", each sent record's file looked at. COUNT files,
    // each recorded sent at its modification time, so every one is taken.
    QTemporaryDir kept;
    const qint64 modified = QDateTime::currentSecsSinceEpoch() - 3600;
    const QString when = detectionDateTimeText(QDateTime::fromSecsSinceEpoch(modified));
    QByteArray sent;
    for (qint64 k = 0; k < count; ++k) {
        const QString folder = QStringLiteral("/f%1/").arg(k / 100);
        const QString name = QStringLiteral("file %1.dat").arg(k);
        const QString file = kept.path() + folder + name;
        if (k % 100 == 0)
            QDir().mkpath(kept.path() + folder);
        writeBytes(file, "sent");
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
        sent += SyncRecord{QStringLiteral("2"), when, kept.path(), folder, name}.line().toUtf8() +
                "\r\n";
    }
    sync("log/sync, sent.db lost", sent, count, count, kept.path(), true);
    return 0;
}
