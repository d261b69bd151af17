#pragma once

#include <QString>
#include <optional>

struct sqlite3;

// What was last sent of each file under the watched folder: its path relative
// to the folder, and the size, modification time (to the nanosecond), device
// and inode it had when it was sent. A file is to be sent when it is not in the
// journal or no longer matches its entry, whatever its times say about the
// clock. The journal is an SQLite database in the program folder, written in
// WAL mode with one transaction per change, so a crash or a power cut leaves it
// as it was after its last change.
namespace ombrix {

// A file as the file system describes it now.
struct FileState {
    qint64 size = 0;
    qint64 modifiedNs = 0; // nanoseconds since the epoch
    quint64 device = 0;
    quint64 inode = 0;
    // The status-change time: moved by every write, whatever the modification
    // time is set back to afterwards (0 where not known).
    qint64 changedNs = 0;

    bool operator==(const FileState&) const = default;
};

// The file stands as `stored` held it: the same size, times and inode. The
// status-change time is compared where `stored` knows one (entries of earlier
// journals do not), and then the device number is not: a disk plugged in again
// or a share mounted again may come back under another one.
bool sameState(const FileState& stored, const FileState& now);

// The state of the file at `path`, links followed; nothing when it is not a
// regular file or cannot be read.
std::optional<FileState> fileStateOf(const QString& path);

class SendJournal {
public:
    SendJournal() = default;
    ~SendJournal();
    SendJournal(const SendJournal&) = delete;
    SendJournal& operator=(const SendJournal&) = delete;

    // The form of the journal this program reads and writes (its user_version).
    // 2: the status-change time of each entry.
    static constexpr int kSchemaVersion = 2;

    // Opens or creates the journal at `file`. False when it cannot; `created`
    // tells whether it was made new (and so holds nothing yet). A journal that
    // cannot be read (damaged, not a database, or of a form this program does
    // not know) is moved aside with its companions, to the name `movedAside`
    // then gives, and made new.
    bool open(const QString& file, bool* created = nullptr, QString* movedAside = nullptr);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    struct Entry {
        FileState state;
        qint64 sentAt = 0; // seconds since the epoch
    };
    std::optional<Entry> find(const QString& relative) const;
    // The file at `relative` with `state` is to be sent: not in the journal or different.
    bool toSend(const QString& relative, const FileState& state) const;
    // The file was stored with `state`. False when the journal cannot be written.
    bool markSent(const QString& relative, const FileState& state, qint64 sentAt);
    // Every entry gone (a new watched folder). False when it cannot be written.
    bool clear();
    qint64 count() const;

    // Several changes in one transaction (the rebuild from "log/sync").
    bool begin();
    bool commit();
    // The changes since begin() undone.
    void rollback();

private:
    bool exec(const char* sql);
    // The open journal holds what this program wrote: sound, of its form or of
    // an earlier one that it brings up to date.
    enum class Form { Unreadable, Current, WithoutChangeTime };
    Form form();

    sqlite3* m_db = nullptr;
};

} // namespace ombrix
