#pragma once

#include "core/autosend/exclusions.h"
#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>

// The watched folder on disk: its size, its first scan into sync records and
// the change detection that finds files new or changed since the scan date.
// Every walk reads each folder with readdir and asks one statx per entry. Links
// to folders are not followed (a loop of links cannot trap a walk); a link to a
// file counts as that file. Hidden files count. An entry that vanishes or cannot
// be read while a walk runs is left out and the walk goes on.
//
// A file's creation time is its birth time; where the file system keeps none it
// is the status-change time, which a rename or a change of rights also moves.
namespace ombrix {

// The total size in bytes of the files of `dir`, with its sub-folders when
// `subdir`; folders whose name begins with a point are not counted.
qint64 GetDirSize(const QString& dir, bool subdir);

// The folder size text: whole megabytes, a point, and the tenths as
// ((size div 1024) mod 1024) div 100, which runs from 0 to 10 ("0.10" for 1023 KB).
QString folderSizeText(qint64 bytes);
// The number the size text shows: whole + tenths / 10, and whole + 0.1 for ".10".
double folderSizeValue(qint64 bytes);
// The allowed volume [10] size (units of 1000 MB, the region's decimal mark or a
// point) admits a folder of `bytes`: allowed * 1000 > the size value. Throws
// ombrix::Error when the setting is absent or not a number.
bool allowedVolumeAdmits(const QString& allowedSetting, qint64 bytes,
                         const QLocale& locale = QLocale::system());

// The folder exists, is a folder and can be opened for reading.
bool folderReachable(const QString& dir);

struct FolderScan {
    QList<SyncRecord> records;
    qint64 size = 0;               // as GetDirSize(root, true) counts it
    int skippedLineBreak = 0;      // files whose path holds a line break
    QStringList lineBroken;        // those files ("/a/b\nc.txt")
    QStringList unsendable;        // files whose name is not text ("/a/b\uFFFD.txt" as shown)
    int unreadable = 0;            // entries that vanished or could not be read
    QStringList unreadableFolders; // folders ("/a/b/") that could not be opened
};

// The first scan of a chosen folder (the program's rec_list_dir): one waiting
// record per file, in the order the file system gives the entries, each folder's
// files where the folder is met, dated with the file's creation time in the
// scan's form. The size comes from the same walk.
// Files and folders that `filter` leaves out get no record (their bytes still
// count in the size).
FolderScan rec_list_dir(const QString& root, const WalkFilter& filter = {},
                        const QLocale& locale = QLocale::system());

struct ChangeScan {
    QList<SyncRecord> records;
    int skippedLineBreak = 0;
    QStringList lineBroken; // those files ("/a/b\nc.txt")
    int unreadable = 0;
    QStringList unsendable;         // files whose name is not text, as shown
    QStringList unreadableFolders;  // folders ("/a/b/") that could not be opened
    QSet<QString> unsettled;        // folders ("/a/b/") holding files still being written
    QHash<QString, FileState> seen; // those files ("a/b/x.txt") as they stood
};

// Where change detection looks: the whole tree, or the folders the system's
// events named. Folders are written as a record's folder field ("/", "/a/b/").
struct WalkScope {
    bool whole = true;
    QSet<QString> trees;   // folders walked with everything below them
    QSet<QString> folders; // folders whose own files are looked at
    // Files the system said were closed after writing or moved in ("a/b/x.txt"):
    // complete, whatever their time.
    QSet<QString> closed;
    // A file changed after this (nanoseconds since the epoch) may still be
    // written: it is left for a later pass unless it is closed or stands as
    // `seen` held it at the look before.
    qint64 settledBeforeNs = std::numeric_limits<qint64>::max();
    QHash<QString, FileState> seen;
    // Files the system saw written and not yet closed ("a/b/x.txt"): they wait
    // for their close, judged each on its own, unless untouched since before
    // `openWriterBeforeNs` (a writer that keeps a finished file open).
    QSet<QString> writing;
    qint64 openWriterBeforeNs = std::numeric_limits<qint64>::max();
    // A tool's temporary name (see looksTemporary) waits for its rename, even
    // closed, unless it stands unchanged since before `temporaryBeforeNs`.
    qint64 temporaryBeforeNs = std::numeric_limits<qint64>::max();
};

// A name that tools give a file while they write it and rename at the end: a
// hidden name ending in a point and six random letters and digits, of which at
// least two kinds ("Xk3f9Q"; ".notes.backup" is an ordinary name).
bool looksTemporary(const QString& name);

// Change detection by the journal: a waiting record for every file under `root`
// that `filter` does not leave out (nothing when it leaves out `root` itself)
// for which `toSend` (given the path relative to the root and the file's state)
// says yes, dated with the file's modification time in the detection form.
// Nothing in it depends on the clock: a file is found when it is new, moved or
// renamed in, or changed, whatever its times.
ChangeScan
changedFiles(const QString& root,
             const std::function<bool(const QString& relative, const FileState&)>& toSend,
             const WalkFilter& filter = {}, const WalkScope& scope = {},
             const QLocale& locale = QLocale::system());

} // namespace ombrix
