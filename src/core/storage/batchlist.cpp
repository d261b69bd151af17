#include "core/storage/batchlist.h"

#include "core/base/error.h"

#include <QFile>

namespace ombrix {

void writeBatchList(const QString& path, const QList<std::pair<QString, QString>>& sourceTargets) {
    QByteArray bytes;
    for (const auto& [source, target] : sourceTargets)
        bytes += QFile::encodeName(source) + '\0' + QFile::encodeName(target) + '\0';
    QFile::remove(path); // a list a killed run left
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw Error(Msg::CannotWrite, path);
}

BatchReader::BatchReader(const QList<BatchFile>& files) {
    m_files.reserve(files.size());
    for (const BatchFile& file : files) {
        m_bySource.insert(file.source, m_files.size());
        m_files.append({file, {}, false});
    }
}

void BatchReader::read(const QStringList& lines, const Judged& judged) {
    for (const QString& line : lines) {
        readLine(line, judged);
        ++m_consumed;
    }
}

void BatchReader::finish(const QStringList& output, const Judged& judged) {
    for (qsizetype i = m_consumed; i < output.size(); ++i)
        readLine(output[i], judged);
    m_consumed = output.size();
    if (m_naming >= 0) {
        const qsizetype last = m_naming;
        m_naming = -1;
        judge(last, judged);
    }
}

namespace {

// The place of the file that `text` names between a backquote at `from` and
// one of the backquotes followed by `after`: the first such ending that gives
// a path of the run.
qsizetype namedFile(const QHash<QString, qsizetype>& bySource, const QString& text, qsizetype from,
                    QLatin1StringView after) {
    for (qsizetype end = text.indexOf(after, from); end >= 0; end = text.indexOf(after, end + 1)) {
        const auto found = bySource.constFind(text.sliced(from, end - from));
        if (found != bySource.cend())
            return *found;
    }
    return -1;
}

} // namespace

void BatchReader::readLine(const QString& line, const Judged& judged) {
    // The line after a file's copy line: its "Transferred" line (or not).
    // Another file's line instead leaves it without a verdict.
    if (m_naming >= 0) {
        const qsizetype p = m_naming;
        m_naming = -1;
        if (!isClientErrorLine(line) && !line.startsWith(u'`')) {
            m_files[p].lines << line;
            judge(p, judged);
            return;
        }
    }
    if (line.startsWith(u'`')) {
        const qsizetype p = namedFile(m_bySource, line, 1, QLatin1StringView("` -> `"));
        if (p >= 0) {
            m_files[p].lines = {line};
            m_naming = p;
        }
        return;
    }
    if (!isClientErrorLine(line))
        return;
    qsizetype p = -1;
    for (const QLatin1StringView lead :
         {QLatin1StringView("Failed to copy `"), QLatin1StringView("Failed to remove `")}) {
        if (line.sliced(kClientErrorPrefix.size()).startsWith(lead)) {
            p = namedFile(m_bySource, line, kClientErrorPrefix.size() + lead.size(),
                          QLatin1StringView("`"));
            break;
        }
    }
    if (p < 0) {
        m_unnamedError = true;
        return;
    }
    // A move whose source could not be removed after it was stored fails, as
    // in a run of its own: its error comes after its copy lines.
    m_files[p].lines << line;
    judge(p, judged);
}

void BatchReader::judge(qsizetype p, const Judged& judged) {
    File& file = m_files[p];
    const FileVerdict verdict = fileVerdict(file.lines, file.file.name, file.file.localEmpty);
    if (verdict == FileVerdict::None)
        return;
    file.judged = true;
    if (judged)
        judged(p, verdict);
}

} // namespace ombrix
