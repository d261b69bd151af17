#include "core/autosend/autosender.h"

#include "core/autosend/folderscan.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/regionaltime.h"
#include "core/base/tell.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace ombrix {

AutoSender::AutoSender(std::function<Settings&()> settings, ProgramFolder folder,
                       SendTimers& timers, std::function<QDateTime()> now,
                       std::function<void(SyncSendJob)> launch)
    : m_settings(std::move(settings)), m_folder(std::move(folder)), m_timers(timers),
      m_now(std::move(now)), m_launch(std::move(launch)) {
    m_quick.setSingleShot(true);
    // A closed file is looked at within a moment, not at the next 15 s pass.
    QObject::connect(&m_watcher, &TreeWatcher::changed, &m_quick, [this] { m_quick.start(200); });
    QObject::connect(&m_watcher, &TreeWatcher::rootLost, &m_quick, [this] { m_quick.start(200); });
    QObject::connect(&m_quick, &QTimer::timeout, &m_quick, [this] { quickPass(); });
}

AutoSender::FolderCheck AutoSender::checkFolder() {
    FolderCheck check;
    const QString folder = m_settings().watchedFolder();
    if (!Settings::present(folder)) {
        reset();
        return check;
    }
    if (sendExclusions(m_folder).skipsTree(folder)) {
        reset();
        check.state = FolderState::InsideProgram;
        return check;
    }
    if (!checkReach()) {
        // Its records and the running state stay: sending resumes when it is back.
        check.state = FolderState::Unreachable;
        return check;
    }
    check.state = FolderState::Reachable;
    check.size = GetDirSize(folder, true);
    return check;
}

AutoSender::Load AutoSender::loadRecords() {
    beginLoad();
    Load load;
    finishLoad(readRecords(m_folder.syncRecordFile()), Rebuild::AtOnce,
               [&load](Load arrived) { load = arrived; });
    return load;
}

void AutoSender::loadRecords(std::function<void(Load)> done) {
    const QString syncFile = m_folder.syncRecordFile();
    beginLoad();
    if (!AwayRead<ReadRecords>::isLong(syncFile)) {
        finishLoad(readRecords(syncFile), Rebuild::AwayWhenLong, std::move(done));
        return;
    }
    m_reading.start(syncFile, &AutoSender::readRecords,
                    [this, done = std::move(done)](ReadRecords read) {
                        finishLoad(std::move(read), Rebuild::AwayWhenLong, done);
                    });
}

AutoSender::ReadRecords AutoSender::readRecords(const QString& file) {
    ReadRecords read;
    try {
        if (!ensureRecordFile(file))
            throw Error(Msg::CannotOpenFile, file);
        read.unread = read.list.loadFile(file);
    } catch (const Error&) {
        read.list.clear();
        read.failed = true;
    }
    return read;
}

void AutoSender::beginLoad() {
    m_reading.drop();
    dropRebuild();
    m_loading = true;
    m_list.clear();
    start_sync = 0;
    check_sync = 0;
    m_timers.stopSync();
}

void AutoSender::finishLoad(ReadRecords read, Rebuild rebuild, std::function<void(Load)> done) {
    Load load;
    if (read.failed) {
        // Nothing is watched or sent while the list cannot be read; the stored
        // running state stays for the next start.
        m_loading = false;
        m_list.clear();
        m_list.buffer().clear();
        m_unreadable = true;
        load.state = LoadState::Unreadable;
        done(load);
        return;
    }
    m_unreadable = false;
    load.unread = read.unread;
    // The records read; the buffer of new records is the sender's own.
    QList<SyncRecord> buffer = std::move(m_list.buffer());
    m_list = std::move(read.list);
    m_list.buffer() = std::move(buffer);
    // An empty list runs too: the folder's files are sent as they appear.
    load.state = m_list.isEmpty() ? LoadState::Empty : LoadState::Loaded;
    m_list.setCursor(0);
    // A journal rebuilt from a long list away from the window: the load ends
    // when it is in.
    m_afterRebuild = [load, done = std::move(done)] { done(load); };
    openJournal(rebuild);
    if (!m_rebuild.pending())
        resume();
}

