/*
 * Carries out `cp` and `mv` between local files and a server. copy sorts the arguments into a
 * list, several sources or a single pair; the first two go to copyMany, which uploads over one
 * shared client with several threads and reports each file by itself, while a single pair is
 * uploaded or downloaded directly. In a move the source is removed only after its transfer has
 * returned without an error, and a failed removal is reported after the result lines and makes the
 * exit status 1.
 */
#include "transfer.hpp"

#include "commands.hpp"
#include "format.hpp"
#include "progress.hpp"
#include "ratelimit.hpp"
#include "s3.hpp"
#include "settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ombrix::mc {

namespace {

void removeRemote(S3Client& client, const RemotePath& path) {
    Request req;
    req.method = "DELETE";
    req.bucket = path.bucket;
    req.key = path.key;
    client.perform(req);
}

} // namespace

// With KMS or customer-key encryption the ETag may have the shape of an MD5 without being the MD5
// of the body. The prefix test also accepts longer values such as "aws:kms:dsse".
bool encryptedWithKey(const Response& resp) {
    return resp.header("x-amz-server-side-encryption").rfind("aws:kms", 0) == 0 ||
           !resp.header("x-amz-server-side-encryption-customer-algorithm").empty();
}

// The tag is lowered before the comparison, so md5Hex must be lower-case hex. An absent ETag or
// one of another form passes without a comparison.
void checkEtag(const Response& resp, const std::string& md5Hex, const char* what) {
    const std::string tag = lowerHex(stripQuotes(resp.header("etag")));
    if (isMd5Etag(tag) && !encryptedWithKey(resp) && tag != md5Hex)
        throw S3Failure(0, "", std::string(what) + " was corrupted in transit (MD5 mismatch).");
}

// Returns an empty string once the file is gone, otherwise the reason for the caller to report.
// The transfer itself has succeeded by then, so a failure here is told apart from a failed copy.
std::string removeMovedFile(const std::string& source, const struct stat& sent) {
    struct stat now {};
    if (::stat(source.c_str(), &now) != 0 || !sameFile(now, sent))
        return "It changed after it was sent, so it was kept.";
    if (::unlink(source.c_str()) != 0)
        return errnoText() + ".";
    return {};
}

