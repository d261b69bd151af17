#pragma once

#include "core/storage/verdict.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// A client run that carries several files ("mc cp|mv --list LISTFILE"): the
// list it reads, and its output read line by line as it comes, each file
// judged on the lines that name it, so that every file keeps its own verdict.
// Shared by the upload run and the automatic sending.
namespace ombrix {

// The most bytes one client run carries when it takes several files.
inline constexpr qint64 kBatchBytes = qint64(64) << 20;

// Writes a run's list: for each file its local path and its target, each
// ended by a NUL byte, so that no name needs quoting. The file is the user's
// alone (0600) from its first byte; a list a killed run left is replaced.
// Throws ombrix::Error naming the file when it cannot be written.
void writeBatchList(const QString& path, const QList<std::pair<QString, QString>>& sourceTargets);

// One file of a batch, as its verdict is judged.
struct BatchFile {
    QString source;          // the local path, as the list names it
    QString name;            // the file's name, which its lines name
    bool localEmpty = false; // "Transferred: 0 B" is then a success
};

class BatchReader {
public:
    // Told for file `place` (its index in the files given) each time a line
    // completes its verdict; a later verdict of the same file overrides.
    using Judged = std::function<void(qsizetype place, FileVerdict verdict)>;

    explicit BatchReader(const QList<BatchFile>& files);

    // The run's next lines, in order, each read once.
    void read(const QStringList& lines, const Judged& judged);
    // The run has ended with `output`, all of its lines: those not read yet
    // are read, and a copy line left last is judged on its own.
    void finish(const QStringList& output, const Judged& judged);

    // A file got a verdict.
    bool judged(qsizetype place) const { return m_files[place].judged; }
    // An error line named no file of the run (the list unread, the alias
    // unknown): the client sent none it did not tell.
    bool unnamedError() const { return m_unnamedError; }

private:
    struct File {
        BatchFile file;
        QStringList lines; // the lines that name it
        bool judged = false;
    };
    void readLine(const QString& line, const Judged& judged);
    void judge(qsizetype place, const Judged& judged);

    QList<File> m_files;
    QHash<QString, qsizetype> m_bySource;
    qsizetype m_naming = -1; // the file whose copy line waits for the next line
    qsizetype m_consumed = 0;
    bool m_unnamedError = false;
};

} // namespace ombrix
