#include "core/upload/uploadrun.h"

#include "core/base/catalog.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/shownname.h"
#include "core/base/tell.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/storage/transferprogress.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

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

UploadRun::~UploadRun() {
    for (const Flight& flight : std::as_const(m_flights))
        if (flight.batch())
            QFile::remove(flight.listFile);
}

void UploadRun::record() {
    writeUploadRecords(m_folder.uploadRecordFile(), m_list.entries());
    // Where each entry's line begins (UTF-8, CR LF), so that a verdict
    // rewrites its own line in place, without reading the file.
    m_recordAt.clear();
    m_recordAt.reserve(m_list.size());
    qint64 at = 0;
    for (const UploadEntry& entry : m_list.entries()) {
        m_recordAt.append(at);
        at += uploadRecordLine(entry).toUtf8().size() + 2;
    }
}

void UploadRun::start() {
    if (m_running)
        return;
    m_running = true;
    m_cancelled = false;
    m_ending = false;
    m_next = 0;
    m_count = m_list.size();
    m_alone = false;
    m_slotBusy = QList<bool>(m_atOnce, false);
    m_flights.clear();
    m_shortfall = {};
    m_error.reset();
    m_filesDone = 0;
    m_storedEnded = 0;
    m_bytes = 0;
    for (qsizetype k = 0; k < m_count; ++k)
        if (m_list.at(k).status != kStatusSent)
            m_bytes += std::max<qint64>(0, QFileInfo(m_list.at(k).path).size());
    fill();
}

UploadRunProgress UploadRun::progress() const {
    UploadRunProgress p;
    p.files = m_count;
    p.filesDone = std::min(m_filesDone, m_count);
    p.bytes = m_bytes;
    qint64 stored = m_storedEnded;
    int latest = -1;
    for (auto it = m_flights.cbegin(); it != m_flights.cend(); ++it) {
        // A batch's client counts every file of it; its results may come first.
        qint64 judged = 0;
        for (const FlightFile& file : it->files)
            judged += file.stored ? file.size : 0;
        stored += std::max(it->clientDone, judged);
        latest = std::max(latest, it.key());
    }
    p.bytesStored = std::min(stored, m_bytes);
    if (latest >= 0) {
        for (const FlightFile& file : m_flights[latest].files) {
            if (!file.judged) {
                p.sending = file.entry.name;
                break;
            }
        }
    }
    return p;
}

void UploadRun::tellProgress() {
    if (events.progress && m_running && !m_cancelled)
        events.progress(progress());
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
        while (!m_cancelled && !m_error && m_next < m_count && m_flights.size() < m_atOnce &&
               !m_alone) {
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
                ++m_filesDone;
                tell(events.statusShown, k, entry.status);
                continue;
            }
            if (!m_online()) {
                m_shortfall.offline = true;
                ++m_filesDone;
                tell(events.message, Msg::NoInternet);
                continue;
            }
            Flight flight;
            flight.files =
                gather({k, entry, local.isFile() && local.size() == 0, false, local.size()}, parts);
            m_alone = parts;
            startFlight(std::move(flight));
        }
    } catch (const Error& e) {
        fail(e);
    }
    tellProgress();
    endWhenIdle();
}

QList<UploadRun::FlightFile> UploadRun::gather(FlightFile first, bool parts) {
    QList<FlightFile> files{first};
    qint64 bytes = QFileInfo(first.entry.path).size();
    // A file sent in parts has a run of its own, also one at a time.
    if (m_batchFiles <= 1 || parts || bytes >= mc::kPartsFromBytes)
        return files;
    // Spread over the runs at once: a few files still go one a run, side by side.
    const qsizetype wanted = std::min<qsizetype>(m_batchFiles, (m_count + m_atOnce - 1) / m_atOnce);
    QSet<QString> paths{first.entry.path};
    while (files.size() < wanted && m_next < m_count && m_next < m_list.size()) {
        const qsizetype k = m_next;
        const UploadEntry& entry = m_list.at(k);
        if (entry.status == kStatusSent) {
            ++m_next;
            ++m_filesDone;
            tell(events.reached, k);
            tell(events.statusShown, k, entry.status);
            continue;
        }
        const QFileInfo local(entry.path);
        const qint64 size = local.size();
        // A file sent in parts, another command word, a path the run already
        // holds (each result names its file by path) or the bytes: the next run.
        if (size >= mc::kPartsFromBytes || entry.type != first.entry.type ||
            paths.contains(entry.path) || (m_batchBytes > 0 && bytes + size > m_batchBytes))
            break;
        ++m_next;
        tell(events.reached, k);
        bytes += size;
        paths.insert(entry.path);
        files.append({k, entry, local.isFile() && size == 0, false, size});
    }
    return files;
}

