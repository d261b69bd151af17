#include "core/storage/launcher.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace ombrix {

void Launcher::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void Launcher::openFolder(const QString& folder) {
    // As a file URL, a path holding '#' or '%' is not misread as URL syntax.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void Launcher::runDetached(const CommandLine& command) {
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(command.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The started program outlives the local QProcess, which goes on return.
    process.startDetached();
}

void Launcher::writeCapture(const QString& captureFile, const QString& text) {
    // Opening for writing would create a missing file, so its existence is tested first.
    if (!QFileInfo(captureFile).isFile())
        return;
    QFile file(captureFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8() + '\n');
}

} // namespace ombrix
