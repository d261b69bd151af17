/*
 * Wraps the two build-time string macros as QStrings for callers.
 */
#include "core/base/buildvalues.h"

namespace ombrix {

BuildValues BuildValues::ofThisBuild() {
    return BuildValues{QStringLiteral(OMBRIX_SITE), QStringLiteral(OMBRIX_STORAGE_DOMAIN)};
}

} // namespace ombrix
