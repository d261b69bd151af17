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
        throw Error(Msg::CannotWrite, capture);
    for (const QString& line : lines)
        file.write(line.toUtf8() + '\n');
}

} // namespace

UploadRun::UploadRun(UploadList& list, ProgramFolder folder, QString bucket,
                     std::function<bool()> online, QObject* parent)
    : QObject(parent), m_list(list), m_folder(std::move(folder)), m_bucket(std::move(bucket)),
      m_online(std::move(online)) {}

void UploadRun::record() {
    writeUploadRecords(m_folder.uploadRecordFile(), m_list.entries());
}

void UploadRun::start() {
    if (m_running)
        return;
    m_running = true;
    m_cancelled = false;
    m_ending = false;
    m_next = 0;
    m_count = m_list.size();
    m_lastStarted = -1;
    m_alone = false;
    m_slotBusy = QList<bool>(m_atOnce, false);
    m_flights.clear();
    m_shortfall = {};
    m_error.clear();
    fill();
}

void UploadRun::cancel() {
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    for (const Flight& flight : std::as_const(m_flights))
        if (flight.job)
            flight.job->cancel();
    endWhenIdle();
}

void UploadRun::fill() {
    try {
        while (!m_cancelled && m_error.isEmpty() && m_next < m_count &&
               m_flights.size() < m_atOnce && !m_alone) {
            // The list emptied by a cancel: nothing is left to send.
            if (m_next >= m_list.size()) {
                m_cancelled = true;
                break;
            }
            const qsizetype k = m_next;
            const UploadEntry entry = m_list.at(k);
            const QFileInfo local(entry.path);
            const bool parts =
                m_atOnce > 1 && entry.status != kStatusSent && local.size() >= mc::kPartsFromBytes;
            // It waits until the runs in flight have ended.
            if (parts && !m_flights.isEmpty())
                break;
            ++m_next;
            tell(events.reached, k);
            if (entry.status == kStatusSent) {
                tell(events.statusShown, k, entry.status);
                continue;
            }
            if (!m_online()) {
                m_shortfall.offline = true;
                tell(events.message, Msg::NoInternet);
                continue;
            }
            // One at a time, the runs append to "log/send" itself; several at
            // once, each has a capture of its own, made the first time it is
            // needed, and "log/send" gets its output once it has ended.
            const int slot = m_atOnce > 1 ? static_cast<int>(m_slotBusy.indexOf(false)) + 1 : 0;
            const CommandLine line = uploadCommand(m_folder, entry, m_bucket, slot);
            if (slot > 0)
                ensureRecordFile(line.captureFile);
            Flight flight{entry, slot, local.isFile() && local.size() == 0, nullptr};
            if (slot > 0)
                m_slotBusy[slot - 1] = true;
            m_alone = parts;
            tell(events.fileStarted, k + 1, m_count, entry.name);
            tell(events.commandStarted, line);
            m_lastStarted = k;
            flight.job = startClientJob(
                line, this, [this, k](const RunResult& result) { ended(k, result); },
                [this, k](qint64 done, qint64 total) {
                    // With several at once, the progress shown is the last started file's.
                    if (k == m_lastStarted)
                        tell(events.fileProgress, done, total);
                });
            m_flights.insert(k, flight);
            // Cancelled while it was being told.
            if (m_cancelled)
                flight.job->cancel();
        }
    } catch (const Error& e) {
        fail(e.text());
    }
    endWhenIdle();
}

void UploadRun::ended(qsizetype k, const RunResult& result) {
    const Flight flight = m_flights.take(k);
    if (flight.slot > 0)
        m_slotBusy[flight.slot - 1] = false;
    m_alone = false;
    if (!result) {
        m_shortfall.notStarted = true;
        tell(events.message, Msg::ClientNotStarted);
    } else if (!result.error.isEmpty()) {
        fail(result.error);
    } else if (!m_cancelled && m_error.isEmpty() && k < m_list.size()) {
        try {
            if (flight.slot > 0)
                appendOutput(mc::uploadCapture(m_folder), result.output);
            judge(k, flight.entry, flight.localEmpty, result.output);
        } catch (const Error& e) {
            fail(e.text());
        }
    }
    fill();
}

void UploadRun::fail(const QString& text) {
    if (m_error.isEmpty())
        m_error = text;
    for (const Flight& flight : std::as_const(m_flights))
        if (flight.job)
            flight.job->cancel();
}

void UploadRun::endWhenIdle() {
    if (!m_running || m_ending || !m_flights.isEmpty())
        return;
    const bool more = !m_cancelled && m_error.isEmpty() && m_next < m_count;
    if (more)
        return;
    m_ending = true;
    End end = End::Finished;
    if (!m_error.isEmpty()) {
        end = End::Failed;
    } else if (m_cancelled) {
        end = End::Cancelled;
        // Clients stopped by the cancel wrote their last lines after it emptied the captures.
        for (int slot = 0; slot <= m_atOnce; ++slot)
            if (QFileInfo::exists(mc::uploadCapture(m_folder, slot)))
                emptyExistingFile(mc::uploadCapture(m_folder, slot));
    } else {
        tellEnd();
    }
    QMetaObject::invokeMethod(
        this,
        [this, end] {
            m_running = false;
            emit finished(end);
        },
        Qt::QueuedConnection);
}

void UploadRun::tellEnd() {
    if (!m_online())
        m_shortfall.offline = true;
    if (m_shortfall.notStarted)
        tell(events.message, Msg::ClientNotStarted);
    else if (m_shortfall.offline)
        tell(events.message, Msg::NoInternet);
    else if (m_shortfall.failed)
        tell(events.message, Msg::SomeFilesFailed);
    else
        tell(events.message, Msg::SentSuccessfully);
}

void UploadRun::judge(qsizetype k, const UploadEntry& entry, bool localEmpty,
                      const QStringList& output) {
    const FileVerdict verdict = fileVerdict(output, entry.name, localEmpty);
    if (verdict == FileVerdict::None) {
        m_shortfall.failed = true; // not known to be stored
        return;
    }
    UploadEntry& judged = m_list[k];
    judged.status = statusAfter(verdict, entry.status);
    tell(events.statusShown, k, judged.status);
    m_shortfall.failed = m_shortfall.failed || verdict == FileVerdict::Failed;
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