void AutoSender::resume() {
    m_loading = false;
    const bool running = m_settings().syncOn();
    start_sync = running ? 1 : 0;
    check_sync = running ? 1 : 0;
    if (running)
        m_timers.startSync();
    else
        m_timers.stopSync();
    if (const std::function<void()> then = std::exchange(m_afterRebuild, nullptr))
        then();
}

void AutoSender::reset() {
    m_reading.drop();
    dropRebuild();
    m_loading = false;
    if (m_away) {
        m_away = false;
        tell(events.folderReach, true);
    }
    m_watcher.stop();
    m_list.clear();
    m_list.buffer().clear();
    m_unlisted.clear();
    m_toldUnsendable.clear();
    m_notKept = TreeWatcher::noEvents(); // of a tree no longer watched
    start_sync = 0;
    check_sync = 0;
    m_timers.stopSync();
    m_settings().setSyncOn(false);
}

bool AutoSender::canChooseFolder() const {
    return Threads == 0 && !m_settings().syncOn() && !m_loading;
}

AutoSender::Choice AutoSender::chooseFolder(const QString& folder) {
    // The scan date is the moment the scan starts.
    const QDateTime started = m_now();
    const WalkFilter filter = sendExclusions(m_folder);
    Choice choice;
    if (filter.skipsTree(folder)) {
        choice.insideProgram = true;
        return choice;
    }
    FolderScan scan = rec_list_dir(folder, filter);
    choice.size = scan.size;
    choice.skippedLineBreak = scan.skippedLineBreak;
    if (!allowedVolumeAdmits(m_settings().allowedVolume(), scan.size)) {
        choice.tooLarge = true;
        return choice;
    }
    const QString syncFile = m_folder.syncRecordFile();
    if (!ensureRecordFile(syncFile))
        throw Error(Msg::CannotOpenFile, syncFile);
    QStringList lines;
    lines.reserve(scan.records.size());
    for (const SyncRecord& record : std::as_const(scan.records))
        lines << record.line();
    writeTextFile(syncFile, lines, TextEncoding::Utf8);
    // Where each line begins (UTF-8, CR LF), so that a status is written in place.
    QList<qint64> lineAt;
    lineAt.reserve(lines.size());
    qint64 at = 0;
    for (const QString& line : std::as_const(lines)) {
        lineAt << at;
        at += line.toUtf8().size() + 2;
    }
    // The new list is the tree as it stands: what could not be sent in it is told
    // anew, and what an earlier pass could not keep is of the old list.
    m_notKept = TreeWatcher::noEvents();
    m_toldUnsendable.clear();
    m_unlisted.clear();
    tellUnsendable(scan.unsendable);
    tellUnsendable(scan.lineBroken, true);
    m_toldUnreadable.clear();
    tellUnreadable(scan.unreadableFolders);
    // Another folder: every file of it is to be sent. The same folder again
    // (by another path to it too) keeps what was sent: its stored files are
    // passed over at their turn.
    const auto real = [](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? path : canonical;
    };
    const QString before = m_settings().watchedFolder();
    const bool same = Settings::present(before) && real(before) == real(folder);
    // A lost journal of the folder chosen before is rebuilt only for that folder.
    if (openJournal(same ? Rebuild::AwayWhenLong : Rebuild::None) && !same)
        m_journal.clear();
    m_settings().setWatchedFolder(folder);
    m_settings().setScanDate(formatStoredDateTime(started));
    checkReach();
    m_list.clear();
    m_list.buffer().clear();
    for (qsizetype k = 0; k < scan.records.size(); ++k)
        m_list.append(std::move(scan.records[k]), lineAt[k]);
    return choice;
}

bool AutoSender::start() {
    if (!Settings::present(m_settings().watchedFolder()) || m_unreadable || m_loading)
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
    m_watcher.stop();
    m_quick.stop();
    m_settings().setSyncOn(false);
    start_sync = 0;
    check_sync = 0;
    m_timers.stopSync();
    // The runs in flight end now: what the client has stored is sent, the rest waits.
    if (Threads > 0)
        tell(events.stopRuns);
}

