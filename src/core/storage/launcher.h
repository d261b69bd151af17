#pragma once

#include "core/storage/commandline.h"

#include <QString>
#include <QUrl>

namespace ombrix {

// Runs that the program starts and does not wait for. Failures go unnoticed by
// design: the user sees the browser or file manager open, or not. Tests replace
// it to see what would have been launched.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Opens a web address in the user's browser.
    virtual void openUrl(const QUrl& url);
    // Opens a folder in the file manager.
    virtual void openFolder(const QString& folder);
    // Starts a program detached, in its working directory, output dropped.
    virtual void runDetached(const CommandLine& command);
    // Puts a short text (with a line break) into an existing capture file; a
    // missing file is left missing.
    virtual void writeCapture(const QString& captureFile, const QString& text);
};

} // namespace ombrix
