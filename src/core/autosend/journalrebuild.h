#pragma once

#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/base/awayread.h"

#include <QList>
#include <QLocale>
#include <atomic>
#include <functional>
#include <memory>

// The journal made again from "log/sync" after it was lost: what the list
// says was sent counts as stored only where the file's last modification is
// the moment its record holds (change detection dates a record by it; the
// first scan by the file's creation, which matches only a file never modified
// since). A file changed since is not known to be stored: it goes again.
namespace ombrix {

// The sent records of `records` whose files stand as recorded, into `journal`
// in one transaction, each with `sentAt`. Stops, leaving the journal as it
// was, once `stop` is set. False when it stopped or could not be written.
bool rebuildJournal(SendJournal& journal, const QList<SyncRecord>& records, qint64 sentAt,
                    const QLocale& locale = QLocale::system(),
                    const std::atomic<bool>* stop = nullptr);

// A rebuild over a long list runs away from the window, on a thread of the
// record reads with a connection of its own to the journal; a short one is
// made at once by the caller.
class AwayRebuild {
public:
    AwayRebuild() = default;
    ~AwayRebuild() { drop(); }
    AwayRebuild(const AwayRebuild&) = delete;
    AwayRebuild& operator=(const AwayRebuild&) = delete;

    // Up to this many sent records are checked at once (a few hundredths of a second).
    static constexpr qsizetype kAtOnceRecords = 2000;
    static bool isLong(const QList<SyncRecord>& records);

    // The rebuild of the journal `file` from `records`, then `done(written)`
    // on this object's thread. A rebuild started before is dropped.
    void start(const QString& file, QList<SyncRecord> records, qint64 sentAt,
               std::function<void(bool written)> done);
    // A rebuild in progress is dropped: it stops, leaving the journal as it
    // was, and its end is never handed over.
    void drop();
    bool pending() const { return m_run.pending(); }

private:
    AwayRead<bool> m_run;
    std::shared_ptr<std::atomic<bool>> m_stop;
};

} // namespace ombrix
