#include "core/base/programfolder.h"

#include "core/base/shownname.h"

#include "core/base/catalog.h"
#include "core/base/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ombrix {

ProgramFolder ProgramFolder::ofExecutable() {
    return ProgramFolder(QCoreApplication::applicationDirPath());
}

ProgramFolder::ProgramFolder(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

void ProgramFolder::keepLogPrivate() const {
    const QString log = file(QStringLiteral("log"));
    QFile::setPermissions(log, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfoList files = QDir(log).entryInfoList(QDir::Files | QDir::Hidden);
    // setPermissions follows a link, so links are skipped: a target may lie outside the log
    // folder.
    for (const QFileInfo& entry : files)
        if (!entry.isSymLink())
            QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner);
}

QString ProgramFolder::writeProblem(int ln) const {
    QString blocked;
    const QFileInfo settings(settingsFile());
    const QFileInfo log(file(QStringLiteral("log")));
    if (!QFileInfo(m_path).isDir() || !QFileInfo(m_path).isWritable())
        blocked = m_path;
    else if (settings.exists() && !settings.isWritable())
        blocked = settings.filePath();
    else if (!log.isDir() || !log.isWritable())
        blocked = log.filePath();
    if (blocked.isEmpty())
        return {};
    // The paths read left to right inside a Persian or Arabic text.
    if (ln != English)
        return language(ln, Msg::FolderNotWritable)
            .arg(isolatedPath(blocked), isolatedPath(QDir::homePath()));
    return language(ln, Msg::FolderNotWritable).arg(blocked, QDir::homePath());
}

QString ProgramFolder::writeProblem() const {
    int ln = Persian;
    try {
        // Throws when no whole number is stored, which leaves Persian; a number outside the three
        // languages, such as 7, becomes Persian below.
        ln = Settings(settingsFile()).language();
    } catch (...) {
        // No settings file, or no language in it.
    }
    if (ln != English && ln != Arabic)
        ln = Persian;
    return writeProblem(ln);
}

} // namespace ombrix
