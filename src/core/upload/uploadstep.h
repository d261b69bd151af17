#pragma once

#include "core/base/programfolder.h"
#include "core/storage/commandline.h"
#include "core/storage/verdict.h"
#include "core/upload/uploadlist.h"

#include <QStringList>

namespace ombrix {

// One file of the upload run. Every command of the run appends to the same
// capture "log/send"; the step notes where the capture ends before its command
// runs and judges the file only on what its own command added after that, so a
// name is never matched against an earlier file's lines and a long run never
// reads the whole capture again.
class UploadStep {
public:
    UploadStep(const ProgramFolder& folder, const UploadEntry& entry, const QString& bucket);

    // "mc cp|mv PATH ombrix/BUCKET", appended to "log/send".
    const CommandLine& command() const { return m_command; }

    // Before the command: notes the capture's size and whether the local file is
    // empty. Throws ombrix::Error naming the capture when it is missing.
    void begin();

    // The lines the command added to the capture since begin() (UTF-8).
    QStringList ownOutput() const;
    // The file's outcome, judged on ownOutput().
    FileVerdict verdict() const;

private:
    CommandLine m_command;
    QString m_name;
    QString m_localFile;
    qint64 m_mark = 0;
    bool m_localFileEmpty = false;
};

// The status an entry takes from a verdict: "2" sent, "1" failed, else the one it had.
QString statusAfter(FileVerdict verdict, const QString& status);

} // namespace ombrix
