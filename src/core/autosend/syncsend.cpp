#include "core/autosend/syncsend.h"

#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/storage/verdict.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace ombrix {

namespace {

// Nothing is at `path` any more (a link that leads nowhere still is something).
bool goneFrom(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

// The system refuses this user the file's bytes (its rights, or its folder's).
bool refused(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

} // namespace

SyncSend::SyncSend(SyncSendJob job, bool online, QObject* parent)
    : QObject(parent), m_job(std::move(job)), m_online(online) {}

SyncSend::~SyncSend() {
    if (!m_listFile.isEmpty())
        QFile::remove(m_listFile);
}

void SyncSend::finishLater(QList<std::pair<qsizetype, SyncSendResult>> results) {
    QMetaObject::invokeMethod(
        this,
        [this, results] {
            for (const auto& [place, result] : results)
                tellFile(place, result);
            if (!m_client)
                emit finished(m_job.run);
        },
        Qt::QueuedConnection);
}

void SyncSend::tellFile(qsizetype place, const SyncSendResult& result) {
    emit fileFinished(m_job.files[place].index, result);
}

void SyncSend::start() {
    if (m_started)
        return;
    m_started = true;
    // What is known before the client runs.
    QList<std::pair<qsizetype, SyncSendResult>> early;
    QList<qsizetype> toSend;
    for (qsizetype p = 0; p < m_job.files.size(); ++p) {
        if (m_job.files[p].record.status == kStatusSent)
            early.append({p, SyncSendResult{std::nullopt, Msg::SentSuccessfully, std::nullopt}});
        else if (!m_online)
            early.append({p, SyncSendResult{std::nullopt, Msg::NoInternet, std::nullopt}});
        else
            toSend << p;
    }
    try {
        if (!toSend.isEmpty()) {
            // The capture keeps the last run's output only; the captures of the
            // runs beside the first are made when first needed, and one deleted
            // by hand again.
            const QString capture = mc::syncCapture(m_job.folder, m_job.slot);
            ensureRecordFile(capture);
            emptyExistingFile(capture);
        }
        QList<BatchFile> batch;
        QList<std::pair<QString, QString>> list;
        for (const qsizetype p : std::as_const(toSend)) {
            const SyncRecord& record = m_job.files[p].record;
            const QString local = record.fullPath();
            // The file as it stands before the client reads it: a change while it
            // is sent leaves the journal behind, so the file goes again.
            const std::optional<FileState> before = fileStateOf(local);
            // Gone before its turn: nothing to send, and nothing to try again.
            if (!before && goneFrom(local)) {
                early.append({p, SyncSendResult{kStatusGone, std::nullopt, std::nullopt}});
                continue;
            }
            // Its bytes refused to this user: the client is not run for it.
            if (!before || refused(local)) {
                SyncSendResult result;
                result.unreadable = true;
                result.message = Msg::SomeFilesFailed;
                if (record.status != kStatusFailed)
                    result.newStatus = kStatusFailed;
                early.append({p, result});
                continue;
            }
            m_sending.append({p, before});
            batch.append({local, record.name, before && before->size == 0});
            list.append({local, mc::remote(m_job.bucket, record.folder)});
        }
        if (!m_sending.isEmpty()) {
            CommandLine line;
            const bool several = m_sending.size() > 1;
            if (several) {
                m_listFile = mc::syncListFile(m_job.folder, m_job.slot);
                writeBatchList(m_listFile, list);
                m_reader = BatchReader(batch);
                line = mc::syncBatch(m_job.folder, m_listFile, m_job.slot);
            } else {
                const SyncRecord& record = m_job.files[m_sending[0].place].record;
                line = mc::syncUpload(m_job.folder, record.fullPath(), m_job.bucket,
                                      record.folder + record.name, m_job.slot);
            }
            m_client = startClientJob(
                line, this, [this](const RunResult& run) { ended(run); },
                [this](qint64 done, qint64 total) { emit progress(done, total); },
                several ? std::function<void(const QStringList&)>([this](const QStringList& lines) {
                    m_reader.read(lines, [this](qsizetype p, FileVerdict v) { judge(p, v); });
                })
                        : std::function<void(const QStringList&)>());
        }
    } catch (...) {
        // The records not told stay as they were; the completion still comes.
        for (const qsizetype p : std::as_const(toSend))
            if (std::none_of(early.cbegin(), early.cend(),
                             [p](const auto& e) { return e.first == p; }))
                early.append({p, SyncSendResult{}});
        m_sending.clear();
        if (!m_listFile.isEmpty())
            QFile::remove(m_listFile);
        m_listFile.clear();
    }
    finishLater(early);
}

void SyncSend::cancel() {
    m_cancelled = true;
    if (m_client)
        m_client->cancel();
}

void SyncSend::judge(qsizetype p, FileVerdict verdict) {
    const SyncSendFile& file = m_job.files[m_sending[p].place];
    // Stopped (by the page, or by the program ending): only what the client
    // told as stored counts; the rest is no failure of the file and waits.
    if ((m_cancelled || (m_client && m_client->isCancelled())) && verdict != FileVerdict::Sent)
        return;
    SyncSendResult result;
    // Written while the client read it: what reached the bucket may be a part
    // of it. Not stored as it stands; it goes again.
    if (verdict == FileVerdict::Sent &&
        fileStateOf(file.record.fullPath()) != m_sending[p].before) {
        result.message = Msg::SomeFilesFailed;
        tellFile(m_sending[p].place, result);
        return;
    }
    if (verdict == FileVerdict::Sent)
        result.sentState = m_sending[p].before;
    // No line telling how the file went: it is not known to be stored.
    bool failed = verdict == FileVerdict::None;
    if (verdict != FileVerdict::None) {
        failed = verdict == FileVerdict::Failed;
        const QString status = failed ? kStatusFailed : kStatusSent;
        if (status != file.record.status)
            result.newStatus = status;
    }
    result.message = failed ? Msg::SomeFilesFailed : Msg::SentSuccessfully;
    tellFile(m_sending[p].place, result);
}

void SyncSend::ended(const RunResult& run) {
    m_client = nullptr;
    if (run.stopped)
        m_cancelled = true;
    if (!m_listFile.isEmpty()) {
        QFile::remove(m_listFile);
        m_listFile.clear();
    }
    if (!run) {
        for (const Sending& sending : std::as_const(m_sending))
            tellFile(sending.place, SyncSendResult{std::nullopt, Msg::ClientNotStarted, {}});
    } else if (run.error) {
        // Its capture could not be read back: the records stay as they were.
    } else if (m_sending.size() == 1) {
        const SyncRecord& record = m_job.files[m_sending[0].place].record;
        judge(0, fileVerdict(run.output, record.name,
                             m_sending[0].before && m_sending[0].before->size == 0));
    } else {
        m_reader.finish(run.output, [this](qsizetype p, FileVerdict v) { judge(p, v); });
        for (qsizetype p = 0; p < m_sending.size(); ++p) {
            if (m_reader.judged(p) || m_cancelled)
                continue;
            // An error that named no file (the list unread, the alias unknown):
            // the client sent none it did not tell. Else not known to be stored.
            judge(p, m_reader.unnamedError() ? FileVerdict::Failed : FileVerdict::None);
        }
    }
    emit finished(m_job.run);
}

} // namespace ombrix
