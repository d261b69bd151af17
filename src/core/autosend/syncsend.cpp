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

void SyncSend::finishLater(SyncSendResult result) {
    QMetaObject::invokeMethod(
        this, [this, result] { emit finished(m_job.index, result); }, Qt::QueuedConnection);
}

void SyncSend::start() {
    if (m_started)
        return;
    m_started = true;
    const SyncRecord& record = m_job.record;
    SyncSendResult result;
    if (record.status == kStatusSent) {
        result.message = Msg::SentSuccessfully;
        return finishLater(result);
    }
    if (!m_online) {
        result.message = Msg::NoInternet;
        return finishLater(result);
    }
    try {
        // The capture keeps the last file's output only; the workers' captures
        // beside the first are made when first needed, and one deleted by hand again.
        const QString capture = mc::syncCapture(m_job.folder, m_job.slot);
        ensureRecordFile(capture);
        emptyExistingFile(capture);
        const QString local = record.fullPath();
        // The file as it stands before the client reads it: a change while it
        // is sent leaves the journal behind, so the file goes again.
        m_before = fileStateOf(local);
        // Gone before its turn: nothing to send, and nothing to try again.
        if (!m_before && goneFrom(local)) {
            result.newStatus = kStatusGone;
            return finishLater(result);
        }
        // Its bytes refused to this user: the client is not run for it.
        if (!m_before || refused(local)) {
            result.unreadable = true;
            result.message = Msg::SomeFilesFailed;
            if (record.status != kStatusFailed)
                result.newStatus = kStatusFailed;
            return finishLater(result);
        }
        m_localEmpty = m_before && m_before->size == 0;
        const CommandLine line = mc::syncUpload(m_job.folder, local, m_job.bucket,
                                                record.folder + record.name, m_job.slot);
        m_client = startClientJob(
            line, this, [this](const RunResult& run) { judge(run); },
            [this](qint64 done, qint64 total) { emit progress(done, total); });
    } catch (...) {
        // The record stays as it was; the completion step still runs.
        finishLater(result);
    }
}

void SyncSend::finishNow() {
    if (m_client)
        m_client->waitForEnd();
}

void SyncSend::judge(const RunResult& run) {
    m_client = nullptr;
    SyncSendResult result;
    if (!run) {
        result.message = Msg::ClientNotStarted;
        emit finished(m_job.index, result);
        return;
    }
    // Its capture could not be read back: the record stays as it was.
    if (!run.error.isEmpty()) {
        emit finished(m_job.index, result);
        return;
    }
    const FileVerdict verdict = fileVerdict(run.output, m_job.record.name, m_localEmpty);
    // Written while the client read it: what reached the bucket may be a part of it. Not
    // stored as it stands; it goes again.
    if (verdict == FileVerdict::Sent && fileStateOf(m_job.record.fullPath()) != m_before) {
        result.message = Msg::SomeFilesFailed;
        emit finished(m_job.index, result);
        return;
    }
    if (verdict == FileVerdict::Sent)
        result.sentState = m_before;
    // No line telling how the file went: it is not known to be stored.
    bool failed = verdict == FileVerdict::None;
    if (verdict != FileVerdict::None) {
        failed = verdict == FileVerdict::Failed;
        const QString status = failed ? kStatusFailed : kStatusSent;
        if (status != m_job.record.status)
            result.newStatus = status;
    }
    result.message = failed ? Msg::SomeFilesFailed : Msg::SentSuccessfully;
    emit finished(m_job.index, result);
}

} // namespace ombrix
