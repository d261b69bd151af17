#pragma once

#include "core/autosend/exclusions.h"
#include "core/autosend/folderscan.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QSocketNotifier;

// The watched tree as the kernel reports it (inotify): a file closed after
// writing or moved in, a folder made or moved in, the tree itself moved or
// deleted, and events the kernel had to drop; and, from the system's table of
// mounts, a disk mounted on or in the tree or taken away from it. Every folder of the tree has its
// own watch; where one cannot be had (the user's watch limit) the tree counts
// as not fully watched and change detection walks it at every pass.
namespace ombrix {

class TreeWatcher : public QObject {
    Q_OBJECT
public:
    explicit TreeWatcher(QObject* parent = nullptr);
    ~TreeWatcher() override;

    // Watches `root` and its folders but those `filter` leaves out. False when
    // the root itself cannot be watched.
    bool watch(const QString& root, const WalkFilter& filter);
    void stop();
    bool watching() const { return m_rootWatch >= 0; }
    const QString& root() const { return m_root; }
    // Some folder has no watch: the user's limit of watches was reached.
    bool limitReached() const { return m_limitReached; }
    // At most `count` watches are taken, as if the system's limit were that low
    // (tests reach the limit without changing the system's settings); a
    // negative count leaves the system's limit alone.
    void setWatchLimit(int count) { m_watchLimit = count; }

    // What the events said since the last call (those not yet read included),
    // as a scope for change detection; `whole` when events were lost, a watch
    // is missing or the root went away.
    WalkScope take();
    // Events are waiting to be taken.
    bool pending() const {
        return m_lost || !m_scope.trees.isEmpty() || !m_scope.folders.isEmpty();
    }
    // A scope of nothing to look at.
    static WalkScope noEvents() {
        WalkScope scope;
        scope.whole = false;
        return scope;
    }

signals:
    // Something in the tree changed (a file to look at).
    void changed();
    // The root was moved away or deleted, or a disk was mounted on or in the
    // tree or taken from it: no longer watched (watched anew, the tree is
    // looked at whole).
    void rootLost();

private:
    // Reads what the kernel has; `tell`: say so through changed().
    void readEvents(bool tell);
    void addTree(const QString& relative);
    // A watch on the folder `relative` ("/a/") of the tree; false when the
    // folder has none (the limit is noted).
    bool addWatch(const QString& relative);

    // The mounts on the root and below it, each with its device ("8:17 /media/disk/a").
    QStringList mountsInTree() const;
    void mountsChanged();

    int m_fd = -1;
    int m_mountsFd = -1; // the system's table of mounts, which the kernel marks on each change
    QSocketNotifier* m_mountsNotifier = nullptr;
    QStringList m_mounts;
    int m_rootWatch = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_root;
    WalkFilter m_filter;
    QHash<int, QString> m_folderOf; // watch -> folder field ("/", "/a/")
    WalkScope m_scope = noEvents();
    bool m_lost = false;
    bool m_limitReached = false;
    int m_watchLimit = -1;
};

} // namespace ombrix
