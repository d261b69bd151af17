/*
 * Runs one cp or mv between a local path and a remote one, and holds the entity tag check for
 * transfers. The configured aliases decide which side is remote, and upload or download then does
 * the work through a single client. A move removes its source only once the transfer has returned.
 * Errors in the transfer leave as exceptions, while a failed removal is reported after the
 * transfer's own lines.
 */
#include "transfer.hpp"

#include "commands.hpp"
#include "format.hpp"
#include "s3.hpp"

#include <chrono>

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

// The prefix match also takes longer values such as "aws:kms:dsse". "AES256" does not count, so an
// object stored that way still has its tag compared.
bool encryptedWithKey(const Response& resp) {
    return resp.header("x-amz-server-side-encryption").rfind("aws:kms", 0) == 0 ||
           !resp.header("x-amz-server-side-encryption-customer-algorithm").empty();
}

void checkEtag(const Response& resp, const std::string& md5Hex, const char* what) {
    // The tag is unquoted and lowered before the comparison, so md5Hex must be lower-case hex.
    const std::string tag = lowerHex(stripQuotes(resp.header("etag")));
    if (isMd5Etag(tag) && !encryptedWithKey(resp) && tag != md5Hex)
        throw S3Failure(0, "", std::string(what) + " was corrupted in transit (MD5 mismatch).");
}

int copy(Config& cfg, const std::vector<std::string>& args, bool move) {
    if (args.size() != 2)
        throw CommandError{std::string("Usage: mc ") + (move ? "mv" : "cp") + " SOURCE TARGET"};
    const std::string& src = args[0];
    const std::string& dst = args[1];
    if (src.empty() || dst.empty())
        throw CommandError{"Failed to copy `" + src + "`. Source and target must not be empty."};
    const auto remoteSrc = asRemote(cfg, src);
    const auto remoteDst = asRemote(cfg, dst);
    if (remoteSrc && remoteDst)
        throw CommandError{"Failed to copy `" + src +
                           "`. Copying between two remote paths is not "
                           "supported."};
    if (!remoteSrc && !remoteDst) {
        // The target's first component is named before the source's, and the message quotes the
        // path it came from.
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
    // Only upload fills this in, so it is compared only when the source is local.
    struct stat sent {};
    // One client for the whole command: a move's removal goes over the transfer's connection.
    const auto client = clientFor(cfg, remoteDst ? remoteDst->alias : remoteSrc->alias);
    // Exactly one side is remote by now, so testing remoteDst alone picks the direction.
    const std::string target = remoteDst ? upload(cfg, *client, src, *remoteDst, bytes, sent)
                                         : download(*client, *remoteSrc, dst, bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A removal that fails is kept as text instead of thrown, since the target is already written
    // and the transfer must still be reported.
    std::string removeError;
    if (move) {
        try {
            // Only the very file that was sent goes: one written to or replaced since stays.
            struct stat now {};
            if (remoteSrc)
                removeRemote(*client, *remoteSrc);
            else if (::stat(src.c_str(), &now) != 0 || !sameFile(now, sent))
                removeError = "It changed after it was sent, so it was kept.";
            else if (::unlink(src.c_str()) != 0)
                removeError = errnoText() + ".";
        } catch (const S3Failure& e) {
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
