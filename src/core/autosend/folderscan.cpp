#include "core/autosend/folderscan.h"

#include "core/base/error.h"
#include "core/base/recordline.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace ombrix {

namespace {

// One entry of a folder as a walk sees it.
struct Entry {
    const char* name;
    bool folder;
    bool link; // a link to a file, followed
    qint64 size;
    qint64 created; // whole seconds since the epoch
    qint64 modified;
    FileState state; // the modification time to the nanosecond, device and inode
};

// Reads `path` and hands each entry but "." and ".." to `visit`, one statx per
// entry. False when the folder cannot be opened.
template <class Visit> bool forEachEntry(const std::string& path, int& unreadable, Visit&& visit) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    const int fd = ::dirfd(dir);
    constexpr unsigned mask =
        STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_INO;
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct statx st {};
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st) != 0) {
            ++unreadable;
            continue;
        }
        const bool link = S_ISLNK(st.stx_mode);
        if (link) {
            // A link counts as the file it names; a link to a folder is not followed.
            if (::statx(fd, name, AT_NO_AUTOMOUNT, mask, &st) != 0) {
                ++unreadable;
                continue;
            }
            if (!S_ISREG(st.stx_mode))
                continue;
        }
        const bool folder = S_ISDIR(st.stx_mode);
        if (!folder && !S_ISREG(st.stx_mode))
            continue; // devices, pipes and sockets hold nothing to send
        const qint64 created =
            (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
        const FileState state{
            static_cast<qint64>(st.stx_size),
            static_cast<qint64>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec,
            static_cast<quint64>(makedev(st.stx_dev_major, st.stx_dev_minor)),
            static_cast<quint64>(st.stx_ino),
            static_cast<qint64>(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec};
        visit(Entry{name, folder, link, state.size, created, st.stx_mtime.tv_sec, state});
    }
    ::closedir(dir);
    return true;
}

