// The provider's web service reply: what it gathers and what it stores in the
// settings file. Pictures are not fetched (the download is refused).
#include "core/base/error.h"
#include "core/base/programfolder.h"
#include "core/base/settings.h"
#include "core/webservice/linkexchange.h"
#include "fuzzinput.h"

#include <QDir>

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString reply = QString::fromUtf8(fuzz::bytes(data, size));
    const QString site = QStringLiteral("https://www.provider.example/");
    const ProgramFolder folder(fuzz::scratch().path());
    QDir(folder.path()).mkpath(QStringLiteral("pic"));
    int asked = 0;
    const PictureDownload refuse = [&asked](const QUrl&, const QString&) {
        ++asked;
        return false;
    };
    const WebServiceUpdate update = gatherWebServiceReply(reply, site, folder, refuse);
    fuzz::check(asked <= kMaxPictures && update.pictures.isEmpty());
    // A page may be empty once the site is removed: the site itself.
    for (const auto& [key, address] : update.pages)
        fuzz::check(address.size() <= kMaxPageAddress);
    Settings ini(fuzz::scratchFile(QStringLiteral("ombrix.ini"), "[4]\nlink=service\n"));
    try {
        storeWebServiceReply(reply, site, ini, folder, refuse);
    } catch (const Error&) {
    }
    // Stored as one line: a line break in an address becomes a blank.
    for (const auto& [key, address] : update.pages) {
        QString stored = address;
        stored.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        stored.replace(u'\r', u' ').replace(u'\n', u' ');
        fuzz::check(ini.file().readString(QStringLiteral("12"), key) == stored);
    }
    return 0;
}
