#include "core/autosend/syncsend.h"

#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/storage/runner.h"
#include "core/storage/verdict.h"

#include <QFileInfo>

namespace ombrix {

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
        // The capture keeps the last file's output only; the workers' captures
        // beside the first are made when first needed.
        const QString capture = mc::syncCapture(job.folder, job.slot);
        if (job.slot > 0)
            ensureRecordFile(capture);
        emptyExistingFile(capture);
        const QString local = record.fullPath();
        // The file as it stands before the client reads it: a change while it
        // is sent leaves the journal behind, so the file goes again.
        const std::optional<FileState> before = fileStateOf(local);
        // Gone before its turn: nothing to send, and nothing to try again.
        if (!before && !QFileInfo::exists(local) && !QFileInfo(local).isSymLink()) {
            result.newStatus = kStatusGone;
            return result;
        }
        const bool localEmpty = before && before->size == 0;
        const CommandLine line =
            mc::syncUpload(job.folder, local, job.bucket, record.folder + record.name, job.slot);
        RunWatch watch;
        watch.progress = progress;
        const RunResult run = ExecuteAndWaitForCompletion(line, watch);
        if (!run) {
            result.message = Msg::ClientNotStarted;
            return result;
        }
        FileVerdict verdict = fileVerdict(run.output, record.name, localEmpty);
        // Written while the client read it: what reached the bucket may be a
        // part of it. Not stored as it stands; it goes again.
        if (verdict == FileVerdict::Sent && fileStateOf(local) != before) {
            result.message = Msg::SomeFilesFailed;
            return result;
        }
        if (verdict == FileVerdict::Sent)
            result.sentState = before;
        // No line telling how the file went: it is not known to be stored.
        bool failed = verdict == FileVerdict::None;
        if (verdict != FileVerdict::None) {
            failed = verdict == FileVerdict::Failed;
            const QString status = failed ? kStatusFailed : kStatusSent;
            if (status != record.status)
                result.newStatus = status;
        }
        result.message = failed ? Msg::SomeFilesFailed : Msg::SentSuccessfully;
    } catch (...) {
        // The record stays as it was; the completion step still runs.
    }
    return result;
}

} // namespace ombrix
