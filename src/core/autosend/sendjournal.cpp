/*
 * Keeps, in an SQLite file, the state each sent file had when it was marked, so that a later look
 * can tell whether the file must go again. open has to succeed first: it checks an existing file,
 * adds the column an older table lacks, or sets an unreadable file aside and starts a new one.
 * After that toSend compares a file's present state with its row and markSent writes the row. Many
 * marks can be grouped between begin and commit. Without an open database the calls report failure
 * or find nothing.
 */
#include "core/autosend/sendjournal.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ombrix {

namespace {

// A prepared statement, finalised when it goes out of scope. Values reach SQL
// only through bound parameters.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // A missing database or SQL that does not compile leaves m_stmt null, which callers test
        // before they bind or read columns.
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    Statement& bind(int index, const QString& text) {
        const QByteArray bytes = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `bytes` is gone when
        // bind returns.
        sqlite3_bind_text(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, qint64 value) {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    qint64 column(int index) const { return sqlite3_column_int64(m_stmt, index); }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

std::optional<FileState> fileStateOf(const QString& path) {
    struct statx st {};
    constexpr unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO;
    // Links are followed, so the state is that of the file a link names; a folder or a missing
    // file gives nothing.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_NO_AUTOMOUNT, mask, &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return std::nullopt;
    return FileState{static_cast<qint64>(st.stx_size),
                     static_cast<qint64>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec,
                     static_cast<quint64>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                     static_cast<quint64>(st.stx_ino),
                     static_cast<qint64>(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec};
}

bool sameState(const FileState& stored, const FileState& now) {
    FileState seen = now;
    // A stored change time of 0 is what open gives the rows of an older table when it adds the
    // column. For those rows the change time is left out of the comparison and the device still
    // counts; for the others it is the reverse.
    if (stored.changedNs == 0)
        seen.changedNs = 0;
    else
        // The same inode with the same size and times to the nanosecond is the
        // same file, whatever number its disk is given when it comes back.
        seen.device = stored.device;
    return stored == seen;
}

SendJournal::~SendJournal() {
    close();
}

void SendJournal::close() {
    if (m_db)
        sqlite3_close_v2(m_db);
    // With the pointer cleared, a second close does nothing and exec answers false.
    m_db = nullptr;
}

bool SendJournal::exec(const char* sql) {
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SendJournal::Form SendJournal::form() {
    // The whole file is looked at (a file cut short or overwritten fails here),
    // not only its first page.
    Statement check(m_db, "PRAGMA quick_check");
    if (!check || check.step() != SQLITE_ROW ||
        QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) != "ok")
        return Form::Unreadable;
    Statement version(m_db, "PRAGMA user_version");
    if (!version || version.step() != SQLITE_ROW)
        return Form::Unreadable;
    const qint64 number = version.column(0);
    // A number above kSchemaVersion comes from a newer form this code does not know, so open will
    // put that file aside rather than write to it.
    if (number > kSchemaVersion || number < 0)
        return Form::Unreadable;
    // Earlier journals (version 1, or none in the first) are brought up to
    // date when their table is the one this program made.
    Statement table(m_db, "SELECT count(*) FROM sqlite_master WHERE name = 'sent'");
    if (!table || table.step() != SQLITE_ROW)
        return Form::Unreadable;
    // A database without the table needs no upgrade: open creates the table afterwards.
    if (table.column(0) == 0)
        return Form::Current;
    // LIMIT 0 reads no rows; the statement only tests the columns, since it fails to compile when
    // one of them is missing.
    Statement columns(m_db, "SELECT path, size, modified_ns, device, inode, sent_at FROM sent "
                            "LIMIT 0");
    if (!columns || columns.step() != SQLITE_DONE)
        return Form::Unreadable;
    // Only the absence of changed_ns is put right by an upgrade, so it is asked for apart from the
    // other columns.
    Statement changed(m_db, "SELECT changed_ns FROM sent LIMIT 0");
    return changed && changed.step() == SQLITE_DONE ? Form::Current : Form::WithoutChangeTime;
}

bool SendJournal::open(const QString& file, bool* created, QString* movedAside) {
    close();
    const QByteArray name = QFile::encodeName(file);
    bool existed = QFileInfo::exists(file);
    // The second attempt is for the new file, after an unreadable one was moved away on the first.
    // By then `existed` is false, so the form is not checked again and a failure ends the call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool opened =
            sqlite3_open_v2(name.constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK;
        if (opened) {
            sqlite3_busy_timeout(m_db, 2000);
            // The journal names the user's files: it is theirs alone.
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::setPermissions(file + QLatin1String(suffix),
                                      QFile::ReadOwner | QFile::WriteOwner);
        }
        const Form found = opened && existed ? form() : Form::Current;
        if (opened && found == Form::WithoutChangeTime &&
            !exec("ALTER TABLE sent ADD COLUMN changed_ns INTEGER NOT NULL DEFAULT 0")) {
            close();
            return false;
        }
        if (opened && found != Form::Unreadable)
            break;
        // SQLite can hand back a handle even when opening fails, and the file must not be in use
        // while it is renamed.
        close();
        if (!existed || attempt > 0)
            return false;
        // Put aside as it is, for whoever wants to look into it, and made new.
        const QString aside = file + QStringLiteral(".damaged-") +
                              QString::number(QDateTime::currentSecsSinceEpoch());
        // The side files move with the main one, so the new journal does not begin beside the old
        // one's log. A file that cannot be renamed is removed; if that fails too, open gives up.
        for (const char* suffix : {"-wal", "-shm", ""}) {
            const QString from = file + QLatin1String(suffix);
            if (QFileInfo::exists(from) && !QFile::rename(from, aside + QLatin1String(suffix)) &&
                !QFile::remove(from))
                return false;
        }
        if (movedAside)
            *movedAside = aside;
        existed = false;
    }
    // FULL: a change the journal took is on the disk before the program goes on.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
        !exec("CREATE TABLE IF NOT EXISTS sent (path TEXT PRIMARY KEY NOT NULL, size INTEGER "
              "NOT NULL, modified_ns INTEGER NOT NULL, device INTEGER NOT NULL, inode INTEGER "
              "NOT NULL, sent_at INTEGER NOT NULL, changed_ns INTEGER NOT NULL DEFAULT 0) "
              "WITHOUT ROWID") ||
        !exec("PRAGMA user_version=2")) {
        static_assert(kSchemaVersion == 2, "the version written here");
        close();
        return false;
    }
    // Switching to WAL and creating the table can bring the side files into being after the first
    // pass over the permissions, so they are set again.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::setPermissions(file + QLatin1String(suffix), QFile::ReadOwner | QFile::WriteOwner);
    // An existing journal without rows also counts as created, since it knows of no sent file.
    if (created)
        *created = !existed || count() == 0;
    return true;
}

std::optional<SendJournal::Entry> SendJournal::find(const QString& relative) const {
    Statement select(m_db, "SELECT size, modified_ns, device, inode, sent_at, changed_ns FROM "
                           "sent WHERE path = ?1");
    if (!select || select.bind(1, relative).step() != SQLITE_ROW)
        return std::nullopt;
    // The columns are not in the order of the fields: changed_ns is column 5 and ends the state,
    // while sent_at is column 4 and stands outside it.
    return Entry{FileState{select.column(0), select.column(1), quint64(select.column(2)),
                           quint64(select.column(3)), select.column(5)},
                 select.column(4)};
}

bool SendJournal::toSend(const QString& relative, const FileState& state) const {
    const std::optional<Entry> entry = find(relative);
    // A path without a row is to be sent, and so is one whose lookup failed: in doubt the file
    // goes again.
    return !entry || !sameState(entry->state, state);
}

bool SendJournal::markSent(const QString& relative, const FileState& state, qint64 sentAt) {
    // The path is the primary key, so marking a file again replaces its row instead of adding a
    // second.
    Statement insert(m_db, "INSERT OR REPLACE INTO sent (path, size, modified_ns, device, inode, "
                           "sent_at, changed_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    return insert && insert.bind(1, relative)
                             .bind(2, state.size)
                             .bind(3, state.modifiedNs)
                             .bind(4, qint64(state.device))
                             .bind(5, qint64(state.inode))
                             .bind(6, sentAt)
                             .bind(7, state.changedNs)
                             .step() == SQLITE_DONE;
}

bool SendJournal::clear() {
    return exec("DELETE FROM sent");
}

qint64 SendJournal::count() const {
    Statement select(m_db, "SELECT count(*) FROM sent");
    // A query that fails also gives 0, so 0 alone does not prove the journal empty.
    return select && select.step() == SQLITE_ROW ? select.column(0) : 0;
}

bool SendJournal::begin() {
    // IMMEDIATE takes the write lock now, waiting up to the 2000 ms set in open, so a busy journal
    // is noticed here and not at the first markSent.
    return exec("BEGIN IMMEDIATE");
}

bool SendJournal::commit() {
    if (exec("COMMIT"))
        return true;
    // A COMMIT that fails can leave the transaction open, and the next begin would then fail as
    // well.
    rollback();
    return false;
}

void SendJournal::rollback() {
    exec("ROLLBACK");
}

} // namespace ombrix
