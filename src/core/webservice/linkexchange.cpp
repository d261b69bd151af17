/*
 * Turns the web service's JSON reply into settings entries in two stages. Gathering parses the
 * reply and downloads the pictures without changing any setting, so it can run on another thread;
 * storing then writes what was gathered. An error met while reading travels inside the update, so
 * the values found before it can still be stored.
 */
#include "core/webservice/linkexchange.h"

#include "core/base/error.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace ombrix {

namespace {

// An empty text passes and is left to the caller; only a missing or non-text member throws.
QString textMember(const QJsonObject& object, const QString& name) {
    const auto it = object.constFind(name);
    if (it == object.constEnd())
        throw Error(Msg::ValueNotFound, name, Error::Subject::Value);
    if (!it->isString())
        throw Error(Msg::ValueNotText, name, Error::Subject::Value);
    return it->toString();
}

// The [13] entry of picture n, relative to the program folder.
QString pictureEntry(int n) {
    return QStringLiteral("/pic/") + QString::number(n) + QStringLiteral(".png");
}

} // namespace

QString webServicePage(const QString& site, const Settings& ini) {
    return site + ini.serviceLink();
}

WebServiceUpdate gatherWebServiceReply(const QString& reply, const QString& site,
                                       const ProgramFolder& folder,
                                       const PictureDownload& download) {
    WebServiceUpdate update;
    if (reply.isEmpty() || reply == QStringLiteral(" "))
        return update;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
    if (!document.isObject())
        return update;
    const QJsonObject js = document.object();
    try {
        for (const char* page : {"help", "buy", "rules", "del"}) {
            const QString name = QString::fromLatin1(page);
            QString address = textMember(js, name);
            if (address.isEmpty() || address.size() > kMaxPageAddress)
                continue;
            // The length was checked on the address as received, so one equal to the site becomes
            // empty here and is still added.
            if (!site.isEmpty())
                address.remove(site, Qt::CaseSensitive);
            update.pages.append({name, address});
        }

        // The four page members were all found by now, so the difference is not negative: 7
        // members give pictures 1 to 3, while 20 give 16, cut to 10.
        const qsizetype pictures = std::min<qsizetype>(js.size() - 4, kMaxPictures);
        if (pictures > 0)
            QDir().mkpath(folder.file(QStringLiteral("pic")));
        for (int n = 1; n <= pictures; ++n) {
            const QString address = textMember(js, QString::number(n));
            if (address.isEmpty())
                continue;
            // The entry starts with a slash, so it joins the folder path directly. After a failed
            // download the next number is still tried.
            if (download(QUrl(address), folder.path() + pictureEntry(n)))
                update.pictures.append(n);
        }
    } catch (const Error& e) {
        update.error = e;
    }
    return update;
}

void storeWebServiceUpdate(const WebServiceUpdate& update, Settings& ini) {
    for (const auto& [name, address] : update.pages)
        ini.setWebPage(name, address);
    for (const int n : update.pictures)
        ini.setPicture(n, pictureEntry(n));
}

void storeWebServiceReply(const QString& reply, const QString& site, Settings& ini,
                          const ProgramFolder& folder, const PictureDownload& download) {
    const WebServiceUpdate update = gatherWebServiceReply(reply, site, folder, download);
    storeWebServiceUpdate(update, ini);
    if (update.error)
        throw *update.error;
}

} // namespace ombrix
