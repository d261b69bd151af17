/*
 * Judges from the client's output whether one file was sent. A line naming the file is read
 * together with the line after it, and error lines count even without the name when nothing else
 * decided.
 */
#include "core/storage/verdict.h"

#include <algorithm>

namespace ombrix {

bool isClientErrorLine(const QString& line) {
    return line.startsWith(kClientErrorPrefix);
}

bool hasClientError(const QStringList& capture) {
    return std::any_of(capture.cbegin(), capture.cend(), isClientErrorLine);
}

FileVerdict fileVerdict(const QStringList& ownOutput, const QString& fileName,
                        bool localFileEmpty) {
    FileVerdict verdict = FileVerdict::None;
    // Later mentions overrule earlier ones, so a failure followed by a successful retry ends as
    // Sent.
    for (qsizetype i = 0; i < ownOutput.size(); ++i) {
        if (!ownOutput[i].contains(fileName))
            continue;
        if (isClientErrorLine(ownOutput[i])) {
            verdict = FileVerdict::Failed;
            continue;
        }
        // The naming line as the capture's last line tells nothing.
        if (i + 1 >= ownOutput.size())
            continue;
        const QString& next = ownOutput[i + 1];
        // Tested before the plain "Transferred", which this text also contains; zero bytes are
        // right only for an empty file.
        if (next.contains(QStringLiteral("Transferred: 0 B")))
            verdict = localFileEmpty ? FileVerdict::Sent : FileVerdict::Failed;
        else if (next.contains(QStringLiteral("Transferred")))
            verdict = FileVerdict::Sent;
    }
    if (verdict == FileVerdict::None && hasClientError(ownOutput))
        return FileVerdict::Failed;
    return verdict;
}

} // namespace ombrix
