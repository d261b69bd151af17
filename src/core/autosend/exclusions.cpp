/*
 * Builds the filter that keeps certain folders and file names out of automatic sending, and
 * answers whether a name or a path falls under it. Folders are held by device and inode, so one
 * reached by another route is still recognised. sendExclusions fills the filter once and the skip
 * methods only read it, so a later edit of the pattern file needs a new filter.
 */
#include "core/autosend/exclusions.h"

#include "core/base/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ombrix {

std::optional<FileState> folderStateOf(const QString& path) {
    struct statx st {};
    if (path.isEmpty() ||
        ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_INO, &st) != 0 ||
        !S_ISDIR(st.stx_mode))
        return std::nullopt;
    // Only device and inode are filled in: the result suits skipsFolder, not a comparison of whole
    // file states.
    FileState state;
    state.device = static_cast<quint64>(makedev(st.stx_dev_major, st.stx_dev_minor));
    state.inode = static_cast<quint64>(st.stx_ino);
    return state;
}

namespace {

void addFolder(WalkFilter& filter, const QString& path) {
    if (const std::optional<FileState> state = folderStateOf(path))
        filter.folders.insert({state->device, state->inode});
}

} // namespace

bool WalkFilter::skipsName(const QString& name) const {
    for (const QRegularExpression& pattern : names)
        if (pattern.match(name).hasMatch())
            return true;
    return false;
}

bool WalkFilter::skipsTree(const QString& path) const {
    if (folders.isEmpty())
        return false;
    // Each folder as the system reaches it: a link in the path leads where it points.
    QString folder = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has no canonical form, so the loop is passed over and the answer
    // is false.
    while (!folder.isEmpty()) {
        if (const std::optional<FileState> state = folderStateOf(folder);
            state && skipsFolder(*state))
            return true;
        // The parent of "/" is "/" again: without this stop the climb from "/a/b" through "/a"
        // would never end.
        if (folder == QLatin1String("/"))
            break;
        folder = QFileInfo(folder).path();
    }
    return false;
}

QStringList defaultExclusionPatterns() {
    return {QStringLiteral(".*.mc-partial-*"), QStringLiteral("~$*"),
            QStringLiteral(".~lock.*#"),       QStringLiteral("*.crdownload"),
            QStringLiteral("*.part"),          QStringLiteral("*.download")};
}

QStringList readExclusionPatterns(const QString& file) {
    if (!QFileInfo(file).isFile())
        return defaultExclusionPatterns();
    QStringList lines;
    try {
        lines = readTextFile(file).lines;
    } catch (const std::exception&) {
        return defaultExclusionPatterns();
    }
    QStringList patterns;
    for (const QString& line : std::as_const(lines)) {
        const QString pattern = line.trimmed();
        if (!pattern.isEmpty() && !pattern.startsWith(u'#'))
            patterns << pattern;
    }
    // A file with only blank lines and comments gives an empty list, not the shipped patterns.
    return patterns;
}

WalkFilter sendExclusions(const ProgramFolder& folder) {
    WalkFilter filter;
    addFolder(filter, folder.path());
    // The storage client's configuration, where it keeps the account's keys.
    addFolder(filter, qEnvironmentVariable("OMBRIX_MC_CONFIG_DIR"));
    addFolder(filter, QDir::homePath() + QStringLiteral("/.config/ombrix"));
    // The expression made from a wildcard is anchored to the whole name: "*.part" matches
    // "film.part" but not "film.part.txt".
    for (const QString& pattern : readExclusionPatterns(folder.exclusionList()))
        filter.names << QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(pattern));
    return filter;
}

} // namespace ombrix
