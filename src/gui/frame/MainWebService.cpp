// The window's side of the provider web service: the request, the exchange
// and the daily refresh.
#include "core/base/catalog.h"
#include "core/base/regionaltime.h"
#include "core/webservice/linkexchange.h"
#include "core/webservice/webclient.h"
#include "gui/frame/Main.h"
#include "gui/kit/application.h"

#include <QShowEvent>
#include <QThread>
#include <QTimer>

using namespace ombrix;

namespace {

WebClient clientFor(const ProgramFolder& folder, const std::atomic<bool>& cancelled) {
    WebClient client(WebClient::authoritiesIn(folder.file(QStringLiteral("certs"))));
    client.cancelled = &cancelled;
    return client;
}

// Waits `span` on the exchange's thread, ending early when the window goes.
void pause(std::chrono::milliseconds span, const std::atomic<bool>& cancelled) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + span;
    while (!cancelled && steady_clock::now() < until)
        QThread::msleep(static_cast<unsigned long>(
            std::min<milliseconds>(milliseconds(50),
                                   duration_cast<milliseconds>(until - steady_clock::now()))
                .count()));
}

} // namespace

void TFMain::buildWebService() {
    m_webService = std::make_unique<WebServiceRefresh>();
    m_webCancelled = &m_webService->cancelled();
    QObject::connect(m_webService.get(), &WebServiceRefresh::finished, this,
                     &TFMain::webServiceEnded);
}

QString TFMain::ConnectingWebService(const QString& URLS, const QString& FileNames) {
    const std::atomic<bool>& cancelled = *m_webCancelled;
    QString reply;
    if (IsConnectedToInternet())
        reply = clientFor(m_folder, cancelled).getText(QUrl(URLS + FileNames));
    pause(webServiceDelay, cancelled);
    return reply;
}

bool TFMain::webServiceBusy() const {
    return m_webService->busy();
}

void TFMain::downloadlink_photo() {
    if (m_webService->busy())
        return;
    // Read here, on the window thread; the exchange's thread touches neither the
    // settings nor a widget.
    const QString service = webServicePage(site, *ini);
    const WebClient pictures = clientFor(m_folder, m_webService->cancelled());
    WebServiceRefresh::Job job{
        [this, service] { return ConnectingWebService(service, kWebServiceQuery); },
        [pictures](const QUrl& address, const QString& file) {
            return pictures.downloadToFile(address, file);
        },
        site, m_folder};
    m_webService->start(std::move(job));
}

void TFMain::webServiceEnded(const WebServiceUpdate& update) {
    // Stopped by the close: what it brought is left, as the program ends.
    if (m_ending) {
        endWhenIdle();
        return;
    }
    storeWebServiceUpdate(update, *ini);
    // The first picture of a first exchange shows at once.
    if (numbers == 0 && !update.pictures.isEmpty()) {
        numbers = 1;
        show_photo();
    }
    if (update.error) {
        const int ln = ini->language();
        tellWhenShown(language(ln, Msg::WebServiceFailed) + u'\n' + update.error->textIn(ln));
    }
}

void TFMain::tellWhenShown(const QString& message) {
    if (isVisible())
        OmbrixApplication::reportError(message);
    else
        m_untold << message;
}

void TFMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_untold.isEmpty())
        return;
    // After the window has been drawn, one message at a time.
    QTimer::singleShot(0, this, [this] {
        const QStringList untold = std::exchange(m_untold, {});
        for (const QString& message : untold)
            OmbrixApplication::reportError(message);
    });
}

void TFMain::Timer_download_PhotoLinkTimer() {
    const QString nowText = formatStoredDateTime(now());
    const QDateTime last = parseStoredDateTime(ini->lastServiceRefresh());
    const qint64 seconds = qAbs(parseStoredDateTime(nowText).secsTo(last));
    if (seconds > 86400) {
        // Written first, so an exchange that fails is tried again only a day later.
        ini->setLastServiceRefresh(nowText);
        downloadlink_photo();
    }
}
