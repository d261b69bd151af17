// What the fuzz targets share: the input as text, cut into parts, and a scratch
// folder for the parsers that read files.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ombrix::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at each NUL: the targets that take several texts read them so.
inline QList<QByteArray> parts(const QByteArray& input) {
    return input.split('\0');
}

// A folder of the process's own for the files a target writes; removed at exit.
inline const QTemporaryDir& scratch() {
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

// A file of the scratch folder holding `content`.
inline QString scratchFile(const QString& name, const QByteArray& content) {
    const QString path = scratch().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        std::abort();
    return path;
}

// A finding of a target's own check: the fuzzer reports it as a crash.
inline void check(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace ombrix::fuzz
