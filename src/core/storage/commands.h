#pragma once

#include "core/base/programfolder.h"
#include "core/storage/commandline.h"

#include <QString>

// One function per command of the storage client: every run of `mc` that the
// program makes is built here, with its capture file. Names reach the client as
// single arguments, whatever they hold.
namespace ombrix::mc {

// The alias every command addresses.
inline const QString kAlias = QStringLiteral("ombrix");

// The capture files, under the program folder's log/: each run below names the
// one its output goes to, and a run hands its own lines back (core/storage/runner.h),
// so no caller reads a capture by name.
// "log/ombrix": the connection's runs and the downloads; the window notes "Done"
// and "Disconnect" in it too.
QString accountCapture(const ProgramFolder& folder);
// "log/filename": the listing of a remote folder.
QString listingCapture(const ProgramFolder& folder);
// "log/send": the files of the upload run; run `slot` of several at once has
// its own, "log/send<slot>" from the second on.
QString uploadCapture(const ProgramFolder& folder, int slot = 0);
// "log/file_dirsync": the files of the automatic sending; "log/file_dirsync<slot>"
// for the second worker at once and on.
QString syncCapture(const ProgramFolder& folder, int slot = 0);

// From this size the client sends a file in parts, several at once (its
// multipart threshold): such a file goes alone, not beside other runs.
inline constexpr qint64 kPartsFromBytes = qint64(16) << 20;

// "ombrix/" + bucket + path: the client's name of a place in the bucket.
QString remote(const QString& bucket, const QString& path = {});

// "mc alias rm ombrix", nothing captured.
CommandLine aliasRemove(const ProgramFolder& folder);

// "mc alias set ombrix ENDPOINT" into "log/ombrix". The access name and the secret
// go on standard input, one line each, so the secret is never an argument.
CommandLine aliasSet(const ProgramFolder& folder, const QString& endpoint, const QString& access,
                     const QString& secret);

// "mc ilm rule list --expiry ombrix/BUCKET" into "log/ombrix".
CommandLine expiryList(const ProgramFolder& folder, const QString& bucket);

// "mc ilm rule add --expiry-days DAYS ombrix/BUCKET" into "log/ombrix".
CommandLine expiryAdd(const ProgramFolder& folder, const QString& bucket, int days);

// "mc ls --encoded-names ombrix/BUCKET/FOLDER" into "log/filename" (the names
// such that the keys read back exactly); `folder` is empty or ends in "/".
CommandLine list(const ProgramFolder& folder, const QString& bucket, const QString& remoteFolder);

// "mc cp ombrix/BUCKET/FOLDER+NAME LOCAL" into "log/ombrix": a download.
CommandLine download(const ProgramFolder& folder, const QString& bucket, const QString& remoteName,
                     const QString& localFile);

// "mc cp|mv LOCAL ombrix/BUCKET" appended to "log/send": one file of the upload run,
// placed at the bucket's top under its own name.
CommandLine upload(const ProgramFolder& folder, const QString& localFile, const QString& bucket,
                   bool move = false, int slot = 0);

// The list file of upload run `slot`'s batch, "log/send<slot>.list": for each
// file its local path and its target, each ended by a NUL byte.
QString uploadListFile(const ProgramFolder& folder, int slot = 0);

// "mc cp|mv --list LISTFILE" appended to "log/send" (or "log/send<slot>"):
// several files of the upload run in one client run, the list naming each
// file and its target.
CommandLine uploadBatch(const ProgramFolder& folder, const QString& listFile, bool move = false,
                        int slot = 0);

// The list file of automatic-sending run `slot`'s batch, "log/file_dirsync<slot>.list".
QString syncListFile(const ProgramFolder& folder, int slot = 0);

// "mc cp --list LISTFILE" appended to "log/file_dirsync" (or "log/file_dirsync<slot>"):
// several files of the automatic sending in one client run, each with its target.
CommandLine syncBatch(const ProgramFolder& folder, const QString& listFile, int slot = 0);

// "mc cp LOCAL ombrix/BUCKET+REMOTEPATH" appended to "log/file_dirsync": one file of
// the automatic sending; `remotePath` is the record's folder field ("/", "/a/b/").
CommandLine syncUpload(const ProgramFolder& folder, const QString& localFile, const QString& bucket,
                       const QString& remotePath, int slot = 0);

} // namespace ombrix::mc