void UploadRun::startFlight(Flight flight) {
    const int id = m_nextFlight++;
    // One at a time, the runs append to "log/send" itself; several at once,
    // each has a capture of its own, made the first time it is needed, and
    // "log/send" gets its output once it has ended.
    flight.slot = m_atOnce > 1 ? static_cast<int>(m_slotBusy.indexOf(false)) + 1 : 0;
    const FlightFile& first = flight.files.constFirst();
    const bool move = first.entry.type == QStringLiteral("mv");
    CommandLine line;
    if (flight.files.size() == 1) {
        line = uploadCommand(m_folder, first.entry, m_bucket, flight.slot);
    } else {
        flight.listFile = mc::uploadListFile(m_folder, flight.slot);
        QList<std::pair<QString, QString>> list;
        QList<BatchFile> files;
        const QString target = mc::remote(m_bucket);
        for (const FlightFile& file : std::as_const(flight.files)) {
            list.append({file.entry.path, target});
            files.append({file.entry.path, file.entry.name, file.localEmpty});
        }
        writeBatchList(flight.listFile, list);
        flight.reader = BatchReader(files);
        line = mc::uploadBatch(m_folder, flight.listFile, move, flight.slot);
    }
    if (flight.slot > 0)
        ensureRecordFile(line.captureFile);
    if (flight.slot > 0)
        m_slotBusy[flight.slot - 1] = true;
    tell(events.fileStarted, first.index + 1, m_count, first.entry.name);
    tell(events.commandStarted, line);
    const bool batch = flight.batch();
    const QString listFile = flight.listFile;
    m_flights.insert(id, std::move(flight));
    try {
        ClientJob* job = startClientJob(
            line, this, [this, id](const RunResult& result) { ended(id, result); },
            [this, id](qint64 done, qint64) {
                const auto found = m_flights.find(id);
                if (found == m_flights.end())
                    return;
                found->clientDone = done;
                tellProgress();
            },
            batch ? std::function<void(const QStringList&)>(
                        [this, id](const QStringList& lines) { heard(id, lines); })
                  : std::function<void(const QStringList&)>());
        m_flights[id].job = job;
        // Cancelled while it was being told.
        if (m_cancelled)
            job->cancel();
    } catch (const Error&) {
        const Flight gone = m_flights.take(id);
        if (gone.slot > 0)
            m_slotBusy[gone.slot - 1] = false;
        m_alone = false;
        if (!listFile.isEmpty())
            QFile::remove(listFile);
        throw;
    }
}

void UploadRun::heard(int id, const QStringList& lines) {
    const auto found = m_flights.find(id);
    if (found == m_flights.end())
        return;
    try {
        found->reader.read(lines, [this, &found](qsizetype p, FileVerdict verdict) {
            judgeFile(found->files[p], verdict);
        });
    } catch (const Error& e) {
        fail(e);
    }
    tellProgress();
}

void UploadRun::judgeFile(FlightFile& file, FileVerdict verdict) {
    // A move whose source stayed turns a file told stored into a failed one.
    file.stored = verdict == FileVerdict::Sent;
    if (!std::exchange(file.judged, true))
        ++m_filesDone;
    if (m_cancelled && verdict != FileVerdict::Sent)
        return; // stopped by the cancel: not sent, and nothing more is said
    if (!m_error)
        apply(file.index, file.entry, verdict);
}