void AutoSender::appendRecords(QList<SyncRecord> records, qint64 firstLineAt) {
    const qsizetype before = m_list.count();
    qint64 at = firstLineAt;
    for (const SyncRecord& record : records) {
        m_list.append(record, at);
        if (at >= 0)
            at += record.line().toUtf8().size() + 2;
    }
    tell(events.appended, before);
    m_list.buffer() = std::move(records);
}

qint64 AutoSender::appendToRecordFile(const QList<SyncRecord>& records) const {
    QStringList lines;
    lines.reserve(records.size());
    for (const SyncRecord& record : records)
        lines << record.line();
    qint64 at = -1;
    appendRecordLines(m_folder.syncRecordFile(), lines, &at);
    return at;
}

bool AutoSender::openJournal(Rebuild rebuild) {
    if (m_journal.isOpen())
        return true;
    if (m_rebuild.pending())
        return false;
    // A journal to rebuild waits for the folder: its files' states are needed.
    if (!QFileInfo::exists(m_folder.sendJournal()) &&
        !folderReachable(m_settings().watchedFolder()))
        return false;
    bool created = false;
    if (!openJournalFile(&created))
        return false;
    // A journal lost or never made is made again from what "log/sync" lists as sent.
    if (!created || rebuild == Rebuild::None)
        return true;
    const qint64 sentAt = m_now().toSecsSinceEpoch();
    if (rebuild == Rebuild::AtOnce || !AwayRebuild::isLong(m_list.records())) {
        rebuildJournal(m_journal, m_list.records(), sentAt);
        return true;
    }
    // Away from the window: until it is in, nothing is looked for, sent or
    // chosen, and the journal is the rebuild's alone.
    m_journal.close();
    m_loading = true;
    start_sync = 0;
    check_sync = 0;
    m_timers.stopSync();
    m_rebuild.start(m_folder.sendJournal(), m_list.records(), sentAt,
                    [this](bool) { rebuildArrived(); });
    return false;
}

bool AutoSender::openJournalFile(bool* created) {
    QString aside;
    if (!m_journal.open(m_folder.sendJournal(), created, &aside)) {
        if (!m_journalTold)
            tell(events.notice, Msg::JournalUnavailable, QString());
        m_journalTold = true;
        return false;
    }
    m_journalTold = false;
    if (!aside.isEmpty())
        tell(events.notice, Msg::JournalRebuilt, aside);
    return true;
}

void AutoSender::rebuildArrived() {
    // What workers stored meanwhile comes after the rebuild's older entries.
    const QList<HeldMark> held = std::exchange(m_heldMarks, {});
    if (openJournalFile())
        for (const HeldMark& mark : held)
            m_journal.markSent(mark.relative, mark.state, mark.sentAt);
    const bool pass = !m_afterRebuild;
    resume();
    // A pass that waited for the rebuild is made now.
    if (pass && m_settings().syncOn())
        m_quick.start(0);
}

void AutoSender::dropRebuild() {
    m_rebuild.drop();
    m_heldMarks.clear();
    m_afterRebuild = nullptr;
}

QString AutoSender::relativePath(const SyncRecord& record) {
    return record.relativePath();
}

void AutoSender::modifyPass() {
    if (check_sync != 1 || m_loading)
        return;
    m_timers.stopModify();
    check_sync = 0;
    const QString folder = m_settings().watchedFolder();
    // An unreachable folder is looked for again at the next pass.
    check_sync = 1;
    // The runs in flight go on meanwhile: their outcomes are written on this
    // thread, each in its own line, so the pass neither waits nor stops them.
    if (Settings::present(folder) && checkReach()) {
        lookForChanges(folder, true);
        if (m_settings().syncOn())
            m_timers.startSync();
    }
    if (m_settings().syncOn()) {
        m_timers.startModify();
        start_sync = 1;
    }
}

