#include "core/storage/runner.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace ombrix {

bool ExecuteAndWaitForCompletion(const CommandLine& command, int /*showWindow*/) {
    // Runs are always hidden: the program never opens a console window.
    if (command.program.isEmpty() || !QDir::isAbsolutePath(command.program))
        return false;

    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);

    if (command.capture != CommandLine::Capture::None) {
        if (!QFileInfo(command.captureFile).isFile())
            throw Error(cannotOpenText(command.captureFile));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(command.captureFile,
                                      command.capture == CommandLine::Capture::Append
                                          ? QIODevice::Append
                                          : QIODevice::Truncate);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!command.standardInput)
        process.setStandardInputFile(QProcess::nullDevice());

    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        return false;
    if (command.standardInput) {
        process.write(*command.standardInput);
        process.waitForBytesWritten(-1);
        process.closeWriteChannel();
    }
    process.waitForFinished(-1);
    return true;
}

} // namespace ombrix
