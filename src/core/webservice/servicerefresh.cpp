/*
 * Runs one gathering on a worker thread and hands its update to the owner's thread by a queued
 * call, which also releases the thread object.
 */
#include "core/webservice/servicerefresh.h"

#include "core/base/error.h"

namespace ombrix {

WebServiceRefresh::WebServiceRefresh(QObject* parent) : QObject(parent) {}

WebServiceRefresh::~WebServiceRefresh() {
    // Set before the wait, so that requests watching the flag can end early.
    m_cancelled = true;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool WebServiceRefresh::start(Job job) {
    if (m_thread)
        return false;
    m_cancelled = false;
    m_thread = QThread::create([this, job = std::move(job)] {
        WebServiceUpdate update;
        try {
            update = gatherWebServiceReply(job.fetchReply(), job.site, job.folder, job.download);
        } catch (const Error& e) {
            update.error = e;
        } catch (const std::exception& e) {
            update.error = Error(QString::fromLocal8Bit(e.what()));
        }
        // Handed to the owner's thread; dropped there if the owner has gone.
        QMetaObject::invokeMethod(
            this,
            [this, update] {
                // The worker queues this call while still running, so it must end before it is
                // deleted. The pointer is cleared before the signal, so a slot can start the next
                // exchange.
                m_thread->wait();
                delete m_thread;
                m_thread = nullptr;
                emit finished(update);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

} // namespace ombrix
