#include "core/storage/commands.h"

namespace ombrix::mc {

namespace {

CommandLine client(const ProgramFolder& folder, QStringList arguments) {
    return CommandLine::client(folder.path(), std::move(arguments));
}

} // namespace

QString accountCapture(const ProgramFolder& folder) {
    return folder.logFile(QStringLiteral("ombrix"));
}

QString listingCapture(const ProgramFolder& folder) {
    return folder.logFile(QStringLiteral("filename"));
}

namespace {

QString slotCapture(const ProgramFolder& folder, const QString& name, int slot) {
    // Slot 0 keeps the bare name, so "send" with slot 0 gives "send" and with slot 1 "send1".
    return folder.logFile(slot > 0 ? name + QString::number(slot) : name);
}

} // namespace

QString uploadCapture(const ProgramFolder& folder, int slot) {
    return slotCapture(folder, QStringLiteral("send"), slot);
}

QString syncCapture(const ProgramFolder& folder, int slot) {
    return slotCapture(folder, QStringLiteral("file_dirsync"), slot);
}

// Puts no separator between bucket and path, so a path that is not empty has to bring its own
// leading "/"; list and download add it, syncUpload expects it in remotePath.
QString remote(const QString& bucket, const QString& path) {
    return kAlias + u'/' + bucket + path;
}

CommandLine aliasRemove(const ProgramFolder& folder) {
    return client(folder, {QStringLiteral("alias"), QStringLiteral("rm"), kAlias});
}

CommandLine aliasSet(const ProgramFolder& folder, const QString& endpoint, const QString& access,
                     const QString& secret) {
    CommandLine line =
        client(folder, {QStringLiteral("alias"), QStringLiteral("set"), kAlias, endpoint});
    // The access name comes first, and each value needs its newline to end the line the client
    // reads.
    line.standardInput = (access + u'\n' + secret + u'\n').toUtf8();
    line.capturedTo(accountCapture(folder), CommandLine::Capture::Truncate);
    return line;
}

CommandLine expiryList(const ProgramFolder& folder, const QString& bucket) {
    // capturedTo returns a reference to this temporary, so the function must return by value: the
    // copy is made before the temporary is gone.
    return client(folder, {QStringLiteral("ilm"), QStringLiteral("rule"), QStringLiteral("list"),
                           QStringLiteral("--expiry"), remote(bucket)})
        .capturedTo(accountCapture(folder), CommandLine::Capture::Truncate);
}

CommandLine expiryAdd(const ProgramFolder& folder, const QString& bucket, int days) {
    return client(folder, {QStringLiteral("ilm"), QStringLiteral("rule"), QStringLiteral("add"),
                           QStringLiteral("--expiry-days"), QString::number(days), remote(bucket)})
        .capturedTo(accountCapture(folder), CommandLine::Capture::Truncate);
}

CommandLine list(const ProgramFolder& folder, const QString& bucket, const QString& remoteFolder) {
    return client(folder, {QStringLiteral("ls"), QStringLiteral("--encoded-names"),
                           remote(bucket, u'/' + remoteFolder)})
        .capturedTo(listingCapture(folder), CommandLine::Capture::Truncate);
}

CommandLine download(const ProgramFolder& folder, const QString& bucket, const QString& remoteName,
                     const QString& localFile) {
    return client(folder, {QStringLiteral("cp"), remote(bucket, u'/' + remoteName), localFile})
        .capturedTo(accountCapture(folder), CommandLine::Capture::Truncate);
}

CommandLine upload(const ProgramFolder& folder, const QString& localFile, const QString& bucket,
                   bool move, int slot) {
    return client(folder,
                  {move ? QStringLiteral("mv") : QStringLiteral("cp"), localFile, remote(bucket)})
        .capturedTo(uploadCapture(folder, slot), CommandLine::Capture::Append);
}

QString uploadListFile(const ProgramFolder& folder, int slot) {
    return uploadCapture(folder, slot) + QStringLiteral(".list");
}

namespace {

CommandLine batch(const ProgramFolder& folder, const QString& listFile, bool move,
                  const QString& capture) {
    return client(folder, {move ? QStringLiteral("mv") : QStringLiteral("cp"),
                           QStringLiteral("--list"), listFile})
        .capturedTo(capture, CommandLine::Capture::Append);
}

} // namespace

CommandLine uploadBatch(const ProgramFolder& folder, const QString& listFile, bool move, int slot) {
    return batch(folder, listFile, move, uploadCapture(folder, slot));
}

QString syncListFile(const ProgramFolder& folder, int slot) {
    return syncCapture(folder, slot) + QStringLiteral(".list");
}

CommandLine syncBatch(const ProgramFolder& folder, const QString& listFile, int slot) {
    return batch(folder, listFile, false, syncCapture(folder, slot));
}

CommandLine syncUpload(const ProgramFolder& folder, const QString& localFile, const QString& bucket,
                       const QString& remotePath, int slot) {
    return client(folder, {QStringLiteral("cp"), localFile, remote(bucket, remotePath)})
        .capturedTo(syncCapture(folder, slot), CommandLine::Capture::Append);
}

} // namespace ombrix::mc
