#pragma once

#include "core/autosend/sendjournal.h"
#include "core/autosend/syncrecord.h"
#include "core/base/messages.h"
#include "core/base/programfolder.h"

#include <QString>
#include <functional>
#include <optional>

// The send of one sync record, as the upload worker makes it on its own thread:
// it works on its own copies and files only and touches no list or widget.
namespace ombrix {

struct SyncSendJob {
    qsizetype index = 0; // the record's place in the sync list
    SyncRecord record;   // a copy, taken when the worker started
    ProgramFolder folder{QString()};
    QString bucket;
    int slot = 0; // its capture among the workers sending at once
};

struct SyncSendResult {
    std::optional<QString> newStatus; // the record's status after the attempt, when it changed
    std::optional<Msg> message;       // the status text `payam`; none after a failure of our own
    std::optional<FileState> sentState; // the file as it stood when it was sent, when it was
};

// Sends the record's file to "ombrix/<bucket><folder><name>" with the client
// and judges the command's own output in "log/file_dirsync". The new status is
// only handed back: the journal and then the record's line in "log/sync" are
// written on the sender's thread, so "log/sync" never says sent before the
// journal knows the file is stored. A sent record is passed over
// (43); no internet gives 29 and sends nothing; a client that cannot be started
// gives its own message; an output that does not tell how the file went leaves
// the record as it was and says that some files failed. Throws nothing: a failure of the files ends the attempt quietly.
// `progress`, when given, hears the client's bytes done and total as they change.
SyncSendResult sendSyncRecord(const SyncSendJob& job, const std::function<bool()>& online,
                              const std::function<void(qint64 done, qint64 total)>& progress = {});

} // namespace ombrix