void AutoSender::quickPass() {
    if (check_sync != 1 || !running() || m_loading)
        return;
    const QString folder = m_settings().watchedFolder();
    if (Settings::present(folder) && folderReachable(folder))
        lookForChanges(folder, false);
}

WalkScope AutoSender::scopeOfPass(const QString& folder, const WalkFilter& filter, bool timerPass) {
    const qint64 now = m_now().toMSecsSinceEpoch();
    WalkScope scope;
    if (!m_watcher.watching() || m_watcher.root() != folder) {
        // Watched anew: what happened meanwhile is known only to a walk.
        m_watcher.watch(folder, filter);
    } else {
        scope = m_watcher.take();
        if (timerPass && now - m_lastWholeWalk >= kWholeWalkIntervalMs)
            scope.whole = true;
    }
    if (m_watcher.limitReached() && !m_limitTold) {
        m_limitTold = true;
        tellMessage(Msg::WatchLimitReached);
    }
    // What a pass before could not keep is looked at again.
    scope.whole = scope.whole || m_notKept.whole;
    scope.trees.unite(m_notKept.trees);
    scope.folders.unite(m_notKept.folders);
    for (const QString& file : std::as_const(m_notKept.closed))
        if (!scope.writing.contains(file)) // written again since: it waits for its close
            scope.closed.insert(file);
    m_notKept = TreeWatcher::noEvents();
    if (scope.whole)
        m_lastWholeWalk = now;
    scope.folders.unite(m_unsettled);
    // A file counts as still only when it stood the same for the whole settling time.
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
        if (now - it->second >= kSettleMs)
            scope.seen.insert(it.key(), it->first);
    m_unsettled.clear();
    scope.settledBeforeNs = (now - kSettleMs) * 1000000;
    // Files being written are judged each on its own, across passes.
    for (const QString& file : std::as_const(scope.writing))
        m_writing.insert(file, now);
    for (const QString& file : std::as_const(scope.closed))
        m_writing.remove(file);
    m_writing.removeIf([now](const auto& it) { return now - it.value() >= kTemporaryMs; });
    scope.writing.clear();
    for (auto it = m_writing.cbegin(); it != m_writing.cend(); ++it)
        scope.writing.insert(it.key());
    scope.openWriterBeforeNs = (now - kOpenWriterMs) * 1000000;
    scope.temporaryBeforeNs = (now - kTemporaryMs) * 1000000;
    return scope;
}

void AutoSender::lookForChanges(const QString& folder, bool timerPass) {
    if (!openJournal())
        return;
    const WalkFilter filter = sendExclusions(m_folder);
    const WalkScope scope = scopeOfPass(folder, filter, timerPass);
    if (!scope.whole && scope.trees.isEmpty() && scope.folders.isEmpty())
        return; // nothing happened: no walk
    // A file already waiting in the list gets no second record.
    QSet<QString> waiting;
    for (const SyncRecord& record : m_list.records())
        if (record.status != kStatusSent && record.status != kStatusGone)
            waiting.insert(relativePath(record));
    ChangeScan found = changedFiles(
        folder,
        [this, &waiting](const QString& relative, const FileState& state) {
            return !waiting.contains(relative) && m_journal.toSend(relative, state);
        },
        filter, scope);
    m_unsettled = found.unsettled;
    // A file seen as it stood before keeps the time it was first seen so.
    const qint64 now = m_now().toMSecsSinceEpoch();
    QHash<QString, std::pair<FileState, qint64>> seen;
    for (auto it = found.seen.cbegin(); it != found.seen.cend(); ++it) {
        const auto before = m_seen.constFind(it.key());
        const bool same = before != m_seen.cend() && before->first == it.value();
        seen.insert(it.key(), {it.value(), same ? before->second : now});
    }
    m_seen = std::move(seen);
    if (!m_unsettled.isEmpty())
        m_quick.start(kSettleMs);
    const bool appended = !found.records.isEmpty();
    qint64 firstLineAt = -1;
    try {
        firstLineAt = appendToRecordFile(found.records);
    } catch (const Error& error) {
        // The journal still counts these files unsent: every pass looks where
        // this one looked until there is room, without waiting for the walk
        // of the whole tree.
        m_notKept.whole = scope.whole;
        m_notKept.trees = scope.trees;
        m_notKept.folders = scope.folders;
        m_notKept.closed = scope.closed;
        tell(events.writeFailed, error);
        return;
    }
    appendRecords(std::move(found.records), firstLineAt);
    // Still written for whoever reads it; it decides nothing.
    try {
        if (appended)
            m_settings().setScanDate(formatStoredDateTime(m_now()));
    } catch (const Error& error) {
        tell(events.writeFailed, error);
    }
    tellUnsendable(found.unsendable);
    // Said for the files not said before, not again at every walk.
    if (const qsizetype fresh = tellUnsendable(found.lineBroken, true); fresh > 0)
        tell(events.skippedLineBreaks, static_cast<int>(fresh));
    tellUnreadable(found.unreadableFolders);
    // New records go at once rather than at the next tick, beside the runs in flight.
    if (appended && m_settings().syncOn() && Threads < m_settings().clientRunsAtOnce()) {
        start_sync = 0;
        startWorker();
    }
}

