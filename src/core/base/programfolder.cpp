#include "core/base/programfolder.h"

#include <QCoreApplication>
#include <QDir>

namespace ombrix {

ProgramFolder ProgramFolder::ofExecutable() {
    return ProgramFolder(QCoreApplication::applicationDirPath());
}

ProgramFolder::ProgramFolder(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

} // namespace ombrix
