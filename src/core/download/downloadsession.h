#pragma once

#include "core/base/programfolder.h"
#include "core/download/listing.h"
#include "core/download/remotefolder.h"
#include "core/storage/commandline.h"
#include "core/storage/runner.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace ombrix {

// A listing's lines as the download page shows them: a client error says the
// listing failed; else one row per line, empty where a line did not read.
struct ListingRows {
    bool failed = false;
    std::vector<std::optional<ListingEntry>> rows;
};
ListingRows readListing(const QStringList& lines);
// The last listing's lines as its capture keeps them, shown when the page opens.
QStringList storedListing(const ProgramFolder& folder);

// The download page's work with the storage client: listing one folder of the
// bucket and downloading one object, each a job of the client that the page's
// buttons start and whose end the page hears. One at a time: a second one is
// refused while one is under way.
class DownloadSession : public QObject {
    Q_OBJECT
public:
    // `online` is asked before a command starts.
    DownloadSession(ProgramFolder folder, std::function<bool()> online, QObject* parent = nullptr);
    ~DownloadSession() override;

    // Hears each command line as it starts (the window keeps it as `command`).
    std::function<void(const CommandLine&)> commandShown;

    enum class End {
        Done,       // listed, or the download ran: its capture tells how it went (`outcome`)
        Offline,    // no internet connection: nothing started
        NotStarted, // the client could not be started
        Cancelled,  // the user stopped it
    };

    bool busy() const { return m_job != nullptr; }

    // Lists `remoteFolder` ("" or ending in "/") of `bucket` into "log/filename";
    // listingFinished() tells the end. False (nothing starts) while busy.
    // Throws ombrix::Error naming a capture file that does not exist.
    bool list(const QString& bucket, const QString& remoteFolder);
    // Downloads the object `remoteName` (folder and name) of `bucket` to
    // `localFile`; downloadProgress() and downloadFinished() tell how it goes.
    bool download(const QString& bucket, const QString& remoteName, const QString& localFile);
    // Stops what is under way; its end follows as Cancelled.
    void cancel();

signals:
    // A cancelled listing leaves nothing of itself, neither in the capture
    // nor in `lines`.
    void listingFinished(ombrix::DownloadSession::End end, const QStringList& lines);
    void downloadProgress(qint64 done, qint64 total);
    void downloadFinished(ombrix::DownloadSession::End end, ombrix::DownloadOutcome outcome);

private:
    bool startJob(const CommandLine& line, bool withProgress,
                  const std::function<void(const RunResult&)>& ended);

    ProgramFolder m_folder;
    std::function<bool()> m_online;
    QPointer<ClientJob> m_job;
};

} // namespace ombrix
