#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator64>
#include <QString>

#include <algorithm>
#include <vector>

// Large test files made from a seed, and their hashes.
namespace ombrix::testsupport {

inline constexpr qint64 kMiB = 1024 * 1024;

// A small file's whole content; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces a small file's content; false when it could not be written whole.
inline bool putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Fills a file from a seeded generator, returning its SHA-256.
inline QByteArray makeFile(const QString& path, qint64 size, quint64 seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QRandomGenerator64 rng(seed);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<quint64> block(kMiB / sizeof(quint64));
    for (qint64 left = size; left > 0;) {
        rng.fillRange(block.data(), block.size());
        const qint64 n = std::min<qint64>(left, kMiB);
        const QByteArrayView piece(reinterpret_cast<const char*>(block.data()), n);
        f.write(piece.data(), n);
        hash.addData(piece);
        left -= n;
    }
    return hash.result();
}

// size bytes from a seeded generator, in memory.
inline QByteArray seededBytes(qint64 size, quint64 seed) {
    std::vector<quint64> words(size_t(size / qint64(sizeof(quint64))) + 1);
    QRandomGenerator64 rng(seed);
    rng.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

} // namespace ombrix::testsupport