qsizetype AutoSender::tellUnsendable(const QStringList& names, bool lineBroken) {
    const qsizetype before = m_unlisted.size();
    for (const QString& name : names)
        if (!m_toldUnsendable.contains(name)) {
            m_toldUnsendable.insert(name);
            m_unlisted << name;
            if (!lineBroken)
                tell(events.unsendable, name);
        }
    if (m_unlisted.size() > before)
        tell(events.unlistedAppended, before);
    return m_unlisted.size() - before;
}

void AutoSender::tellUnreadable(const QStringList& folders) {
    for (const QString& folder : folders)
        if (!m_toldUnreadable.contains(folder)) {
            m_toldUnreadable.insert(folder);
            tell(events.unreadableFolder, folder);
        }
}

void AutoSender::syncTick() {
    if (start_sync == 1 && Threads == 0) {
        start_sync = 0;
        startWorker();
    }
}

void AutoSender::tellMessage(Msg message) {
    // "Sent" only while no record of the list has failed.
    if (message == Msg::SentSuccessfully && m_list.failedCount() > 0)
        message = Msg::SomeFilesFailed;
    tell(events.message, message);
}

void AutoSender::writeStatus(qsizetype index, const QString& status) {
    const SyncRecord& record = m_list.at(index);
    SyncRecord changed = record;
    changed.status = status;
    rewriteRecordLineAt(m_folder.syncRecordFile(), m_list.lineAt(index), record.line(),
                        changed.line());
}

bool AutoSender::alreadySent(qsizetype index) {
    const SyncRecord& record = m_list.at(index);
    if (!m_journal.isOpen())
        return false;
    const std::optional<SendJournal::Entry> entry = m_journal.find(relativePath(record));
    const std::optional<FileState> now = fileStateOf(record.fullPath());
    if (!entry || !now || !sameState(entry->state, *now))
        return false;
    // Stored already as it stands (a second record of the file, or a send whose
    // status did not reach "log/sync"): the record becomes sent without a send.
    try {
        writeStatus(index, kStatusSent);
    } catch (const Error&) {
        return false;
    }
    m_list.setStatus(index, kStatusSent);
    tell(events.statusChanged, index);
    return true;
}

bool AutoSender::waitsForRetry(qsizetype index) const {
    const auto retry = m_retry.constFind(relativePath(m_list.at(index)));
    return retry != m_retry.cend() && m_now().toMSecsSinceEpoch() < retry->at &&
           fileStateOf(m_list.at(index).fullPath()) == retry->state;
}

bool AutoSender::checkReach() {
    const bool reachable = folderReachable(m_settings().watchedFolder());
    if (reachable == m_away) {
        m_away = !reachable;
        tell(events.folderReach, reachable);
    }
    return reachable;
}

