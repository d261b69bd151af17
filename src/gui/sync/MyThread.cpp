#include "gui/sync/MyThread.h"

#include <QMetaObject>

TMyThread::TMyThread(ombrix::SyncSendJob job, bool online, QObject* receiver, Completion UpdateUI)
    : m_job(std::move(job)), m_online(online), m_receiver(receiver),
      m_updateUI(std::move(UpdateUI)) {
    // Freed on the window thread; the receiver takes the call even while a
    // client run of the window waits.
    connect(this, &QThread::finished, receiver, [this] { deleteLater(); });
}

void TMyThread::run() {
    const bool online = m_online;
    const ombrix::SyncSendResult result =
        ombrix::sendSyncRecord(m_job, [online] { return online; },
                               [this](qint64 done, qint64 total) { emit progressed(done, total); });
    QMetaObject::invokeMethod(
        m_receiver, [this, &result] { m_updateUI(m_job.index, result); },
        Qt::BlockingQueuedConnection);
}
