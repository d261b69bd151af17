#include "core/upload/uploadrun.h"

#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/tell.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace ombrix {

namespace {

// A run's output at the end of the capture that keeps every run's.
void appendOutput(const QString& capture, const QStringList& lines) {
    QFile file(capture);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw Error(cannotWriteText(capture));
    for (const QString& line : lines)
        file.write(line.toUtf8() + '\n');
}

} // namespace

UploadRun::UploadRun(UploadList& list, ProgramFolder folder, QString bucket, ClientRun run,
                     std::function<bool()> online, std::function<bool()> cancelled)
    : m_list(list), m_folder(std::move(folder)), m_bucket(std::move(bucket)),
      m_run(std::move(run)), m_online(std::move(online)), m_cancelled(std::move(cancelled)) {}

void UploadRun::record() {
    writeUploadRecords(m_folder.uploadRecordFile(), m_list.entries());
}

UploadRun::End UploadRun::send() {
    if (m_atOnce > 1 && m_several)
        return sendSeveral();
    Shortfall shortfall;
    const qsizetype count = m_list.size();
    for (qsizetype k = 0; k < count; ++k) {
        if (m_cancelled() || k >= m_list.size())
            return End::Cancelled;
        if (!sendEntry(k, count, shortfall))
            return End::Cancelled;
    }
    tellEnd(shortfall);
    return End::Finished;
}

void UploadRun::tellEnd(Shortfall& shortfall) {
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
}

UploadRun::End UploadRun::sendSeveral() {
    Shortfall shortfall;
    const qsizetype count = m_list.size();
    struct Flight {
        UploadEntry entry;
        int slot = 0;
        bool localEmpty = false;
    };
    QHash<qsizetype, Flight> flights;
    QList<bool> slotBusy(m_atOnce, false);
    bool alone = false; // a file sent in parts is in flight
    bool stopped = false;
    qsizetype k = 0;
    qsizetype lastStarted = -1;
    const auto next = [&]() -> std::optional<SeveralRun> {
        for (; k < count; ++k) {
            if (m_cancelled() || k >= m_list.size()) {
                stopped = true;
                return std::nullopt;
            }
            if (alone)
                return std::nullopt;
            const UploadEntry entry = m_list.at(k);
            const QFileInfo local(entry.path);
            const bool parts = entry.status != kStatusSent && local.size() >= mc::kPartsFromBytes;
            // It waits until the runs in flight have ended.
            if (parts && !flights.isEmpty())
                return std::nullopt;
            tell(events.reached, k);
            if (entry.status == kStatusSent) {
                tell(events.statusShown, k, entry.status);
                continue;
            }
            if (!m_online()) {
                shortfall.offline = true;
                tell(events.message, Msg::NoInternet);
                continue;
            }
            const int slot = static_cast<int>(slotBusy.indexOf(false));
            slotBusy[slot] = true;
            alone = parts;
            // Each run in flight has a capture of its own; "log/send" gets every
            // run's output once it has ended.
            const CommandLine line = uploadCommand(m_folder, entry, m_bucket, slot + 1);
            // A capture of its own, made the first time it is needed.
            ensureRecordFile(line.captureFile);
            flights.insert(k, Flight{entry, slot, local.isFile() && local.size() == 0});
            tell(events.fileStarted, k + 1, count, entry.name);
            lastStarted = k;
            const qsizetype id = k++;
            return SeveralRun{id, line, [this, id, &lastStarted](qint64 done, qint64 total) {
                                  if (id == lastStarted)
                                      tell(events.fileProgress, done, total);
                              }};
        }
        return std::nullopt;
    };
    const auto ended = [&](qsizetype id, const RunResult& result) {
        const Flight flight = flights.take(id);
        slotBusy[flight.slot] = false;
        alone = false;
        if (!result) {
            shortfall.notStarted = true;
            tell(events.message, Msg::ClientNotStarted);
            return;
        }
        if (m_cancelled() || id >= m_list.size()) {
            stopped = true;
            return;
        }
        appendOutput(mc::uploadCapture(m_folder), result.output);
        judge(id, flight.entry, flight.localEmpty, result.output, shortfall);
    };
    RunWatch watch;
    watch.stopRequested = m_cancelled;
    m_several(m_atOnce, next, ended, watch);
    tell(events.betweenFiles);
    if (stopped || m_cancelled()) {
        // Clients stopped by the cancel wrote their last lines after it emptied the captures.
        if (m_cancelled())
            for (int slot = 0; slot <= m_atOnce; ++slot)
                if (QFileInfo::exists(mc::uploadCapture(m_folder, slot)))
                    emptyExistingFile(mc::uploadCapture(m_folder, slot));
        return End::Cancelled;
    }
    tellEnd(shortfall);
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
    judge(k, entry, localEmpty, result.output, shortfall);
    return true;
}

void UploadRun::judge(qsizetype k, const UploadEntry& entry, bool localEmpty,
                      const QStringList& output, Shortfall& shortfall) {
    const FileVerdict verdict = fileVerdict(output, entry.name, localEmpty);
    if (verdict == FileVerdict::None) {
        shortfall.failed = true; // not known to be stored
        return;
    }
    UploadEntry& judged = m_list[k];
    judged.status = statusAfter(verdict, entry.status);
    tell(events.statusShown, k, judged.status);
    shortfall.failed = shortfall.failed || verdict == FileVerdict::Failed;
    if (judged.status != entry.status)
        rewriteRecordLine(m_folder.uploadRecordFile(), uploadRecordLine(entry),
                          uploadRecordLine(judged));
}

CommandLine uploadCommand(const ProgramFolder& folder, const UploadEntry& entry,
                          const QString& bucket, int slot) {
    return mc::upload(folder, entry.path, bucket, entry.type == QStringLiteral("mv"), slot);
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
    // Files deleted by hand are made again rather than stopping the cancel.
    for (const QString& file : {folder.uploadRecordFile(), mc::uploadCapture(folder)}) {
        ensureRecordFile(file);
        emptyExistingFile(file);
    }
}

} // namespace ombrix
