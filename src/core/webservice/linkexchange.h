#pragma once

#include "core/base/error.h"
#include "core/base/programfolder.h"
#include "core/base/settings.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace ombrix {

// Fetches one picture into a file; false when it could not.
using PictureDownload = std::function<bool(const QUrl& address, const QString& targetFile)>;

// The provider's web service page: `site` and the page path of [4] "link"
// ("null" when missing). The request adds "?value=1".
QString webServicePage(const QString& site, const Settings& ini);
inline const QString kWebServiceQuery = QStringLiteral("?value=1");

// What one reply supplies, gathered off the window thread and stored on it.
struct WebServiceUpdate {
    QList<std::pair<QString, QString>> pages; // [12] key and the address as stored
    QList<int> pictures;                      // numbers whose file was downloaded
    std::optional<Error> error;               // what ended the reply's reading, when something did
};

// At most this many pictures are taken from one reply; members beyond are not read.
inline constexpr int kMaxPictures = 10;
// A page address longer than this is not stored (the settings file keeps its old one).
inline constexpr qsizetype kMaxPageAddress = 2048;

// Reads one reply and downloads its pictures; stores nothing:
// - the pages "help", "buy", "rules", "del", each with every occurrence of
//   `site` removed (an empty member, or one longer than kMaxPageAddress, is left out);
// - pictures "1" to "N" (N = members less 4, at most kMaxPictures) downloaded
//   into pic/<n>.png; those that arrived are listed.
// An empty reply, a single blank or a reply that is not a JSON object gives
// nothing. A missing member ends the reading with the error "Value '<name>' not
// found" and a member that is not text with "Value '<name>' is not text"; what
// was gathered before it stays in the update.
WebServiceUpdate gatherWebServiceReply(const QString& reply, const QString& site,
                                       const ProgramFolder& folder,
                                       const PictureDownload& download);

// Stores an update: the pages into [12], the downloaded pictures into [13] n as
// "/pic/<n>.png". Nothing is ever removed.
void storeWebServiceUpdate(const WebServiceUpdate& update, Settings& ini);

// Both in one go; the update's error is thrown as ombrix::Error after what was
// gathered before it is stored.
void storeWebServiceReply(const QString& reply, const QString& site, Settings& ini,
                          const ProgramFolder& folder, const PictureDownload& download);

} // namespace ombrix
