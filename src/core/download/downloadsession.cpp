/*
 * Runs one storage client command at a time, a listing or a download, and reports its end through
 * a signal. Both requests refuse while busy, check the connection, then hand a command line to
 * startJob, whose callback sorts the result into cancelled, not started or done. A true return
 * means that an end will be signalled, not that the command succeeded.
 */
#include "core/download/downloadsession.h"

#include "core/base/textfile.h"
#include "core/download/remotefolder.h"
#include "core/storage/commands.h"
#include "core/storage/runner.h"
#include "core/storage/verdict.h"

namespace ombrix {

ListingRows readListing(const QStringList& lines) {
    ListingRows listing;
    // A client error anywhere in the output gives a failed listing with no rows, so callers have
    // to look at the flag before taking an empty list for an empty folder.
    listing.failed = hasClientError(lines);
    if (listing.failed)
        return listing;
    listing.rows.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        listing.rows.push_back(parseListingLine(line));
    return listing;
}

QStringList storedListing(const ProgramFolder& folder) {
    return ReadFile(mc::listingCapture(folder));
}

DownloadSession::DownloadSession(ProgramFolder folder, std::function<bool()> online,
                                 QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_online(std::move(online)) {}

DownloadSession::~DownloadSession() = default;

bool DownloadSession::startJob(const CommandLine& line, bool withProgress,
                               const std::function<void(const RunResult&)>& ended) {
    if (commandShown)
        commandShown(line);
    std::function<void(qint64, qint64)> progress;
    if (withProgress)
        progress = [this](qint64 done, qint64 total) { emit downloadProgress(done, total); };
    m_job = startClientJob(
        line, this,
        [this, ended](const RunResult& result) {
            // Cleared before the callback runs, so whoever handles the finished signal no longer
            // meets the ended job here.
            m_job = nullptr;
            ended(result);
        },
        std::move(progress));
    return true;
}

bool DownloadSession::list(const QString& bucket, const QString& remoteFolder) {
    if (busy())
        return false;
    if (!m_online()) {
        // Queued, so that the caller has its return value before the signal arrives, even though
        // no client is started.
        QMetaObject::invokeMethod(
            this, [this] { emit listingFinished(End::Offline, {}); }, Qt::QueuedConnection);
        return true;
    }
    return startJob(mc::list(m_folder, bucket, remoteFolder), false, [this](const RunResult& run) {
        // The stop is tested first, so a run the user cancelled is reported as cancelled whatever
        // else its result says.
        if (run.stopped) {
            // What the client had written of the listing is not kept: neither
            // shown now nor when the page is next opened.
            emptyExistingFile(mc::listingCapture(m_folder));
            emit listingFinished(End::Cancelled, {});
        } else if (!run) {
            emit listingFinished(End::NotStarted, {});
        } else {
            emit listingFinished(End::Done, run.output);
        }
    });
}

bool DownloadSession::download(const QString& bucket, const QString& remoteName,
                               const QString& localFile) {
    if (busy())
        return false;
    const CommandLine line = mc::download(m_folder, bucket, remoteName, localFile);
    if (!m_online()) {
        QMetaObject::invokeMethod(
            this, [this] { emit downloadFinished(End::Offline, DownloadOutcome::Unknown); },
            Qt::QueuedConnection);
        return true;
    }
    return startJob(line, true, [this](const RunResult& run) {
        if (run.stopped) {
            // The client removes what it had written; the chosen file is as it was.
            emit downloadFinished(End::Cancelled, DownloadOutcome::Unknown);
        } else if (!run) {
            emit downloadFinished(End::NotStarted, DownloadOutcome::Unknown);
        } else {
            emit downloadFinished(End::Done, downloadOutcome(run.output));
        }
    });
}

// Only asks the job to stop; the end still comes through the job's callback as End::Cancelled once
// the result is marked stopped. Without a job this does nothing, and an offline answer already
// queued is still delivered.
void DownloadSession::cancel() {
    if (m_job)
        m_job->cancel();
}

} // namespace ombrix
