#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

// Files of a temporary tree, with the times a test gives them. Header-only and
// widget-free, so unit tests include it too.
namespace ombrix::testsupport {

// Writes `content` to `path`, making the folders on the way.
inline bool makeTreeFile(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Sets the last-write (and access) time of a file or folder, in whole seconds.
inline bool setModified(const QString& path, qint64 seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Folder field and name of each record, sorted: what a scan found, in an order
// that does not depend on the file system's.
template <class Records> QStringList recordPaths(const Records& records) {
    QStringList out;
    for (const auto& r : records)
        out << r.folder + r.name;
    out.sort();
    return out;
}

} // namespace ombrix::testsupport