std::optional<qsizetype> AutoSender::nextToSend() {
    std::optional<qsizetype> next = m_list.nextUnsent();
    while (next && (alreadySent(*next) || waitsForRetry(*next))) {
        // Passed over: stored already, or waiting for its next attempt.
        m_list.setCursor(*next + 1);
        next = m_list.nextUnsent();
    }
    return next;
}

bool AutoSender::startWorker() {
    // Nothing goes before the list and the journal are in.
    if (m_loading)
        return false;
    if (!checkReach()) {
        // Nothing is tried (and failed) while the folder is away.
        tellMessage(Msg::FolderUnreachable);
        if (m_settings().syncOn())
            start_sync = 1;
        return false;
    }
    const int atOnce = m_settings().clientRunsAtOnce();
    const int batchFiles = m_settings().uploadBatchFiles();
    bool started = false;
    while (Threads < atOnce && m_alone < 0) {
        const std::optional<qsizetype> next = nextToSend();
        if (!next)
            break;
        m_list.setCursor(*next);
        // A second record of a file being sent waits for that send: then it is
        // passed over as stored, or sent again when the file changed meanwhile.
        if (m_inFlight.contains(relativePath(m_list.at(*next))))
            return started;
        // A file the client sends in parts goes alone, once the others have ended.
        const std::optional<FileState> state = fileStateOf(m_list.at(*next).fullPath());
        const bool parts = state && state->size >= mc::kPartsFromBytes;
        if (parts && Threads > 0)
            return started;
        m_list.setCursor(*next + 1);
        QList<SyncSendFile> files{{*next, m_list.at(*next)}};
        QSet<QString> paths{relativePath(m_list.at(*next))};
        qint64 bytes = state ? state->size : 0;
        // Small files go together, spread over the runs still free: a few
        // files still go one a run, side by side.
        const qsizetype free = atOnce - Threads;
        const qsizetype left = m_list.count() - *next;
        const qsizetype wanted =
            parts ? 1 : std::min<qsizetype>(batchFiles, (left + free - 1) / free);
        while (files.size() < wanted) {
            const std::optional<qsizetype> more = nextToSend();
            if (!more)
                break;
            const SyncRecord& record = m_list.at(*more);
            // Each result names its file by path: a path the run holds waits.
            const QString path = relativePath(record);
            if (m_inFlight.contains(path) || paths.contains(path))
                break;
            const std::optional<FileState> its = fileStateOf(record.fullPath());
            const qint64 size = its ? its->size : 0;
            if (size >= mc::kPartsFromBytes || bytes + size > kBatchBytes)
                break;
            bytes += size;
            paths.insert(path);
            files.append({*more, record});
            m_list.setCursor(*more + 1);
        }
        const int slot = static_cast<int>(m_slotBusy.indexOf(false));
        if (slot < 0)
            m_slotBusy.append(true);
        else
            m_slotBusy[slot] = true;
        const int used = slot < 0 ? static_cast<int>(m_slotBusy.size()) - 1 : slot;
        const int run = m_nextRun++;
        Run& flight = m_runs[run];
        flight.slot = used;
        for (const SyncSendFile& file : std::as_const(files)) {
            flight.records << file.index;
            m_runOf.insert(file.index, run);
            ++m_inFlight[relativePath(file.record)];
        }
        if (parts)
            m_alone = run;
        Threads = static_cast<int>(m_runs.size());
        started = true;
        tell(events.workerStarting, files.constFirst().record);
        m_launch(SyncSendJob{std::move(files), m_folder, m_settings().bucket(), used, run});
    }
    if (started || Threads > 0)
        return started;
    // Nothing waits up to the end: the next lap begins at the next tick.
    if (!m_list.isEmpty())
        tellMessage(Msg::SentSuccessfully);
    m_list.setCursor(0);
    if (m_settings().syncOn())
        start_sync = 1;
    return false;
}

