/*
 * Judges one upload from a capture file that several commands share. begin() must run before the
 * client's command: it marks the capture's end, and ownOutput() later reads from that mark on.
 * verdict() reads the file anew at each call, so it is meaningful only once the command has ended.
 */
#include "core/upload/uploadstep.h"

#include "core/base/error.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix {

UploadStep::UploadStep(const ProgramFolder& folder, const UploadEntry& entry,
                       const QString& bucket)
    : m_command(mc::upload(folder, entry.path, bucket, entry.type == QStringLiteral("mv"))),
      m_name(entry.name), m_localFile(entry.path) {}

void UploadStep::begin() {
    const QFileInfo capture(m_command.captureFile);
    if (!capture.isFile())
        throw Error(cannotOpenText(m_command.captureFile));
    // A byte offset: with a mark of 1200 and a capture grown to 1500, the last 300 bytes are this
    // command's.
    m_mark = capture.size();
    const QFileInfo local(m_localFile);
    // Has to be known before the command, since a move takes the file away.
    m_localFileEmpty = local.isFile() && local.size() == 0;
}

QStringList UploadStep::ownOutput() const {
    QFile capture(m_command.captureFile);
    if (!capture.open(QIODevice::ReadOnly))
        throw Error(cannotOpenText(m_command.captureFile));
    // A capture emptied meanwhile holds nothing of this command's.
    if (capture.size() < m_mark)
        return {};
    capture.seek(m_mark);
    return splitLines(QString::fromUtf8(capture.readAll()));
}

FileVerdict UploadStep::verdict() const {
    return fileVerdict(ownOutput(), m_name, m_localFileEmpty);
}

QString statusAfter(FileVerdict verdict, const QString& status) {
    switch (verdict) {
    case FileVerdict::Sent:
        return kStatusSent;
    case FileVerdict::Failed:
        return kStatusFailed;
    case FileVerdict::None:
        break;
    }
    return status;
}

} // namespace ombrix
