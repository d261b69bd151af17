#pragma once

#include "core/autosend/syncrecord.h"

#include <QList>
#include <QStringList>

// The sync list in memory: the records of "log/sync" in file order, the cursor
// (the record the upload worker takes next) and the new-record buffer that
// change detection fills. Widgets only show it.
namespace ombrix {

class SyncList {
public:
    // Replaces the records by those of `lines`; lines that do not read are left
    // out and counted in the answer. The cursor returns to the first record.
    int load(const QStringList& lines);
    // The same from the record file `file`, read a line at a time (it may be
    // far larger than the list it holds; a line too long for a record is left
    // out unread). Throws ombrix::Error when it cannot be read.
    int loadFile(const QString& file);
    void clear();
    // `lineAt`: where the record's line begins in "log/sync" (UTF-8 bytes), -1 when not known.
    void append(SyncRecord record, qint64 lineAt = -1);

    qsizetype count() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }
    const SyncRecord& at(qsizetype index) const { return m_records.at(index); }
    const QList<SyncRecord>& records() const { return m_records; }
    void setStatus(qsizetype index, const QString& status);
    // Where record `index`'s line begins in the record file it was read from
    // or written to, in bytes; -1 when not known (the file is not UTF-8, or
    // was changed by hand meanwhile). A status rewrite there touches a few
    // bytes, whatever the length of the list.
    qint64 lineAt(qsizetype index) const { return m_lineAt.at(index); }
    // How many records have failed ("1"), kept as statuses change.
    qsizetype failedCount() const { return m_failed; }

    qsizetype cursor() const { return m_cursor; }
    void setCursor(qsizetype index) { m_cursor = index; }
    // The cursor onto the next record, back to the first after the last. True
    // when it went back to the first.
    bool advance();
    // The first record at or after the cursor that is not sent (nor gone); the cursor stays
    // where it is when there is none up to the end.
    std::optional<qsizetype> nextUnsent() const;

    QList<SyncRecord>& buffer() { return m_buffer; }
    const QList<SyncRecord>& buffer() const { return m_buffer; }

private:
    // Neighbouring records mostly share their root, folder and date-time: one copy serves.
    void share(SyncRecord& record) const;
    // The record of `line` appended; false for a line that does not read (an
    // empty one reads as nothing and is not counted).
    bool appendLine(const QString& line, qint64 lineAt = -1);

    QList<SyncRecord> m_records;
    QList<qint64> m_lineAt;
    qsizetype m_failed = 0;
    qsizetype m_cursor = 0;
    QList<SyncRecord> m_buffer;
};

} // namespace ombrix
