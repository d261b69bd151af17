#include "core/autosend/treewatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                   IN_EXCL_UNLINK;

// An entry that came whole: a link, or a file with more than one name.
bool madeWhole(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

} // namespace

TreeWatcher::TreeWatcher(QObject* parent) : QObject(parent) {}

TreeWatcher::~TreeWatcher() {
    stop();
}

void TreeWatcher::stop() {
    if (m_notifier) {
        // It may be the notifier whose signal runs now.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    m_notifier = nullptr;
    if (m_mountsNotifier) {
        m_mountsNotifier->setEnabled(false);
        m_mountsNotifier->deleteLater();
    }
    m_mountsNotifier = nullptr;
    if (m_mountsFd >= 0)
        ::close(m_mountsFd);
    m_mountsFd = -1;
    m_mounts.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_rootWatch = -1;
    m_folderOf.clear();
    m_scope = noEvents();
    m_lost = false;
    m_limitReached = false;
}

bool TreeWatcher::watch(const QString& root, const WalkFilter& filter) {
    stop();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    m_root = root;
    while (m_root.size() > 1 && m_root.endsWith(u'/'))
        m_root.chop(1);
    m_filter = filter;
    // Inside the program folder nothing is sent: its own writes are not watched.
    if (m_filter.skipsTree(m_root)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_rootWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_root).constData(), kFolderEvents);
    if (m_rootWatch < 0) {
        m_limitReached = errno == ENOSPC;
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_folderOf.insert(m_rootWatch, QStringLiteral("/"));
    addTree(QStringLiteral("/"));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(true); });
    // A disk mounted on the tree, or in it, brings files no watch sees: the
    // kernel marks its table of mounts on every change (an exception on poll).
    m_mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mountsFd >= 0) {
        m_mounts = mountsInTree();
        m_mountsNotifier = new QSocketNotifier(m_mountsFd, QSocketNotifier::Exception, this);
        connect(m_mountsNotifier, &QSocketNotifier::activated, this, [this] { mountsChanged(); });
    }
    return true;
}

QStringList TreeWatcher::mountsInTree() const {
    QStringList mounts;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return mounts;
    const QByteArray root = QFile::encodeName(m_root);
    // "36 35 98:0 /mnt1 /mnt/parent rw ...": the device third, the mount point
    // fifth, with a blank, a tab, a line break and a backslash in octal.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        QByteArray point;
        const QByteArray& raw = fields.at(4);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw.at(i);
            }
        }
        if (point == root || point.startsWith(root + '/'))
            mounts << QString::fromLatin1(fields.at(2)) + u' ' + QFile::decodeName(point);
    }
    return mounts;
}

void TreeWatcher::mountsChanged() {
    if (mountsInTree() == m_mounts)
        return; // a mount elsewhere
    stop();
    m_lost = true;
    emit rootLost();
}

void TreeWatcher::addTree(const QString& relative) {
    // Relative paths begin and end with a slash: "/a/b/" loses its last one and follows the root,
    // while "/" leaves the root alone.
    const QByteArray path = QFile::encodeName(m_root + relative.chopped(1));
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return;
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // Some file systems report no entry type, so an unknown one goes on to folderStateOf().
        if (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN)
            continue;
        const QString folder = relative + QFile::decodeName(name) + u'/';
        const QString full = m_root + folder.chopped(1);
        const std::optional<FileState> state = folderStateOf(full);
        if (!state || m_filter.skipsFolder(*state))
            continue;
        // The watch comes before the listing, so a subfolder made meanwhile shows up in the
        // listing, as an event, or both.
        if (addWatch(folder))
            addTree(folder);
    }
    ::closedir(dir);
}

bool TreeWatcher::addWatch(const QString& relative) {
    if (m_watchLimit >= 0 && m_folderOf.size() >= m_watchLimit) {
        m_limitReached = true;
        return false;
    }
    // Links to folders are not followed, as the walks do not follow them.
    const int wd =
        ::inotify_add_watch(m_fd, QFile::encodeName(m_root + relative.chopped(1)).constData(),
                            kFolderEvents | IN_DONT_FOLLOW);
    if (wd < 0) {
        if (errno == ENOSPC)
            m_limitReached = true;
        return false;
    }
    m_folderOf.insert(wd, relative);
    return true;
}

WalkScope TreeWatcher::take() {
    if (m_fd >= 0)
        readEvents(false);
    WalkScope scope = m_scope;
    scope.whole = m_lost || m_limitReached;
    m_scope = noEvents();
    m_lost = false;
    return scope;
}

void TreeWatcher::readEvents(bool tell) {
    alignas(inotify_event) char buffer[16384];
    bool something = false;
    bool rootGone = false;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_lost = true;
                something = true;
                continue;
            }
            const auto folder = m_folderOf.constFind(event->wd);
            if (folder == m_folderOf.cend())
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                if (event->wd == m_rootWatch)
                    rootGone = true;
                else if (event->mask & IN_IGNORED)
                    m_folderOf.remove(event->wd);
                continue;
            }
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (event->mask & IN_ISDIR) {
                if (name.isEmpty()) // the watched folder itself
                    continue;
                // A folder made or moved in: watched, and everything in it looked at
                // (files may have come before its watch).
                // A folder's rights changed: one that could not be read may be
                // readable now, and what is in it has not been looked at.
                if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) {
                    const QString sub = *folder + name + u'/';
                    const std::optional<FileState> state = folderStateOf(m_root + sub.chopped(1));
                    if (state && m_filter.skipsFolder(*state))
                        continue;
                    const bool watched = std::any_of(m_folderOf.cbegin(), m_folderOf.cend(),
                                                     [&sub](const QString& f) { return f == sub; });
                    if (!watched && addWatch(sub))
                        addTree(sub);
                    m_scope.trees.insert(sub);
                    something = true;
                }
                continue;
            }
            const QString relative = folder->mid(1) + name;
            // A link made, or a second name for a file (a hard link): complete
            // as it comes, with no write to wait for.
            if ((event->mask & IN_CREATE) && madeWhole(m_root + *folder + name)) {
                m_scope.folders.insert(*folder);
                m_scope.closed.insert(relative);
                something = true;
                continue;
            }
            // Written and not closed yet: it waits for its close. Said only at
            // the close, so a long write starts no pass.
            if (event->mask & IN_MODIFY) {
                m_scope.writing.insert(relative);
                m_scope.closed.remove(relative);
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                m_scope.folders.insert(*folder);
                m_scope.closed.insert(relative);
                m_scope.writing.remove(relative);
                something = true;
            }
        }
    }
    if (rootGone) {
        stop();
        m_lost = true;
        emit rootLost();
        return;
    }
    if (something && tell)
        emit changed();
}

} // namespace ombrix
