#include "core/upload/uploadrun.h"

#include "core/base/tell.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"

#include <QFileInfo>

namespace ombrix {

UploadRun::UploadRun(UploadList& list, ProgramFolder folder, QString bucket, ClientRun run,
                     std::function<bool()> online, std::function<bool()> cancelled)
    : m_list(list), m_folder(std::move(folder)), m_bucket(std::move(bucket)),
      m_run(std::move(run)), m_online(std::move(online)), m_cancelled(std::move(cancelled)) {}

void UploadRun::record() {
    writeUploadRecords(m_folder.uploadRecordFile(), m_list.entries());
}

UploadRun::End UploadRun::send() {
    Shortfall shortfall;
    const qsizetype count = m_list.size();
    for (qsizetype k = 0; k < count; ++k) {
        if (m_cancelled() || k >= m_list.size())
            return End::Cancelled;
        if (!sendEntry(k, count, shortfall))
            return End::Cancelled;
    }
    if (!m_online())
        shortfall.offline = true;
    if (shortfall.notStarted)
        tell(events.message, Msg::ClientNotStarted);
    else if (shortfall.offline)
        tell(events.message, Msg::NoInternet);
    else if (shortfall.failed)
        tell(events.message, Msg::SomeFilesFailed);
    else
        tell(events.message, Msg::SentSuccessfully);
    return End::Finished;
}

bool UploadRun::sendEntry(qsizetype k, qsizetype count, Shortfall& shortfall) {
    tell(events.reached, k);
    const UploadEntry entry = m_list.at(k);
    if (entry.status == kStatusSent) {
        tell(events.statusShown, k, entry.status);
        return true;
    }
    if (!m_online()) {
        shortfall.offline = true;
        tell(events.message, Msg::NoInternet);
        return true;
    }
    const QFileInfo local(entry.path);
    const bool localEmpty = local.isFile() && local.size() == 0;
    tell(events.fileStarted, k + 1, count, entry.name);
    RunWatch watch;
    watch.progress = events.fileProgress;
    watch.stopRequested = m_cancelled;
    const RunResult result = m_run(uploadCommand(m_folder, entry, m_bucket), watch);
    if (!result) {
        shortfall.notStarted = true;
        tell(events.message, Msg::ClientNotStarted);
        return true;
    }
    tell(events.betweenFiles);
    if (m_cancelled() || k >= m_list.size()) {
        // A client stopped by the cancel wrote its last line after the cancel
        // emptied the capture.
        if (m_cancelled())
            emptyExistingFile(mc::uploadCapture(m_folder));
        return false;
    }
    const FileVerdict verdict = fileVerdict(result.output, entry.name, localEmpty);
    if (verdict == FileVerdict::None) {
        shortfall.failed = true; // not known to be stored
        return true;
    }
    UploadEntry& judged = m_list[k];
    judged.status = statusAfter(verdict, entry.status);
    tell(events.statusShown, k, judged.status);
    shortfall.failed = shortfall.failed || verdict == FileVerdict::Failed;
    if (judged.status != entry.status)
        rewriteRecordLine(m_folder.uploadRecordFile(), uploadRecordLine(entry),
                          uploadRecordLine(judged));
    return true;
}

CommandLine uploadCommand(const ProgramFolder& folder, const UploadEntry& entry,
                          const QString& bucket) {
    return mc::upload(folder, entry.path, bucket, entry.type == QStringLiteral("mv"));
}

QString statusAfter(FileVerdict verdict, const QString& status) {
    switch (verdict) {
    case FileVerdict::Sent:
        return kStatusSent;
    case FileVerdict::Failed:
        return kStatusFailed;
    case FileVerdict::None:
        break;
    }
    return status;
}

void cancelUploads(UploadList& list, const ProgramFolder& folder) {
    list.clear();
    emptyExistingFile(folder.uploadRecordFile());
    emptyExistingFile(mc::uploadCapture(folder));
}

} // namespace ombrix