namespace {

struct ListedFile {
    std::string source;
    std::string target;
};

// A list of files: for each, its local path and its target, each ended by a NUL byte (no name
// holds one), so that any name goes as it is, whatever characters it has.
std::vector<ListedFile> readList(const std::string& name, std::FILE* in) {
    // For "-" the list comes from the caller's stream, which stays open; a file opened here is
    // closed below.
    std::FILE* f = name == "-" ? in : std::fopen(name.c_str(), "rb");
    if (!f)
        throw CommandError{"Unable to read the list `" + name + "`. " + errnoText() + "."};
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // Asked before fclose, after which the stream may no longer be used. A read error ends the
    // loop above just as the end of the file does.
    const bool failed = std::ferror(f) != 0;
    if (f != in)
        std::fclose(f);
    if (failed)
        throw CommandError{"Unable to read the list `" + name + "`."};
    std::vector<std::string> fields;
    // Collects the text before each NUL: "a\0s3/b/\0" gives the fields "a" and "s3/b/". Bytes
    // after the last NUL are left over and caught by the next test.
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    if ((!text.empty() && text.back() != '\0') || fields.size() % 2 != 0)
        throw CommandError{"The list `" + name +
                           "` ends in the middle of an entry: each file takes its path and its "
                           "target, each ended by a NUL byte."};
    // copyMany relies on this: it calls front() on the list.
    if (fields.empty())
        throw CommandError{"The list `" + name + "` names no file."};
    std::vector<ListedFile> files;
    for (std::size_t i = 0; i < fields.size(); i += 2)
        files.push_back({fields[i], fields[i + 1]});
    return files;
}

// Several local files up in one run, over kept connections, several at once; a file that goes in
// parts goes alone, after the others. Each file's result is told as it ends, its two lines (or its
// error line) together: a file that fails does not stop the others. A stop ends the run: what
// was stored is told as sent, every other file as not.
int copyMany(Config& cfg, const std::vector<ListedFile>& files, bool move) {
    std::string alias;
    for (const auto& f : files)
        if (const auto remote = asRemote(cfg, f.target)) {
            // The first target under a known alias decides where the run goes. Targets that do not
            // fit it fail one by one in send, without ending the run.
            alias = remote->alias;
            break;
        }
    if (alias.empty())
        throw CommandError{"Failed to copy `" + files.front().source + "`. The target `" +
                           files.front().target +
                           "` is not under a configured alias: several files go up only."};
    // One set of settings serves the run, looked up with the first file's source.
    const UploadSettings settings = uploadSettings(files.front().source);
    const auto client = clientFor(cfg, alias);
    RateLimit limit(settings.limit);
    client->setPace(transferPace(client->pace(), settings.limit,
                                 std::max(settings.filesInFlight, settings.inFlight)));

    std::vector<std::size_t> whole, inParts;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        // A path that is missing or not a regular file counts as 0 bytes and still joins the first
        // group, so that send gives it a result of its own.
        const bool regular = ::stat(files[i].source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const auto size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
        total += size;
        (regular && size >= settings.threshold ? inParts : whole).push_back(i);
    }
    Progress::instance().beginRun(total);

    // Held while one file's lines are written, so that lines of files sent at the same time do not
    // mix.
    std::mutex output;
    std::atomic<int> failures{0};
    // Takes the output lock itself, so it must not be called while that lock is held: std::mutex
    // is not recursive.
    auto failed = [&](const std::string& text) {
        std::lock_guard lock(output);
        reportError(text);
        ++failures;
    };
    auto send = [&](const ListedFile& f) {
        const std::string lead = "Failed to copy `" + f.source + "`. ";
        // Asked anew for each file. After a stop the workers still run through the remaining
        // files, but each of those ends here with its own error line.
        if (stopRequested())
            return failed(lead + "The command was stopped before it was sent.");
        if (f.source.empty() || f.target.empty())
            return failed(lead + "Source and target must not be empty.");
        const auto remote = asRemote(cfg, f.target);
        if (!remote)
            return failed(lead + "The target `" + f.target +
                          "` is not under a configured alias: several files go up only.");
        // The client was made for one alias, with its server and keys, so a target under another
        // cannot go through it.
        if (remote->alias != alias)
            return failed(lead + "The target `" + f.target + "` is under another alias than `" +
                          alias + "`, which this run sends to.");
        try {
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t bytes = 0;
            struct stat sent {};
            const std::string target = upload(cfg, *client, f.source, *remote, bytes, sent, &limit);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Done after upload has returned and before the lock is taken, so that file system
            // calls do not hold up the other threads' output.
            const std::string removeError = move ? removeMovedFile(f.source, sent) : std::string();
            std::lock_guard lock(output);
            say(copyLine(f.source, target));
            say(transferLine(bytes, seconds));
            if (!removeError.empty()) {
                // Calls reportError directly, not failed, because the output lock is already held
                // here. The file counts as a failure although its upload is told as sent.
                reportError("Failed to remove `" + f.source + "` after moving it. " + removeError);
                ++failures;
            }
        } catch (const CommandError& e) {
            failed(e.text);
        } catch (const std::exception& e) {
            // Caught here because an exception that left a worker thread would end the whole
            // process, and the remaining files with it.
            failed(lead + e.what());
        }
    };

    // The small files, several at a time, each thread over its own kept connection.
    std::atomic<std::size_t> next{0};
    // The atomic increment hands each index to one thread, so no file is sent twice. The counter
    // runs past the end, once per worker, which is how each of them finds out that it is done.
    auto worker = [&] {
        for (std::size_t i; (i = next++) < whole.size();)
            send(files[whole[i]]);
    };
    std::vector<std::thread> threads;
    const auto wanted =
        std::min<std::size_t>(static_cast<std::size_t>(settings.filesInFlight), whole.size());
    // Counts from 1 because the calling thread works as well: with 4 files in flight and 10 small
    // files, 3 threads are started. Even if none can be started, the call to worker below sends
    // them all.
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // no more threads to be had: fewer files go at once
        }
    }
    worker();
    for (auto& t : threads)
        t.join();
    // Runs after the join, so a file sent in parts does not compete with the small ones.
    for (std::size_t i : inParts)
        send(files[i]);
    Progress::instance().end();
    return failures > 0 ? 1 : 0;
}

} // namespace

