#include "core/autosend/synclist.h"

#include "core/base/recordline.h"
#include "core/base/textfile.h"

namespace ombrix {

int SyncList::load(const QStringList& lines) {
    clear();
    m_records.reserve(lines.size());
    int skipped = 0;
    for (const QString& line : lines)
        skipped += appendLine(line) ? 0 : 1;
    return skipped;
}

int SyncList::loadFile(const QString& file) {
    clear();
    int skipped = 0;
    readTextLines(file, kLongestRecordLine, [this, &skipped](const QString& line, bool tooLong) {
        skipped += !tooLong && appendLine(line) ? 0 : 1;
    });
    return skipped;
}

bool SyncList::appendLine(const QString& line) {
    if (std::optional<SyncRecord> record = readSyncRecord(line)) {
        append(std::move(*record));
        return true;
    }
    return line.trimmed().isEmpty();
}

void SyncList::clear() {
    m_records.clear();
    m_cursor = 0;
}

void SyncList::share(SyncRecord& record) const {
    if (m_records.isEmpty())
        return;
    const SyncRecord& last = m_records.constLast();
    if (record.root == last.root)
        record.root = last.root;
    if (record.folder == last.folder)
        record.folder = last.folder;
    if (record.dateTime == last.dateTime)
        record.dateTime = last.dateTime;
}

void SyncList::append(SyncRecord record) {
    share(record);
    m_records.append(std::move(record));
}

void SyncList::setStatus(qsizetype index, const QString& status) {
    m_records[index].status = status;
}

bool SyncList::advance() {
    if (m_cursor + 1 < m_records.size()) {
        ++m_cursor;
        return false;
    }
    m_cursor = 0;
    return true;
}

std::optional<qsizetype> SyncList::nextUnsent() const {
    for (qsizetype i = m_cursor; i < m_records.size(); ++i)
        if (m_records[i].status != kStatusSent && m_records[i].status != kStatusGone)
            return i;
    return std::nullopt;
}

} // namespace ombrix
