#pragma once

#include "locals3server.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real storage client run by a test itself, with the test's configuration
// (the temporary home), as the program's own folder holds it.
namespace ombrix::testsupport {

inline QString runClient(const QString& client, const QStringList& args,
                         const QByteArray& input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(client, args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAll());
}

// One run of the client that has ended: its exit status (-1 when it did not end on its own) and
// what it wrote on standard output and error together.
struct McRun {
    int exitCode = -1;
    QString output;
    QStringList lines() const { return output.split('\n', Qt::SkipEmptyParts); }
};

// Starts `client` on args (behind `wrapper`, such as faketime, when given) with `input` on its
// standard input, in `environment` when one is given; the process belongs to owner until
// finishClient().
inline QProcess* startClient(QObject* owner, const QString& client, const QStringList& args,
                             const QByteArray& input = {}, const QStringList& wrapper = {},
                             const QProcessEnvironment& environment = {}) {
    auto* p = new QProcess(owner);
    p->setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        p->setProcessEnvironment(environment);
    QStringList all = wrapper;
    all << client << args;
    p->start(all.takeFirst(), all);
    p->waitForStarted();
    p->write(input);
    p->closeWriteChannel();
    return p;
}

// Waits for a run from startClient() (killing it after 5 minutes) and collects it; a
// program that did not start counts as failed.
inline McRun finishClient(QProcess* p) {
    McRun r;
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(5 * 60 * 1000))
        p->kill();
    p->waitForFinished();
    const bool ended =
        p->error() != QProcess::FailedToStart && p->exitStatus() == QProcess::NormalExit;
    r.exitCode = ended ? p->exitCode() : -1;
    r.output = QString::fromUtf8(p->readAll());
    p->deleteLater();
    return r;
}

// finishClient() for a client that talks to a server living on the test's own thread (a
// ScriptedServer): events keep flowing while it runs; it is killed after timeoutMs.
inline McRun finishClientServing(QProcess* p, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (p->state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p->waitForFinished(20);
    }
    if (p->state() != QProcess::NotRunning)
        p->kill();
    return finishClient(p);
}

// The temporary files that downloads into dir left there.
inline QStringList partialFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.mc-partial-*")}, QDir::Files | QDir::Hidden);
}

#ifdef OMBRIX_TEST_PROGRAM_DIR
// The built program folder's client.
inline QString runRealClient(const QStringList& args, const QByteArray& input = {}) {
    return runClient(QStringLiteral(OMBRIX_TEST_PROGRAM_DIR "/mc"), args, input);
}

// The bytes of the object at `remote` ("ombrix/bucket/key") through the program's own client,
// fetched to `local`; "(missing) " and what the client said when it could not be fetched.
inline QByteArray programObject(const QString& remote, const QString& local) {
    QFile::remove(local);
    const QString out = runRealClient({QStringLiteral("cp"), remote, local});
    if (!out.contains(QStringLiteral("Transferred")))
        return "(missing) " + out.toUtf8();
    QFile file(local);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}
#endif

// Writes the client's aliases file in mcConfigDir with the one alias name for url (keys "k" and
// "secret-key"), in place of what it held; writing it directly skips the proof that alias set
// makes, for servers that cannot give it.
inline bool writeAliasFile(const QString& mcConfigDir, const QString& name, const QString& url) {
    const QByteArray json = "{\"aliases\": {\"" + name.toUtf8() + "\": {\"url\": \"" +
                            url.toUtf8() +
                            "\", \"accessKey\": \"k\", \"secretKey\": \"secret-key\"}}}";
    QDir().mkpath(mcConfigDir);
    QFile f(mcConfigDir + QStringLiteral("/config.json"));
    return f.open(QIODevice::WriteOnly) && f.write(json) == json.size();
}

// The bytes done of the last line in a progress file of the client (OMBRIX_MC_PROGRESS); -1 while
// it has none.
inline qint64 progressDone(const QString& progressFile) {
    QFile f(progressFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return lines.isEmpty() || lines.last().isEmpty()
               ? -1
               : lines.last().split(' ').value(0).toLongLong();
}

// Trusts the server's CA in the client's configuration folder `mcConfigDir` and
// defines the program's alias "ombrix" for the server's account. Empty on
// success, else what went wrong.
inline QString defineProgramAlias(const QString& client, const QString& mcConfigDir,
                                  const LocalS3Server& server) {
    const QString cas = mcConfigDir + QStringLiteral("/certs/CAs");
    if (!QDir().mkpath(cas))
        return QStringLiteral("cannot make ") + cas;
    QFile::remove(cas + QStringLiteral("/test-ca.pem"));
    if (!QFile::copy(server.caCertPath(), cas + QStringLiteral("/test-ca.pem")))
        return QStringLiteral("cannot copy the CA certificate");
    const QString out =
        runClient(client,
                  {QStringLiteral("--config-dir"), mcConfigDir, QStringLiteral("alias"),
                   QStringLiteral("set"), QStringLiteral("ombrix"), server.endpoint()},
                  (server.accessKey() + u'\n' + server.secretKey() + u'\n').toUtf8());
    return out.contains(QStringLiteral("successfully")) ? QString() : out;
}

// Starts `server` with the account of user "ali" (access name "0ali", `secret`,
// bucket "alimain") and defines the program's alias for it with `client`. Empty
// on success, else what went wrong.
inline QString startAliAccount(LocalS3Server& server, const QString& secret, const QString& client,
                               const QString& mcConfigDir) {
    LocalS3ServerOptions options;
    options.accessKey = QStringLiteral("0ali");
    options.secretKey = secret;
    options.buckets = {QStringLiteral("alimain")};
    if (const QString error = server.start(options); !error.isEmpty())
        return error;
    return defineProgramAlias(client, mcConfigDir, server);
}

} // namespace ombrix::testsupport
