/*
 * Tracks the download page's place in the bucket and turns names, dates and captures into what the
 * page shows or decides on. Entering a folder extends path, trail and depth together, while going
 * up rebuilds path and trail from the trail's entries, so the quoting done on entry must match the
 * splitting done on the way up. The other functions keep no state.
 */
#include "core/download/remotefolder.h"

#include "core/base/commatext.h"
#include "core/base/shownname.h"
#include "core/base/textfile.h"
#include "core/download/persiandate.h"
#include "core/storage/verdict.h"

#include <algorithm>

namespace ombrix {

namespace {
const QString kPrefix = QStringLiteral("Ombrix:");
}

QString folderStackEntry(const QString& name) {
    return QStringLiteral(",\"") + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

FolderLevel upOneFolder(const QString& stack) {
    const QStringList fields = splitCommaText(stack);
    FolderLevel level;
    // Stops before the last field: the stack ,"a/","b/" gives the path a/ and the stack ,"a/".
    for (qsizetype k = 0; k + 1 < fields.size(); ++k) {
        level.path += fields[k];
        // The stack begins with a comma, so its first field is empty.
        if (!fields[k].isEmpty())
            level.stack += folderStackEntry(fields[k]);
    }
    return level;
}

QString RemoteFolderStack::pathBox() const {
    return kPrefix + m_path;
}

void RemoteFolderStack::enter(const QString& folderName) {
    m_path += folderName;
    m_trail += folderStackEntry(folderName);
    ++m_count;
}

bool RemoteFolderStack::up() {
    // The depth decides, not the trail, since a stored trail can be shown while the depth is still
    // 0.
    if (m_count <= 0)
        return false;
    const FolderLevel above = upOneFolder(m_trail);
    m_path = above.path;
    m_trail = above.stack;
    --m_count;
    return true;
}

void RemoteFolderStack::toTop() {
    m_path.clear();
    m_trail.clear();
    m_count = 0;
}

QString saveNameFor(const QString& objectName) {
    const qsizetype slash = std::max(objectName.lastIndexOf(u'/'), objectName.lastIndexOf(u'\\'));
    const QString name = withoutHidden(objectName.mid(slash + 1));
    // Tested after the hidden characters are gone, because removing them can leave just the dots.
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        return {};
    return name;
}

QString remoteFolderOf(const QString& pathBox) {
    if (pathBox.startsWith(kPrefix, Qt::CaseInsensitive))
        return pathBox.mid(kPrefix.size());
    return pathBox;
}

QString listingDateText(const QString& date, int ln) {
    if (ln != 1)
        return date;
    return persianDateText(date.mid(0, 4).toInt(), date.mid(5, 2).toInt(), date.mid(8, 2).toInt());
}

DownloadOutcome downloadOutcome(const QStringList& capture) {
    // Errors are looked for first, so a capture holding both an error line and a Total line counts
    // as failed.
    if (hasClientError(capture))
        return DownloadOutcome::Failed;
    for (const QString& line : capture)
        if (line.startsWith(QStringLiteral("Total: ")) &&
            line.contains(QStringLiteral("Transferred")))
            return DownloadOutcome::Arrived;
    return DownloadOutcome::Unknown;
}

} // namespace ombrix
