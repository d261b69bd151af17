#pragma once

#include <QFileInfo>
#include <QFutureWatcher>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

// A long record file read away from the window: the window goes on answering
// while a pool thread reads it, and the result is handed over on the window's
// thread once it is in. A short one is read at once by the caller. Other long
// work on the records (the journal rebuilt from "log/sync") goes the same way.
namespace ombrix {

// The threads that read record files: their own, so that a long read never
// waits behind the program's other pool work (nor holds it up).
inline QThreadPool& recordReadPool() {
    static QThreadPool pool;
    return pool;
}

template <typename Result> class AwayRead {
public:
    // A file up to this size is read at once (some 10,000 lines, a few hundredths of a second).
    static constexpr qint64 kAtOnceBytes = 1024 * 1024;
    static bool isLong(const QString& file) { return QFileInfo(file).size() > kAtOnceBytes; }

    // `read(file)` on a thread of recordReadPool(), then `done(result)` on this object's thread.
    // A read started before and not in yet is dropped: its result is never handed over.
    template <typename Read, typename Done> void start(const QString& file, Read read, Done done) {
        run([read = std::move(read), file] { return read(file); }, std::move(done));
    }
    // The same for other long work on the records: `work()` on a thread of
    // recordReadPool(), then `done(result)` here. `work` must not reach into
    // this object's owner: it may outlive it.
    template <typename Work, typename Done> void run(Work work, Done done) {
        drop();
        m_pending = true;
        const int reading = m_readings;
        QObject::connect(&m_watcher, &QFutureWatcher<Result>::finished, &m_watcher,
                         [this, reading, done = std::move(done)] {
                             if (reading != m_readings)
                                 return;
                             m_pending = false;
                             // Taken, not copied: the list may be long.
                             done(m_watcher.future().takeResult());
                         });
        m_watcher.setFuture(QtConcurrent::run(&recordReadPool(), std::move(work)));
    }
    // A read in progress is dropped.
    void drop() {
        ++m_readings;
        m_pending = false;
        m_watcher.disconnect();
    }
    // A read is in progress (until its result is handed over or dropped).
    bool pending() const { return m_pending; }

private:
    QFutureWatcher<Result> m_watcher;
    int m_readings = 0;
    bool m_pending = false;
};

} // namespace ombrix
