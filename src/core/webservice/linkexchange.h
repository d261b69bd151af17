#pragma once

#include "core/base/programfolder.h"
#include "core/base/settings.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace ombrix {

// Fetches one picture into a file; false when it could not.
using PictureDownload = std::function<bool(const QUrl& address, const QString& targetFile)>;

// The provider's web service page: `site` and the page path of [4] "link"
// ("null" when missing). The request adds "?value=1".
QString webServicePage(const QString& site, const Settings& ini);
inline const QString kWebServiceQuery = QStringLiteral("?value=1");

// Stores what one reply of the web service supplies:
// - the pages "help", "buy", "rules", "del" into [12], each with every
//   occurrence of `site` removed (an empty member changes nothing);
// - pictures "1" to "N" (N = members less 4) downloaded into pic/<n>.png and
//   listed in [13] n as "/pic/<n>.png" once downloaded.
// An empty reply, a single blank or a reply that is not a JSON object stores
// nothing. A missing member throws ombrix::Error "Value '<name>' not found" and a
// member that is not text "Value '<name>' is not text"; what was stored before
// stays. Nothing is ever removed.
void storeWebServiceReply(const QString& reply, const QString& site, Settings& ini,
                          const ProgramFolder& folder, const PictureDownload& download);

} // namespace ombrix
