#include "core/webservice/linkexchange.h"

#include "core/base/error.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace ombrix {

namespace {

QString textMember(const QJsonObject& object, const QString& name) {
    const auto it = object.constFind(name);
    if (it == object.constEnd())
        throw Error(QStringLiteral("Value '%1' not found").arg(name));
    if (!it->isString())
        throw Error(QStringLiteral("Value '%1' is not text").arg(name));
    return it->toString();
}

} // namespace

QString webServicePage(const QString& site, const Settings& ini) {
    return site + ini.serviceLink();
}

void storeWebServiceReply(const QString& reply, const QString& site, Settings& ini,
                          const ProgramFolder& folder, const PictureDownload& download) {
    if (reply.isEmpty() || reply == QStringLiteral(" "))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject js = document.object();

    for (const char* page : {"help", "buy", "rules", "del"}) {
        const QString name = QString::fromLatin1(page);
        QString address = textMember(js, name);
        if (address.isEmpty())
            continue;
        if (!site.isEmpty())
            address.remove(site, Qt::CaseSensitive);
        ini.setWebPage(name, address);
    }

    const qsizetype pictures = js.size() - 4;
    if (pictures > 0)
        QDir().mkpath(folder.file(QStringLiteral("pic")));
    for (qsizetype n = 1; n <= pictures; ++n) {
        const QString key = QString::number(n);
        const QString address = textMember(js, key);
        if (address.isEmpty())
            continue;
        const QString relative = QStringLiteral("/pic/") + key + QStringLiteral(".png");
        if (download(QUrl(address), folder.path() + relative))
            ini.setPicture(static_cast<int>(n), relative);
    }
}

} // namespace ombrix
