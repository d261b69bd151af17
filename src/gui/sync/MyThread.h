#pragma once

#include "core/autosend/syncsend.h"

#include <QPointer>
#include <QThread>
#include <functional>

// The upload worker: sends one record's file on its own thread. It is given a
// copy of the record and everything else it needs when it is made, touches no
// widget and no shared list, and hands its result to `UpdateUI`, which runs on
// the window thread while the worker waits. It frees itself when it ends.
class TMyThread : public QThread {
    Q_OBJECT
public:
    using Completion = std::function<void(qsizetype couns, const ombrix::SyncSendResult&)>;

    // `receiver` lives on the window thread; `UpdateUI` runs there, in its context.
    TMyThread(ombrix::SyncSendJob job, bool online, QObject* receiver, Completion UpdateUI);

    qsizetype couns() const { return m_job.index; }

signals:
    // The client's bytes done and total of the file being sent (from the worker's thread).
    void progressed(qint64 done, qint64 total);

protected:
    void run() override;

private:
    ombrix::SyncSendJob m_job;
    bool m_online;
    QPointer<QObject> m_receiver;
    Completion m_updateUI;
};