void UploadRun::ended(int id, const RunResult& result) {
    Flight flight = m_flights.take(id);
    if (flight.slot > 0)
        m_slotBusy[flight.slot - 1] = false;
    m_alone = false;
    if (flight.batch())
        QFile::remove(flight.listFile);
    if (!result) {
        m_shortfall.notStarted = true;
        tell(events.message, Msg::ClientNotStarted);
    } else if (result.error) {
        fail(*result.error);
    } else if (!m_error) {
        try {
            if (flight.slot > 0 && !m_cancelled)
                appendOutput(mc::uploadCapture(m_folder), result.output);
            if (!flight.batch()) {
                FlightFile& file = flight.files.first();
                file.stored = judge(file.index, file.entry, file.localEmpty, result.output) ==
                              FileVerdict::Sent;
            } else {
                // What the last look at the capture had not yet read.
                flight.reader.finish(result.output, [this, &flight](qsizetype p, FileVerdict v) {
                    judgeFile(flight.files[p], v);
                });
                for (qsizetype p = 0; p < flight.files.size(); ++p) {
                    const FlightFile& file = flight.files[p];
                    if (flight.reader.judged(p) || m_cancelled)
                        continue;
                    // An error that named no file (the list unread, the alias
                    // unknown): the client sent none it did not tell.
                    if (flight.reader.unnamedError())
                        apply(file.index, file.entry, FileVerdict::Failed);
                    else
                        m_shortfall.failed = true; // not known to be stored
                }
            }
        } catch (const Error& e) {
            fail(e);
        }
    }
    // Every file of the client run has its result now, told or not.
    for (const FlightFile& file : std::as_const(flight.files)) {
        if (!file.judged)
            ++m_filesDone;
        m_storedEnded += file.stored ? file.size : 0;
    }
    fill();
}

void UploadRun::fail(const Error& error) {
    if (!m_error)
        m_error = error;
    for (const Flight& flight : std::as_const(m_flights))
        if (flight.job)
            flight.job->cancel();
}

void UploadRun::endWhenIdle() {
    if (!m_running || m_ending || !m_flights.isEmpty())
        return;
    const bool more = !m_cancelled && !m_error && m_next < m_count;
    if (more)
        return;
    m_ending = true;
    End end = End::Finished;
    if (m_error) {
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

FileVerdict UploadRun::judge(qsizetype k, const UploadEntry& entry, bool localEmpty,
                             const QStringList& output) {
    const FileVerdict verdict = fileVerdict(output, entry.name, localEmpty);
    if (m_cancelled) {
        // Stopped by the cancel: only what the client told as stored counts.
        if (verdict == FileVerdict::Sent)
            apply(k, entry, verdict);
        return verdict;
    }
    if (verdict == FileVerdict::None) {
        m_shortfall.failed = true; // not known to be stored
        return verdict;
    }
    apply(k, entry, verdict);
    return verdict;
}

void UploadRun::apply(qsizetype k, const UploadEntry& entry, FileVerdict verdict) {
    // The list emptied or changed meanwhile (a cancel): nothing of it is left to mark.
    if (k >= m_list.size() || m_list.at(k).path != entry.path)
        return;
    UploadEntry& judged = m_list[k];
    const QString before = uploadRecordLine(judged);
    judged.status = statusAfter(verdict, entry.status);
    tell(events.statusShown, k, judged.status);
    m_shortfall.failed = m_shortfall.failed || verdict == FileVerdict::Failed;
    const QString after = uploadRecordLine(judged);
    if (after == before)
        return;
    if (k < m_recordAt.size())
        rewriteRecordLineAt(m_folder.uploadRecordFile(), m_recordAt[k], before, after);
    else
        rewriteRecordLine(m_folder.uploadRecordFile(), before, after);
}

CommandLine uploadCommand(const ProgramFolder& folder, const UploadEntry& entry,
                          const QString& bucket, int slot) {
    // Only "mv" moves; another command word is sent as a copy, which leaves the local file in
    // place.
    return mc::upload(folder, entry.path, bucket, entry.type == QStringLiteral("mv"), slot);
}

QString uploadProgressCaption(int ln, const UploadRunProgress& progress) {
    const QString done = language(ln, Msg::FileOfFiles).arg(progress.filesDone).arg(progress.files);
    return progressLine(ln, done, {},
                        progress.sending.isEmpty()
                            ? QString()
                            : language(ln, Msg::SendingFile).arg(isolated(progress.sending)));
}

int uploadProgressPermille(const UploadRunProgress& progress) {
    const qint64 whole = progress.bytes > 0 ? progress.bytes : progress.files;
    const qint64 part = progress.bytes > 0 ? progress.bytesStored : progress.filesDone;
    if (whole <= 0)
        return progress.complete() ? 1000 : 0;
    const qint64 permille = std::clamp<qint64>(part * 1000 / whole, 0, 1000);
    return progress.complete() ? int(permille) : int(std::min<qint64>(permille, 999));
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
