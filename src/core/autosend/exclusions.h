#pragma once

#include "core/autosend/sendjournal.h"
#include "core/base/programfolder.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>

// What automatic sending never sends, whatever folder is watched: the program
// folder (its settings, records, captures and the journal), the storage
// client's configuration folder (which holds the secret key), and files whose
// name matches a pattern of the exclusion list, a plain text file in the program
// folder that the user can edit (one wildcard pattern per line, "#" begins a
// comment). Without that file the shipped patterns apply.
namespace ombrix {

struct WalkFilter {
    QSet<std::pair<quint64, quint64>> folders; // device and inode of each folder left out
    QList<QRegularExpression> names;

    bool skipsFolder(const FileState& folder) const {
        return folders.contains({folder.device, folder.inode});
    }
    bool skipsName(const QString& name) const;
    // The folder at `path` or one above it is left out: a watched folder inside
    // the program folder sends nothing, whatever its own name.
    bool skipsTree(const QString& path) const;
};

// The device and inode of the folder at `path` (links followed); nothing when
// it is not a folder.
std::optional<FileState> folderStateOf(const QString& path);

// The shipped patterns: the client's partial downloads, office lock files,
// browsers' partial downloads.
QStringList defaultExclusionPatterns();

// The patterns of the exclusion list file; the shipped ones when it is missing
// or cannot be read.
QStringList readExclusionPatterns(const QString& file);

// The filter for the program in `folder`, with the folders that exist now.
WalkFilter sendExclusions(const ProgramFolder& folder);

} // namespace ombrix
