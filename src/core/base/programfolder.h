#pragma once

#include <QString>

namespace ombrix {

// The folder that holds the program: everything the program keeps lies in it.
// Paths are built with '/'.
class ProgramFolder {
public:
    // The folder of the running executable.
    static ProgramFolder ofExecutable();

    explicit ProgramFolder(QString path);

    const QString& path() const noexcept { return m_path; }
    QString file(const QString& relative) const { return m_path + u'/' + relative; }

    QString settingsFile() const { return file(QStringLiteral("ombrix.ini")); }
    QString bootstrapScript() const { return file(QStringLiteral("ombrixs3.sh")); }
    QString client() const { return file(QStringLiteral("mc")); }
    QString capture(const QString& name) const { return file(QStringLiteral("log/") + name); }

    // Why the program cannot keep its settings and records here (the folder, its
    // settings file or its log folder cannot be written), in words for the user;
    // empty when it can.
    QString writeProblem() const;

private:
    QString m_path;
};

} // namespace ombrix
