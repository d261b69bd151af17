#pragma once

#include "core/base/textfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

// A place whose disk can be made full: a tmpfs of 64 KB mounted in a folder
// (root only) that is then filled to the last byte, or, without one, the
// program's own file writes made to fail as a full disk fails them.
class FullDisk {
public:
    // `size`: the small file system's, as mount(8) takes it.
    FullDisk(const QString& base, bool realDisk, const char* size = "64k")
        : m_real(realDisk), m_path(base) {
        if (!m_real) {
            m_ready = true;
            return;
        }
        m_path = base + QStringLiteral("/disk");
        if (::geteuid() != 0 || !QDir().mkpath(m_path))
            return;
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        m_ready = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0,
                          options.constData()) == 0;
        m_mounted = m_ready;
    }
    ~FullDisk() {
        release();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // The two ways of a test's table: column "realDisk".
    static void addRows() {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("writes failing as on a full disk") << false;
        QTest::newRow("a small file system filled up") << true;
    }

    bool ready() const { return m_ready; }
    const QString& path() const { return m_path; }

    // No room is left.
    void fill() {
        if (!m_real) {
            ombrix::setWriteFault([](const QString&) { return ENOSPC; });
            return;
        }
        QFile filler(m_path + QStringLiteral("/.filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
        // The last bytes that fit in no whole block.
        while (filler.write("x", 1) == 1) {
        }
    }
    // Room again.
    void release() {
        ombrix::setWriteFault({});
        if (m_real)
            QFile::remove(m_path + QStringLiteral("/.filler"));
    }

private:
    bool m_real;
    QString m_path;
    bool m_ready = false;
    bool m_mounted = false;
};
