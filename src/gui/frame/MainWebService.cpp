// The window's side of the provider web service: the request, the exchange
// and the daily refresh.
#include "core/base/regionaltime.h"
#include "core/webservice/linkexchange.h"
#include "core/webservice/webclient.h"
#include "gui/frame/Main.h"

#include <QThread>

using namespace ombrix;

namespace {

WebClient clientFor(const ProgramFolder& folder) {
    return WebClient(WebClient::authoritiesIn(folder.file(QStringLiteral("certs"))));
}

} // namespace

QString TFMain::ConnectingWebService(const QString& URLS, const QString& FileNames) {
    QString reply;
    if (IsConnectedToInternet())
        reply = clientFor(m_folder).getText(QUrl(URLS + FileNames));
    QThread::msleep(static_cast<unsigned long>(webServiceDelay.count()));
    return reply;
}

void TFMain::downloadlink_photo() {
    const QString Url = ConnectingWebService(webServicePage(site, *ini), kWebServiceQuery);
    const WebClient client = clientFor(m_folder);
    storeWebServiceReply(Url, site, *ini, m_folder, [&](const QUrl& address, const QString& file) {
        return client.downloadToFile(address, file);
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