std::string encoded(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString decoded(const char* name) {
    return QFile::decodeName(name);
}

// Counts the size as GetDirSize does while the scan walks on.
qint64 sizeOf(const std::string& path, bool subdir, int& unreadable) {
    qint64 total = 0;
    forEachEntry(path, unreadable, [&](const Entry& e) {
        if (!e.folder)
            total += e.size;
        else if (subdir && e.name[0] != '.')
            total += sizeOf(path + '/' + e.name, true, unreadable);
    });
    return total;
}

// A link leads where it points: what it names is decided on its real path, so a
// link to the settings or to the client's keys is left out with their folders.
// A link whose end cannot be told is left out too.
bool leadsWhereSkipped(const std::string& folder, const char* name, const WalkFilter& filter) {
    char* real = ::realpath((folder + '/' + name).c_str(), nullptr);
    if (!real)
        return true;
    const QString target = QFile::decodeName(real);
    ::free(real);
    const qsizetype slash = target.lastIndexOf(u'/');
    return filter.skipsTree(slash > 0 ? target.left(slash) : QStringLiteral("/"));
}

// Texts of one second, kept while neighbouring files share it.
template <class Format> class SecondText {
public:
    explicit SecondText(Format format) : m_format(std::move(format)) {}
    const QString& operator()(qint64 seconds) {
        if (seconds != m_seconds || m_text.isNull()) {
            m_seconds = seconds;
            m_text = m_format(QDateTime::fromSecsSinceEpoch(seconds));
        }
        return m_text;
    }

private:
    Format m_format;
    qint64 m_seconds = 0;
    QString m_text;
};

QString rootWithoutSlash(const QString& root) {
    QString r = root;
    while (r.size() > 1 && r.endsWith(u'/'))
        r.chop(1);
    return r;
}

// The file's path as a record holds it names the file on disk: its bytes are
// text in the system's encoding. Otherwise no command could name it.
bool faithful(const std::string& path, const QString& rootPath, const QString& folderField,
              const QString& name) {
    return QFile::encodeName(rootPath + folderField + name).toStdString() == path;
}

void scanFolder(const std::string& path, const QString& folderField, bool counted,
                const QString& root, const WalkFilter& filter, FolderScan& out, auto& dateText) {
    const bool folderRecordable = !unrecordable(folderField);
    const bool read = forEachEntry(path, out.unreadable, [&](const Entry& e) {
        if (e.folder) {
            const bool countedBelow = counted && e.name[0] != '.';
            if (filter.skipsFolder(e.state)) {
                // Never sent, but part of the folder's size all the same.
                if (countedBelow)
                    out.size += sizeOf(path + '/' + e.name, true, out.unreadable);
                return;
            }
            const QString name = decoded(e.name);
            scanFolder(path + '/' + e.name, folderField + name + u'/', countedBelow, root, filter,
                       out, dateText);
            return;
        }
        if (counted)
            out.size += e.size;
        QString name = decoded(e.name);
        if (filter.skipsName(name) || (e.link && leadsWhereSkipped(path, e.name, filter)))
            return;
        if (!folderRecordable || unrecordable(name)) {
            ++out.skippedLineBreak;
            out.lineBroken << folderField + name;
            return;
        }
        if (!faithful(path + '/' + e.name, rootWithoutSlash(root), folderField, name)) {
            out.unsendable << folderField + name;
            return;
        }
        out.records.append(
            SyncRecord{kStatusWaiting, dateText(e.created), root, folderField, std::move(name)});
    });
    if (!read) {
        ++out.unreadable;
        out.unreadableFolders << folderField;
    }
}

// The walk of change detection: every file the journal asks for, dated with its
// own modification time.
struct JournalWalk {
    const std::function<bool(const QString&, const FileState&)>& toSend;
    const WalkFilter& filter;
    const WalkScope& scope;
    QString root;
    ChangeScan& out;
    SecondText<std::function<QString(const QDateTime&)>> dateText;

    void scan(const std::string& path, const QString& folderField, bool recurse) {
        const bool folderRecordable = !unrecordable(folderField);
        const bool read = forEachEntry(path, out.unreadable, [&](const Entry& e) {
            if (e.folder ? filter.skipsFolder(e.state) : false)
                return;
            QString name = decoded(e.name);
            if (e.folder) {
                if (recurse)
                    scan(path + '/' + e.name, folderField + name + u'/', true);
                return;
            }
            const QString relative = folderField.mid(1) + name;
            if (filter.skipsName(name) || (e.link && leadsWhereSkipped(path, e.name, filter)) ||
                !toSend(relative, e.state))
                return;
            const bool closed = scope.closed.contains(relative);
            // Still being written, as the system said, or under a tool's
            // temporary name: it waits for its close or its rename.
            const bool stillWritten = scope.writing.contains(relative) && !closed &&
                                      e.state.modifiedNs > scope.openWriterBeforeNs;
            const bool temporary =
                e.state.modifiedNs > scope.temporaryBeforeNs && looksTemporary(name);
            if (stillWritten || temporary) {
                out.unsettled.insert(folderField);
                return;
            }
            // Maybe still being written (or dated ahead by a wrong clock): taken
            // once its size and time have stayed the same from one look to the next.
            if (e.state.modifiedNs > scope.settledBeforeNs && !closed &&
                scope.seen.value(relative) != e.state) {
                out.unsettled.insert(folderField);
                out.seen.insert(relative, e.state);
                return;
            }
            if (!folderRecordable || unrecordable(name)) {
                ++out.skippedLineBreak;
                out.lineBroken << folderField + name;
                return;
            }
            if (!faithful(path + '/' + e.name, rootWithoutSlash(root), folderField, name)) {
                out.unsendable << folderField + name;
                return;
            }
            out.records.append(SyncRecord{kStatusWaiting, dateText(e.modified), root, folderField,
                                          std::move(name)});
        });
        if (!read) {
            ++out.unreadable;
            out.unreadableFolders << folderField;
        }
    }

    // The folders of the scope, each once: a folder below a tree walked whole
    // is not looked at again.
    void scanScope(const std::string& rootPath) {
        if (scope.whole) {
            scan(rootPath, QStringLiteral("/"), true);
            return;
        }
        const auto below = [this](const QString& folder) {
            for (const QString& tree : scope.trees)
                if (folder != tree && folder.startsWith(tree))
                    return true;
            return false;
        };
        for (const QString& tree : scope.trees)
            if (!below(tree))
                scan(rootPath + encoded(tree.chopped(1)), tree, true);
        for (const QString& folder : scope.folders)
            if (!scope.trees.contains(folder) && !below(folder))
                scan(rootPath + encoded(folder.chopped(1)), folder, false);
    }
};

} // namespace

