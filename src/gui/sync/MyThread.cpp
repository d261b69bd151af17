#include "gui/sync/MyThread.h"

#include <QMetaObject>

TMyThread::TMyThread(ombrix::SyncSendJob job, bool online, QObject* receiver, Completion UpdateUI)
    : m_job(std::move(job)), m_online(online), m_receiver(receiver),
      m_updateUI(std::move(UpdateUI)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TMyThread::run() {
    const bool online = m_online;
    const ombrix::SyncSendResult result =
        ombrix::sendSyncRecord(m_job, [online] { return online; });
    QMetaObject::invokeMethod(
        m_receiver, [this, &result] { m_updateUI(m_job.index, result); },
        Qt::BlockingQueuedConnection);
}
