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

// Where the download page is in the bucket: the remote folder below the bucket
// (`path`, empty at the top, else ending in "/"), how many folders deep that is
// (`path_Count`), and the folder trail kept in [7] dir3 (`trail`).
class RemoteFolderStack {
public:
    const QString& path() const { return m_path; }
    int path_Count() const { return m_count; }
    const QString& trail() const { return m_trail; }
    // The path box's text: "Ombrix:" and the folder.
    QString pathBox() const;

    void enter(const QString& folderName);
    // One folder up, by the trail; false (and nothing changes) at the top.
    bool up();
    void toTop();
    // The trail as the settings keep it, shown when the page opens; the folder
    // listed stays where it was until the user moves.
    void showStoredTrail(const QString& trail) { m_trail = trail; }

private:
    QString m_path;
    int m_count = 0;
    QString m_trail;
};

// The folder below the bucket that the path box ("Ombrix:" and the folder)
// shows: the box without its leading "Ombrix:" (any case). A folder whose own
// name holds that text keeps it.
QString remoteFolderOf(const QString& pathBox);

// The file name the save dialog proposes for a listed object: only its last
// part (a listed name may hold "/" or "\\", and "../" would lead the save out
// of the folder the dialog opens in), without control and invisible format
// characters (`withoutHidden`); empty for "." and "..". The object itself is
// still fetched by its whole name.
QString saveNameFor(const QString& objectName);

// The date column of the listing for a listing date "YYYY-MM-DD": the Persian
// date in Persian (language 1), the date as it stands in the others.
QString listingDateText(const QString& date, int ln);

// What a download's capture says: a client error line is a failure, else the
// client's "Total: ..., Transferred: ..." line is an arrival; anything else tells
// nothing. Names and paths the client printed (a folder "ERRORS/") never count.
enum class DownloadOutcome { Arrived, Failed, Unknown };
DownloadOutcome downloadOutcome(const QStringList& capture);

} // namespace ombrix
