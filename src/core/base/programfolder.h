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
    // A file of the log folder. The storage client's capture files are named in
    // core/storage/commands.h, the record files just below; nothing else names one.
    QString logFile(const QString& name) const { return file(QStringLiteral("log/") + name); }

    // The record of the last upload list, "log/file_sync".
    QString uploadRecordFile() const { return logFile(QStringLiteral("file_sync")); }
    // The automatic sending's list, "log/sync".
    QString syncRecordFile() const { return logFile(QStringLiteral("sync")); }
    // The automatic sending's journal of what was sent (an SQLite database).
    QString sendJournal() const { return file(QStringLiteral("sent.db")); }
    // The patterns of files that automatic sending never sends (the user's to edit).
    QString exclusionList() const { return file(QStringLiteral("exclude.txt")); }

    // The log folder and its capture and record files (bucket, file and folder
    // names) become the user's alone: the folder 0700, its files 0600.
    void keepLogPrivate() const;

    // Why the program cannot keep its settings and records here (the folder, its
    // settings file or its log folder cannot be written), in words for the user
    // in language `ln` (the settings file's, Persian when it has none); empty
    // when it can.
    QString writeProblem(int ln) const;
    QString writeProblem() const;

private:
    QString m_path;
};

} // namespace ombrix
