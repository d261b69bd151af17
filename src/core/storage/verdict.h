#pragma once

#include <QString>
#include <QStringList>

namespace ombrix {

// The client starts every error line so; "ERROR" counts only there, never inside
// a name or path the client printed.
inline const QString kClientErrorPrefix = QStringLiteral("mc: <ERROR> ");

bool isClientErrorLine(const QString& line);
// Some line of the capture is a client error line.
bool hasClientError(const QStringList& capture);

enum class FileVerdict {
    None, // no line tells how the file went
    Sent,
    Failed,
};

// The outcome of one upload, judged on the output of its own command only
// (`ownOutput`, never what earlier commands left in the same capture). Every
// line that names `fileName` is judged in turn and a later verdict overrides an
// earlier one: a client error line is a failure; else a next line with
// "Transferred" is a success, except that "Transferred: 0 B" is a failure unless
// the local file is empty. A client error line that names no file still fails
// the command when no line gave a verdict: the client did not send it.
FileVerdict fileVerdict(const QStringList& ownOutput, const QString& fileName, bool localFileEmpty);

} // namespace ombrix
