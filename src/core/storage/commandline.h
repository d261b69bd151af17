#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace ombrix {

// One run of a program as the program's storage work describes it: no shell
// takes part, so every argument reaches the program as it stands, whatever
// characters a file or folder name holds.
struct CommandLine {
    enum class Capture { None, Truncate, Append };

    QString program; // absolute path; never looked up in PATH
    QStringList arguments;
    QString captureFile; // absolute; standard output and error are merged into it
    Capture capture = Capture::None;
    QString workingDirectory;                // the program folder
    std::optional<QByteArray> standardInput; // e.g. keys; never part of the display text

    // The storage client `mc` of `programFolder` with `arguments`, run in that folder.
    static CommandLine client(const QString& programFolder, QStringList arguments);

    CommandLine& capturedTo(const QString& file, Capture mode);

    // The line as a POSIX shell would take it, each argument quoted where
    // needed, with the capture's redirection (for display only).
    QString displayText() const;
};

// One argument quoted for a POSIX shell: bare when it holds only safe
// characters, else in single quotes with each ' written as '\''.
QString shellQuote(const QString& argument);

} // namespace ombrix
