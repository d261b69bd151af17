/*
 * Reads whole-number settings that may be missing or hand-edited, with a fallback where the text
 * does not parse and the two run limits clamped into range.
 */
#include "core/base/settings.h"

#include <algorithm>

namespace ombrix {

int Settings::doneOrZero() const {
    bool number = false;
    const int value = read("1", "done").trimmed().toInt(&number);
    return number ? value : 0;
}

int Settings::clientRunsAtOnce() const {
    bool number = false;
    const int value = read("10", "runs").trimmed().toInt(&number);
    // A stored 0 gives 1, and 40 gives 16.
    return number ? std::clamp(value, 1, kMostClientRuns) : kDefaultClientRuns;
}

int Settings::uploadBatchFiles() const {
    bool number = false;
    const int value = read("10", "batch").trimmed().toInt(&number);
    return number ? std::clamp(value, 1, kMostBatchFiles) : kDefaultBatchFiles;
}

} // namespace ombrix
