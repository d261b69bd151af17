#pragma once

#include "core/autosend/syncrecord.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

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
    qint64 size = 0;          // as GetDirSize(root, true) counts it
    int skippedLineBreak = 0; // files whose path holds a line break
    int unreadable = 0;       // entries that vanished or could not be read
};

// The first scan of a chosen folder (the program's rec_list_dir): one waiting
// record per file, in the order the file system gives the entries, each folder's
// files where the folder is met, dated with the file's creation time in the
// scan's form. The size comes from the same walk.
FolderScan rec_list_dir(const QString& root, const QLocale& locale = QLocale::system());

struct ChangeScan {
    QList<SyncRecord> records;
    QDateTime mark; // the new scan date (high-water mark)
    int skippedLineBreak = 0;
    int unreadable = 0;
};

// Change detection over the watched folder `root` against the scan date
// `dates`, times compared at whole seconds: a file counts when its last-write or
// creation time is later. The probe (ListFiles) keeps the mark at `dates`; the
// append scan (ListFilesAppend) raises it to the latest file or folder time it
// meets. A time in the second of `now` raises it only to the second before, so a
// file written later in that same second is still found by the next pass.
// Records are waiting, dated with the mark as it stands in the detection form.
ChangeScan ListFiles(const QString& root, const QDateTime& dates,
                     const QLocale& locale = QLocale::system());
ChangeScan ListFilesAppend(const QString& root, const QDateTime& dates, const QDateTime& now,
                           const QLocale& locale = QLocale::system());

} // namespace ombrix