void AutoSender::settleStatus(qsizetype couns, const SyncSendResult& result) {
    if (couns >= m_list.count())
        return;
    const SyncRecord record = m_list.at(couns);
    // The journal first: a crash before "log/sync" is rewritten leaves a record
    // waiting whose file the journal knows as stored, and the next lap marks it
    // sent without a send. The other order could say "sent" in "log/sync"
    // while the journal, which decides, does not know it.
    // While the program closes, the window's clock is gone: the system's serves.
    const qint64 sentAt =
        m_closing ? QDateTime::currentSecsSinceEpoch() : m_now().toSecsSinceEpoch();
    // While the program closes, a journal to rebuild is rebuilt at once: the
    // outcome must be in it before the program ends.
    if (result.sentState && openJournal(m_closing ? Rebuild::AtOnce : Rebuild::AwayWhenLong))
        m_journal.markSent(relativePath(record), *result.sentState, sentAt);
    else if (result.sentState && m_rebuild.pending())
        m_heldMarks.append({relativePath(record), *result.sentState, sentAt});
    // A failure waits before the next attempt, longer each time (the clock is
    // the window's: not asked while it closes).
    const QString path = relativePath(record);
    if (!m_closing && result.newStatus.value_or(record.status) == kStatusFailed) {
        Retry& retry = m_retry[path];
        retry.delay = std::clamp(retry.delay * 2, kFirstRetryMs, kLongestRetryMs);
        retry.at = m_now().toMSecsSinceEpoch() + retry.delay;
        retry.state = fileStateOf(record.fullPath());
    } else if (!m_closing) {
        m_retry.remove(path);
    }
    if (result.sentState)
        m_toldUnreadableFiles.remove(path);
    if (result.unreadable && !m_closing && !m_toldUnreadableFiles.contains(path)) {
        m_toldUnreadableFiles.insert(path);
        tell(events.unreadableFile, record.folder + record.name);
    }
    if (!result.newStatus || *result.newStatus == record.status)
        return;
    if (*result.newStatus == kStatusGone && !m_closing)
        tell(events.gone, record.folder + record.name);
    try {
        writeStatus(couns, *result.newStatus);
    } catch (const Error&) {
        // The list still shows the outcome; the file is mended at the next start
        // from the journal.
    }
    m_list.setStatus(couns, *result.newStatus);
    if (!m_closing)
        tell(events.statusChanged, couns);
}

void AutoSender::release(qsizetype index) {
    const auto run = m_runOf.constFind(index);
    if (run == m_runOf.cend())
        return;
    if (const auto flight = m_runs.find(*run); flight != m_runs.end())
        flight->records.removeOne(index);
    m_runOf.erase(run);
    if (index < m_list.count()) {
        const auto path = m_inFlight.find(relativePath(m_list.at(index)));
        if (path != m_inFlight.end() && --*path <= 0)
            m_inFlight.erase(path);
    }
}

void AutoSender::fileFinished(qsizetype couns, const SyncSendResult& result) {
    settleStatus(couns, result);
    release(couns);
    if (!m_closing && result.message)
        tellMessage(*result.message);
}

void AutoSender::runFinished(int run) {
    const auto found = m_runs.constFind(run);
    if (found == m_runs.cend())
        return;
    const Run ended = *found;
    for (const qsizetype index : ended.records)
        release(index);
    m_runs.remove(run);
    if (ended.slot < m_slotBusy.size())
        m_slotBusy[ended.slot] = false;
    if (m_alone == run)
        m_alone = -1;
    Threads = static_cast<int>(m_runs.size());
    if (m_closing)
        return;
    const bool on = m_settings().syncOn();
    if (on)
        start_sync = 1;
    tell(events.workerSettled, on);
    // The next waiting records go at once; a new lap waits for the next tick.
    if (on && m_timers.syncActive()) {
        if (m_list.cursor() < m_list.count()) {
            start_sync = 0;
            startWorker();
        } else if (Threads == 0) {
            m_list.setCursor(0);
        }
    }
}

void AutoSender::workerFinished(qsizetype couns, const SyncSendResult& result) {
    const int run = m_runOf.value(couns, -1);
    fileFinished(couns, result);
    runFinished(run);
}

} // namespace ombrix
