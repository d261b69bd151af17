#include "core/autosend/synclist.h"

#include "core/base/recordline.h"
#include "core/base/textfile.h"

#include <QFile>

namespace ombrix {

namespace {

// Where each line of a UTF-8 file begins, split as the text reader splits it
// (CR LF, LF or CR end a line); empty when the file is UTF-16 or cannot be read.
QList<qint64> lineStarts(const QString& path) {
    QList<qint64> starts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.peek(3);
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return {};
    qint64 at = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    file.seek(at);
    bool inLine = false;
    bool afterCr = false;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty())
            return {};
        for (const char c : chunk) {
            if (c == '\n' && afterCr) {
                afterCr = false;
            } else if (c == '\n' || c == '\r') {
                if (!inLine)
                    starts << at; // an empty line
                inLine = false;
                afterCr = c == '\r';
            } else {
                afterCr = false;
                if (!inLine) {
                    starts << at;
                    inLine = true;
                }
            }
            ++at;
        }
    }
    return starts;
}

} // namespace

int SyncList::load(const QStringList& lines) {
    clear();
    m_records.reserve(lines.size());
    m_lineAt.reserve(lines.size());
    int skipped = 0;
    for (const QString& line : lines)
        skipped += appendLine(line) ? 0 : 1;
    return skipped;
}

int SyncList::loadFile(const QString& file) {
    clear();
    int skipped = 0;
    // Each record's line number, then where those lines begin in the file.
    QList<qsizetype> lineOf;
    qsizetype lines = 0;
    readTextLines(file, kLongestRecordLine,
                  [this, &skipped, &lineOf, &lines](const QString& line, bool tooLong) {
                      const qsizetype before = m_records.size();
                      skipped += !tooLong && appendLine(line) ? 0 : 1;
                      if (m_records.size() > before)
                          lineOf << lines;
                      ++lines;
                  });
    const QList<qint64> starts = lineStarts(file);
    if (starts.size() == lines)
        for (qsizetype k = 0; k < m_records.size(); ++k)
            m_lineAt[k] = starts[lineOf[k]];
    return skipped;
}

bool SyncList::appendLine(const QString& line, qint64 lineAt) {
    if (std::optional<SyncRecord> record = readSyncRecord(line)) {
        append(std::move(*record), lineAt);
        return true;
    }
    return line.trimmed().isEmpty();
}

void SyncList::clear() {
    m_records.clear();
    m_lineAt.clear();
    m_failed = 0;
    m_cursor = 0;
}

void SyncList::share(SyncRecord& record) const {
    if (m_records.isEmpty())
        return;
    const SyncRecord& last = m_records.constLast();
    // Assigning equal text is deliberate: QString is implicitly shared, so the record lets go of
    // its own buffer and points to its neighbour's.
    if (record.root == last.root)
        record.root = last.root;
    if (record.folder == last.folder)
        record.folder = last.folder;
    if (record.dateTime == last.dateTime)
        record.dateTime = last.dateTime;
}

void SyncList::append(SyncRecord record, qint64 lineAt) {
    share(record);
    m_failed += record.status == kStatusFailed ? 1 : 0;
    m_records.append(std::move(record));
    m_lineAt.append(lineAt);
}

void SyncList::setStatus(qsizetype index, const QString& status) {
    QString& now = m_records[index].status;
    m_failed += (status == kStatusFailed ? 1 : 0) - (now == kStatusFailed ? 1 : 0);
    now = status;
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
