/*
 * Fills a journal from a list of sync records, either directly in the caller or on another thread
 * through AwayRebuild. Each sent record is checked against the file on disk, and the rows go in as
 * one transaction. A shared flag, looked at before each record, lets drop end a run early.
 */
#include "core/autosend/journalrebuild.h"

#include "core/base/recordline.h"

namespace ombrix {

bool rebuildJournal(SendJournal& journal, const QList<SyncRecord>& records, qint64 sentAt,
                    const QLocale& locale, const std::atomic<bool>* stop) {
    if (!journal.begin())
        return false;
    for (const SyncRecord& record : records) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            journal.rollback();
            return false;
        }
        if (record.status != kStatusSent)
            continue;
        const std::optional<FileState> state = fileStateOf(record.fullPath());
        if (!state)
            continue;
        // The scans date records by whole seconds, so the nanoseconds are cut off before the texts
        // are compared: 5,900,000,000 becomes second 5.
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(state->modifiedNs / 1000000000);
        if (record.dateTime != detectionDateTimeText(modified, locale) &&
            record.dateTime != scanDateTimeText(modified, locale))
            continue;
        if (!journal.markSent(record.relativePath(), *state, sentAt)) {
            journal.rollback();
            return false;
        }
    }
    return journal.commit();
}

bool AwayRebuild::isLong(const QList<SyncRecord>& records) {
    qsizetype sent = 0;
    // Counting ends at sent record 2001; a list with exactly 2000 is still short.
    for (const SyncRecord& record : records)
        if (record.status == kStatusSent && ++sent > kAtOnceRecords)
            return true;
    return false;
}

void AwayRebuild::start(const QString& file, QList<SyncRecord> records, qint64 sentAt,
                        std::function<void(bool written)> done) {
    // The earlier run is told to stop through its own flag; the new run gets a fresh one, so it
    // does not start out stopped.
    drop();
    m_stop = std::make_shared<std::atomic<bool>>(false);
    // The list is shared, not copied: the window's own changes it after this
    // leave this copy as it was.
    m_run.run(
        [file, records = std::move(records), sentAt, locale = QLocale::system(), stop = m_stop] {
            SendJournal journal;
            return journal.open(file) &&
                   rebuildJournal(journal, records, sentAt, locale, stop.get());
        },
        std::move(done));
}

void AwayRebuild::drop() {
    if (m_stop)
        m_stop->store(true);
    // The running task holds its own share of the flag, so it can still read it after this.
    m_stop.reset();
    m_run.drop();
}

} // namespace ombrix