int copy(Config& cfg, const std::vector<std::string>& args, bool move, std::FILE* in) {
    const std::string usage = std::string("Usage: mc ") + (move ? "mv" : "cp") +
                              " SOURCE TARGET, SOURCE... ALIAS/BUCKET[/FOLDER/] or --list FILE";
    if (!args.empty() && args.front() == "--list") {
        if (args.size() != 2)
            throw CommandError{usage};
        return copyMany(cfg, readList(args[1], in), move);
    }
    // With three or more arguments the last is the target: `a b s3/pics/new/` sends both files to
    // `s3/pics/new/`. A key without the final slash, as in `s3/pics/new`, is refused, since it
    // names a single object for several files.
    if (args.size() > 2) {
        const std::string& dst = args.back();
        const auto remoteDst = asRemote(cfg, dst);
        if (!remoteDst || remoteDst->bucket.empty() ||
            !(remoteDst->key.empty() || remoteDst->key.back() == '/'))
            throw CommandError{"Failed to copy `" + args.front() + "`. Several files go to a " +
                               "bucket or a folder ending in / under a configured alias, not `" +
                               dst + "`."};
        std::vector<ListedFile> files;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            files.push_back({args[i], dst});
        return copyMany(cfg, files, move);
    }
    if (args.size() != 2)
        throw CommandError{usage};
    const std::string& src = args[0];
    const std::string& dst = args[1];
    if (src.empty() || dst.empty())
        throw CommandError{"Failed to copy `" + src + "`. Source and target must not be empty."};
    // Only the configuration is consulted, so a local path whose first component equals an alias
    // is taken as remote.
    const auto remoteSrc = asRemote(cfg, src);
    const auto remoteDst = asRemote(cfg, dst);
    if (remoteSrc && remoteDst)
        throw CommandError{"Failed to copy `" + src +
                           "`. Copying between two remote paths is not "
                           "supported."};
    if (!remoteSrc && !remoteDst) {
        // The error names the target's first component, or the source's when the target begins
        // with a slash: for `nas/x` and `/tmp/b` it is `nas`. When both begin with a slash, as
        // `/tmp/a` and `/tmp/b` do, there is no name to blame and the other text is used.
        const std::string alias =
            firstComponent(dst).empty() ? firstComponent(src) : firstComponent(dst);
        throw CommandError{"Failed to copy `" + src + "`. " +
                           (alias.empty() ? "Neither `" + src + "` nor `" + dst +
                                                "` begins with a configured alias."
                                          : "Unknown alias `" + alias + "` in `" +
                                                (firstComponent(dst).empty() ? src : dst) +
                                                "`. Define it with `mc alias set`.")};
    }

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    struct stat sent {};
    // One client for the whole command: a move's removal goes over the transfer's connection.
    const auto client = clientFor(cfg, remoteDst ? remoteDst->alias : remoteSrc->alias);
    // Exactly one side is remote here. upload is also given `sent`, the state of the file that
    // removeMovedFile later compares; a download leaves it zeroed, and its removal does not use
    // it.
    const std::string target = remoteDst ? upload(cfg, *client, src, *remoteDst, bytes, sent)
                                         : download(cfg, *client, *remoteSrc, dst, bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string removeError;
    if (move) {
        try {
            // Only the very file that was sent goes: one written to or replaced since stays.
            if (remoteSrc)
                removeRemote(*client, *remoteSrc);
            else
                removeError = removeMovedFile(src, sent);
        } catch (const S3Failure& e) {
            // Kept rather than thrown on, so that the finished transfer is still reported before
            // the error about its source.
            removeError = e.what();
        }
    }
    say(copyLine(src, target));
    say(transferLine(bytes, seconds));
    if (!removeError.empty())
        return reportError("Failed to remove `" + src + "` after moving it. " + removeError);
    return 0;
}

} // namespace ombrix::mc
