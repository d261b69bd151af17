#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace ombrix {

// What an account file supplies. A field stays empty (nullopt) when no line
// gives it, so the connection page keeps what its input box held.
struct AccountFile {
    std::optional<QString> server;
    std::optional<QString> username;
    std::optional<QString> password;
};

// Reads the lines of an account file: a line whose first comma-text field is
// "server", "username" or "password" (case-sensitive; a later line of the same
// word winning) gives that value: the line from its third field on, whole, with
// its blanks and commas (a quoted value is read by the comma-text rules). A line
// with fewer than three fields gives nothing. A word elsewhere in a line, in a
// password say, names nothing.
AccountFile readAccountFile(const QStringList& lines);

// The access name the client gets for a username, and the account's bucket.
inline QString accessName(const QString& username) {
    return QStringLiteral("0") + username;
}
inline QString bucketName(const QString& username) {
    return username + QStringLiteral("main");
}

// The bucket's automatic-deletion period as stored in [6] "day", from the
// capture of the expiry listing: "-1" when the capture reports an error;
// otherwise the tenth field of its sixth line with every "DAYS" removed
// (ignoring case), or "0" when there is no such field or it is empty or "null".
QString expiryDaysFromCapture(const QStringList& capture);

} // namespace ombrix