bool looksTemporary(const QString& name) {
    const qsizetype n = name.size();
    if (n < 9 || !name.startsWith(u'.') || name.at(n - 7) != u'.')
        return false;
    bool upper = false, lower = false, digit = false;
    for (qsizetype i = n - 6; i < n; ++i) {
        const char16_t c = name.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            upper = true;
        else if (c >= u'a' && c <= u'z')
            lower = true;
        else if (c >= u'0' && c <= u'9')
            digit = true;
        else
            return false;
    }
    return int(upper) + int(lower) + int(digit) >= 2;
}

qint64 GetDirSize(const QString& dir, bool subdir) {
    int unreadable = 0;
    return sizeOf(encoded(rootWithoutSlash(dir)), subdir, unreadable);
}

QString folderSizeText(qint64 bytes) {
    const qint64 kb = bytes / 1024;
    return QString::number(kb / 1024) + u'.' + QString::number((kb % 1024) / 100);
}

double folderSizeValue(qint64 bytes) {
    const qint64 kb = bytes / 1024;
    const qint64 digit = (kb % 1024) / 100;
    return static_cast<double>(kb / 1024) + (digit == 10 ? 0.1 : static_cast<double>(digit) / 10);
}

bool allowedVolumeAdmits(const QString& allowedSetting, qint64 bytes, const QLocale& locale) {
    bool ok = false;
    double allowed = locale.toDouble(allowedSetting.trimmed(), &ok);
    if (!ok)
        allowed = QLocale::c().toDouble(allowedSetting.trimmed(), &ok);
    if (!ok)
        throw Error(Msg::NotANumber, allowedSetting, Error::Subject::Value);
    return allowed * 1000 > folderSizeValue(bytes);
}

bool folderReachable(const QString& dir) {
    if (dir.isEmpty())
        return false;
    DIR* d = ::opendir(encoded(dir).c_str());
    if (!d)
        return false;
    ::closedir(d);
    return true;
}

FolderScan rec_list_dir(const QString& root, const WalkFilter& filter, const QLocale& locale) {
    FolderScan out;
    SecondText text([&locale](const QDateTime& when) { return scanDateTimeText(when, locale); });
    if (filter.skipsTree(root)) {
        out.size = GetDirSize(root, true);
        return out;
    }
    scanFolder(encoded(rootWithoutSlash(root)), QStringLiteral("/"), true, root, filter, out, text);
    return out;
}

ChangeScan changedFiles(const QString& root,
                        const std::function<bool(const QString&, const FileState&)>& toSend,
                        const WalkFilter& filter, const WalkScope& scope, const QLocale& locale) {
    ChangeScan out;
    if (filter.skipsTree(root))
        return out;
    JournalWalk walk{
        toSend,
        filter,
        scope,
        root,
        out,
        SecondText<std::function<QString(const QDateTime&)>>(
            [&locale](const QDateTime& when) { return detectionDateTimeText(when, locale); })};
    walk.scanScope(encoded(rootWithoutSlash(root)));
    return out;
}

} // namespace ombrix
