// The account file a user picks on the connection page, and the client's expiry
// table that the connection reads the automatic-deletion period from.
#include "core/base/textfile.h"
#include "core/storage/account.h"
#include "fuzzinput.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines = decodeText(fuzz::bytes(data, size)).lines;
    const AccountFile account = readAccountFile(lines);
    if (account.username) {
        (void)accessName(*account.username);
        (void)bucketName(*account.username);
    }
    const QString days = expiryDaysFromCapture(lines);
    fuzz::check(days == QStringLiteral("-1") ||
                !days.contains(QStringLiteral("days"), Qt::CaseInsensitive));
    return 0;
}
