#include "core/autosend/syncsend.h"

#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/storage/runner.h"
#include "core/storage/verdict.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix {

namespace {

// The capture's text from `offset` on: the output of the command that ran after.
QStringList outputFrom(const QString& capture, qint64 offset) {
    QFile file(capture);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return splitLines(QString::fromUtf8(file.readAll()));
}

} // namespace

SyncSendResult sendSyncRecord(const SyncSendJob& job, const std::function<bool()>& online,
                              const std::function<void(qint64 done, qint64 total)>& progress) {
    SyncSendResult result;
    const SyncRecord& record = job.record;
    if (record.status == kStatusSent) {
        result.message = Msg::SentSuccessfully;
        return result;
    }
    if (!online()) {
        result.message = Msg::NoInternet;
        return result;
    }
    try {
        const QString capture = job.folder.capture(QStringLiteral("file_dirsync"));
        QFile emptied(capture);
        if (!emptied.exists() || !emptied.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return result;
        emptied.close();
        const qint64 before = QFileInfo(capture).size();
        const QString local = record.fullPath();
        const QFileInfo localInfo(local);
        const bool localEmpty = localInfo.isFile() && localInfo.size() == 0;
        const CommandLine line =
            mc::syncUpload(job.folder, local, job.bucket, record.folder + record.name);
        RunWatch watch;
        watch.progress = progress;
        if (!ExecuteAndWaitForCompletion(line, watch)) {
            result.message = Msg::ConnectFailed;
            return result;
        }
        const FileVerdict verdict =
            fileVerdict(outputFrom(capture, before), record.name, localEmpty);
        bool failed = false;
        if (verdict != FileVerdict::None) {
            failed = verdict == FileVerdict::Failed;
            const QString status = failed ? kStatusFailed : kStatusSent;
            if (status != record.status) {
                SyncRecord changed = record;
                changed.status = status;
                result.newStatus = status;
                rewriteSyncLine(job.folder.capture(QStringLiteral("sync")), record.line(),
                                changed.line());
            }
        }
        result.message = failed ? Msg::SomeFilesFailed : Msg::SentSuccessfully;
    } catch (...) {
        // The record stays as it was; the completion step still runs.
    }
    return result;
}

void rewriteSyncLine(const QString& syncFile, const QString& oldLine, const QString& newLine) {
    TextContent content = readTextFile(syncFile);
    bool changed = false;
    for (QString& line : content.lines) {
        if (line == oldLine) {
            line = newLine;
            changed = true;
        }
    }
    if (changed)
        writeTextFile(syncFile, content.lines, content.encoding, content.lineBreak);
}

} // namespace ombrix
