// The real storage client run by a test itself (not by the program), with the
// test's own configuration folder: to define the program's alias or to read
// back what a test sent.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ombrix::testsupport {

// The client's merged output; `input` goes to its standard input.
inline QString runRealClient(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAll());
}

// Defines the alias "ombrix" as the connection page does, the keys on standard
// input; the client's answer.
inline QString defineProgramAlias(const QString& endpoint, const QString& access,
                                  const QString& secret) {
    return runRealClient({QStringLiteral("alias"), QStringLiteral("set"), QStringLiteral("ombrix"),
                          endpoint},
                         (access + u'\n' + secret + u'\n').toUtf8());
}

} // namespace ombrix::testsupport
