#include "core/autosend/autosender.h"

#include "core/autosend/folderscan.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"
#include "core/base/tell.h"
#include "core/base/textfile.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix {

AutoSender::AutoSender(std::function<Settings&()> settings, ProgramFolder folder, SendTimers& timers,
                       std::function<QDateTime()> now, std::function<void(SyncSendJob)> launch)
    : m_settings(std::move(settings)), m_folder(std::move(folder)), m_timers(timers), m_now(std::move(now)),
      m_launch(std::move(launch)) {}

AutoSender::FolderCheck AutoSender::checkFolder() {
    FolderCheck check;
    const QString folder = m_settings().watchedFolder();
    if (!Settings::present(folder)) {
        reset();
        return check;
    }
    if (!folderReachable(folder)) {
        check.state = FolderState::Unreachable;
        reset();
        return check;
    }
    check.state = FolderState::Reachable;
    check.size = GetDirSize(folder, true);
    return check;
}

AutoSender::Load AutoSender::loadRecords() {
    Load load;
    const QString syncFile = m_folder.syncRecordFile();
    QStringList lines;
    try {
        if (!ensureRecordFile(syncFile))
            throw Error(cannotOpenText(syncFile));
        lines = readTextFile(syncFile).lines;
    } catch (const Error&) {
        // Nothing is watched or sent while the list cannot be read; the stored
        // running state stays for the next start.
        m_list.clear();
        m_list.buffer().clear();
        start_sync = 0;
        check_sync = 0;
        m_timers.stopSync();
        m_unreadable = true;
        load.state = LoadState::Unreadable;
        return load;
    }
    m_unreadable = false;
    load.unread = m_list.load(lines);
    if (m_list.isEmpty()) {
        reset();
        load.state = LoadState::Empty;
        return load;
    }
    m_list.setCursor(0);
    const bool running = m_settings().syncOn();
    start_sync = running ? 1 : 0;
    check_sync = running ? 1 : 0;
    if (running)
        m_timers.startSync();
    else
        m_timers.stopSync();
    load.state = LoadState::Loaded;
    return load;
}

void AutoSender::reset() {
    m_list.clear();
    m_list.buffer().clear();
    start_sync = 0;
    check_sync = 0;
    m_timers.stopSync();
    m_settings().setSyncOn(false);
}

bool AutoSender::canChooseFolder() const {
    return Threads == 0 && !m_settings().syncOn();
}

AutoSender::Choice AutoSender::chooseFolder(const QString& folder) {
    // The scan date is the moment the scan starts.
    const QDateTime started = m_now();
    FolderScan scan = rec_list_dir(folder);
    Choice choice;
    choice.size = scan.size;
    choice.skippedLineBreak = scan.skippedLineBreak;
    if (!allowedVolumeAdmits(m_settings().allowedVolume(), scan.size)) {
        choice.tooLarge = true;
        return choice;
    }
    const QString syncFile = m_folder.syncRecordFile();
    if (!ensureRecordFile(syncFile))
        throw Error(cannotOpenText(syncFile));
    QStringList lines;
    lines.reserve(scan.records.size());
    for (const SyncRecord& record : std::as_const(scan.records))
        lines << record.line();
    writeTextFile(syncFile, lines, TextEncoding::Utf8);
    m_settings().setWatchedFolder(folder);
    m_settings().setScanDate(formatStoredDateTime(started));
    m_list.clear();
    m_list.buffer().clear();
    for (SyncRecord& record : scan.records)
        m_list.append(std::move(record));
    return choice;
}

bool AutoSender::start() {
    if (m_list.isEmpty())
        return false;
    m_settings().setSyncOn(true);
    start_sync = 1;
    check_sync = 1;
    m_list.setCursor(0);
    m_timers.startSync();
    if (!m_timers.modifyActive())
        m_timers.startModify();
    return true;
}

