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
    for (qsizetype i = 0; i < ownOutput.size(); ++i) {
        if (!ownOutput[i].contains(fileName))
            continue;
        if (isClientErrorLine(ownOutput[i]))
            return FileVerdict::Failed;
        if (i + 1 >= ownOutput.size())
            return FileVerdict::None;
        const QString& next = ownOutput[i + 1];
        if (next.contains(QStringLiteral("Transferred: 0 B")))
            return localFileEmpty ? FileVerdict::Sent : FileVerdict::Failed;
        if (next.contains(QStringLiteral("Transferred")))
            return FileVerdict::Sent;
        return FileVerdict::None;
    }
    return FileVerdict::None;
}

} // namespace ombrix
