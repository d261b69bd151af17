#pragma once

#include <QString>
#include <QStringList>

namespace ombrix {

// The folder stack of the download page (its hidden Edit3): for each folder
// walked into, a comma and the folder's name between double quotes, a double
// quote in the name doubled so the stack splits back into the same names.
QString folderStackEntry(const QString& name);

// The remote folder and the stack after going up one folder: every stacked
// folder but the last.
struct FolderLevel {
    QString path;
    QString stack;
};
FolderLevel upOneFolder(const QString& stack);

// The folder below the bucket that the path box ("Ombrix:" and the folder)
// shows: the box without its leading "Ombrix:" (any case). A folder whose own
// name holds that text keeps it.
QString remoteFolderOf(const QString& pathBox);

// The date column of the listing for a listing date "YYYY-MM-DD": the Persian
// date in Persian (language 1), the date as it stands in the others.
QString listingDateText(const QString& date, int ln);

// What a download's capture says: "ERROR" anywhere is a failure, else
// "Transferred" is an arrival; anything else tells nothing.
enum class DownloadOutcome { Arrived, Failed, Unknown };
DownloadOutcome downloadOutcome(const QStringList& capture);

} // namespace ombrix