void AutoSender::stop() {
    m_settings().setSyncOn(false);
    start_sync = 0;
    check_sync = 0;
    m_timers.stopSync();
}

void AutoSender::appendRecords(QList<SyncRecord> records) {
    const qsizetype before = m_list.count();
    for (const SyncRecord& record : records)
        m_list.append(record);
    tell(events.appended, before);
    m_list.buffer() = std::move(records);
}

void AutoSender::appendToRecordFile(const QList<SyncRecord>& records) const {
    QStringList lines;
    lines.reserve(records.size());
    for (const SyncRecord& record : records)
        lines << record.line();
    appendRecordLines(m_folder.syncRecordFile(), lines);
}

void AutoSender::modifyPass() {
    if (check_sync != 1)
        return;
    m_timers.stopModify();
    check_sync = 0;
    const QString folder = m_settings().watchedFolder();
    if (Settings::present(folder) && folderReachable(folder)) {
        if (m_list.buffer().isEmpty()) {
            // Probe: something changed? The scan date stays.
            const QDateTime t1 = parseStoredDateTime(m_settings().scanDate());
            m_list.buffer() = ListFiles(folder, t1).records;
            check_sync = 1;
        } else if (Threads != 0) {
            // A worker is sending: no new worker starts, and the pass is left
            // for a later tick with its buffer.
            m_timers.stopSync();
            check_sync = 1;
        } else {
            m_timers.stopSync();
            const QDateTime t1 = parseStoredDateTime(m_settings().scanDate());
            ChangeScan found = ListFilesAppend(folder, t1, m_now());
            appendToRecordFile(found.records);
            appendRecords(std::move(found.records));
            const QString mark = formatStoredDateTime(found.mark);
            if (mark != m_settings().scanDate())
                m_settings().setScanDate(mark);
            check_sync = 1;
            if (found.skippedLineBreak > 0)
                tell(events.skippedLineBreaks, found.skippedLineBreak);
            if (m_settings().syncOn()) {
                m_timers.startSync();
                // New records go at once rather than at the next tick.
                if (!m_list.buffer().isEmpty()) {
                    start_sync = 0;
                    startWorker();
                }
            }
        }
    }
    if (m_settings().syncOn()) {
        m_timers.startModify();
        start_sync = 1;
    }
}

void AutoSender::syncTick() {
    if (start_sync == 1 && Threads == 0) {
        start_sync = 0;
        startWorker();
    }
}

void AutoSender::tellMessage(Msg message) {
    tell(events.message, message);
}

bool AutoSender::startWorker() {
    const std::optional<qsizetype> next = m_list.nextUnsent();
    if (!next) {
        // Nothing waits up to the end: the next lap begins at the next tick.
        if (!m_list.isEmpty())
            tellMessage(Msg::SentSuccessfully);
        m_list.setCursor(0);
        if (m_settings().syncOn())
            start_sync = 1;
        return false;
    }
    m_list.setCursor(*next);
    Threads = 1;
    tell(events.workerStarting, m_list.at(*next));
    m_launch(SyncSendJob{*next, m_list.at(*next), m_folder, m_settings().bucket()});
    return true;
}

void AutoSender::workerFinished(qsizetype couns, const SyncSendResult& result) {
    if (result.newStatus && couns < m_list.count()) {
        m_list.setStatus(couns, *result.newStatus);
        if (!m_closing)
            tell(events.statusChanged, couns);
    }
    Threads = 0;
    if (m_closing)
        return;
    if (result.message)
        tellMessage(*result.message);
    m_list.setCursor(couns);
    const bool wrapped = m_list.advance();
    const bool on = m_settings().syncOn();
    if (on)
        start_sync = 1;
    tell(events.workerSettled, on);
    // The next waiting record goes at once; a new lap waits for the next tick.
    if (on && !wrapped && m_timers.syncActive()) {
        start_sync = 0;
        startWorker();
    }
}

} // namespace ombrix
