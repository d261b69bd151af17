#pragma once

#include <QString>

namespace ombrix {

// Values fixed when the program is built (CMake options OMBRIX_SITE and
// OMBRIX_STORAGE_DOMAIN).
struct BuildValues {
    QString site;          // the provider's web site, ending in a slash
    QString storageDomain; // appended to a server name to form the storage endpoint's host

    static BuildValues ofThisBuild();
};

} // namespace ombrix
