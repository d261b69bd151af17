#pragma once

#include "core/base/recordline.h"

#include <QList>
#include <QString>
#include <optional>

// The upload list: the files the user chose or dropped, each with its status,
// and their record file "log/file_sync", which keeps the list of the last run
// so that the page shows it again when it is next opened.
namespace ombrix {

// One file to send.
struct UploadEntry {
    QString path;                        // as the dialog or the drop delivered it
    QString name;                        // the path's last component
    QString status = kStatusWaiting;     // "0", "1" or "2"; another text is kept as read
    QString type = QStringLiteral("cp"); // the client's command word: "cp" copy, "mv" move

    bool operator==(const UploadEntry&) const = default;
};

// A new entry for a chosen or dropped file: waiting, copied or moved.
UploadEntry newUploadEntry(const QString& path, bool move = false);

// The client's command word for a move or a copy.
QString transferType(bool move);

// The entry's line in "log/file_sync" (without its line break):
// tag, status, type, "path", "name".
QString uploadRecordLine(const UploadEntry& entry);

// An entry from a line of "log/file_sync". Only a line the program could have
// written reads: the tag, a status, "cp" or "mv", the quoted path and the quoted
// name that is the path's last component, nothing before, between or after.
// A damaged line (a field missing or doubled, a quote left open, another tag, a
// command word the program never writes) gives nullopt, so that no field is
// ever taken for another.
std::optional<UploadEntry> readUploadRecord(const QString& line);

// The entries of a record file in order. Lines that do not read are left out
// and, when `leftOut` is given, counted there (empty lines are not counted).
// A missing file holds no entry and is made again, the user's alone. Throws
// ombrix::Error naming the file when it cannot be read.
QList<UploadEntry> readUploadRecords(const QString& file, int* leftOut = nullptr);

// Replaces the record file's content with one line per entry (UTF-8, CR LF).
// A file deleted by hand is made again, the user's alone.
void writeUploadRecords(const QString& file, const QList<UploadEntry>& entries);

// The upload list as the page holds it: one entry per row of its grid.
class UploadList {
public:
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const UploadEntry& at(qsizetype k) const { return m_entries.at(k); }
    UploadEntry& operator[](qsizetype k) { return m_entries[k]; }
    const QList<UploadEntry>& entries() const { return m_entries; }

    void append(const UploadEntry& entry) { m_entries.append(entry); }
    void removeAt(qsizetype k) { m_entries.removeAt(k); }
    void clear() { m_entries.clear(); }
    void assign(QList<UploadEntry> entries) { m_entries = std::move(entries); }
    // Every entry gets the command word of a move or of a copy.
    void setTransferType(bool move);

private:
    QList<UploadEntry> m_entries;
};

} // namespace ombrix
