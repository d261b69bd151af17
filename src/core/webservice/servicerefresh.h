#pragma once

#include "core/webservice/linkexchange.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>

namespace ombrix {

// One exchange with the provider's web service at a time, off the window
// thread: the request and the picture downloads wait on a thread of their
// own, and what they gathered comes back to the owner's thread through
// `finished`, where it is stored. The window opens and answers meanwhile.
class WebServiceRefresh : public QObject {
    Q_OBJECT
public:
    struct Job {
        // Both run on the exchange's thread: the service's reply ("" when
        // nothing was asked, e.g. without Internet), and one picture's download.
        std::function<QString()> fetchReply;
        PictureDownload download;
        QString site;
        ProgramFolder folder;
    };

    explicit WebServiceRefresh(QObject* parent = nullptr);
    // Ends an exchange under way (its requests stop within a moment) and waits for it.
    ~WebServiceRefresh() override;

    // Starts an exchange; false, and nothing started, while one is under way.
    bool start(Job job);
    bool busy() const { return m_thread != nullptr; }
    // Ends an exchange under way within a moment, without waiting for it:
    // finished() follows once its thread has ended.
    void cancel() { m_cancelled = true; }
    // True once the owner is going: requests of the exchange end at once.
    const std::atomic<bool>& cancelled() const { return m_cancelled; }

signals:
    void finished(const ombrix::WebServiceUpdate& update);

private:
    std::atomic<bool> m_cancelled{false};
    QThread* m_thread = nullptr;
};

} // namespace ombrix
