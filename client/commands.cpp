/*
 * Runs one command line of an S3 client: global options first, then the configuration, then the
 * handler of a single command. Handlers split ALIAS/BUCKET/KEY arguments into a RemotePath, build
 * an S3Client from the alias's URL and keys, and send Request objects through it; XML answers are
 * read with pugixml. Failures travel as CommandError or S3Failure exceptions, and run turns them
 * into one error line and status 1. Results go to standard output, errors to standard error.
 * Transfers are compared with the server's ETag where that is an MD5, and a download replaces its
 * target only once it is complete.
 */
#include "commands.hpp"

#include "config.hpp"
#include "filewriter.hpp"
#include "format.hpp"
#include "s3.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ombrix::mc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view version = "mc version ombrix-1.0";
// Marks the one rule that this program owns in a bucket. lifecycleXml finds and replaces it by
// this ID, so with a changed value rules written earlier would stay in force beside the new one.
constexpr std::string_view ruleId = "ombrix-expiry";

constexpr std::string_view helpText =
    R"(Usage: mc [--config-dir DIR] COMMAND [ARGS]

Commands:
  alias set ALIAS URL [ACCESSKEY SECRETKEY]   define ALIAS; missing keys are read from
                                              standard input, one line each
  alias rm ALIAS                              forget ALIAS
  ls ALIAS[/BUCKET[/PREFIX]]                  list one level of a bucket (or the buckets)
  cp SOURCE TARGET                            upload a file to ALIAS/BUCKET[/KEY] or download
                                              ALIAS/BUCKET/KEY to a file or folder
  mv SOURCE TARGET                            cp, then remove the source
  ilm rule add --expiry-days N ALIAS/BUCKET   expire objects N days after they were written
  ilm rule list --expiry ALIAS/BUCKET         show the bucket's expiry rules

The configuration folder is --config-dir, else $OMBRIX_MC_CONFIG_DIR, else
$HOME/.config/ombrix/mc. Certificates in its certs/CAs/ folder are trusted as well.
Uploads from 2 GiB go in parts; $OMBRIX_MC_MULTIPART_THRESHOLD (bytes) changes that size.
)";

// A failure of the command at hand; its text becomes the one error line.
struct CommandError {
    // The struct does not derive from std::exception, so a handler for that type does not catch
    // it; run has a separate one.
    std::string text;
};

// Flushes after each line, so that a program reading through a pipe gets the line at once and not
// when the buffer fills.
void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Standard output is flushed first, so that earlier result lines come before the error when both
// streams go to the same place. The result is always 1, which lets callers write "return
// reportError(...)" to end with a failure status.
int reportError(const std::string& text) {
    std::fflush(stdout);
    std::string line = "mc: <ERROR> " + text;
    // One line per error, whatever a server put in its message.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return 1;
}

// An argument split at its first two slashes: "nas/docs/2026/a.pdf" has the alias "nas", the
// bucket "docs" and the key "2026/a.pdf". Only the key may hold further slashes. An empty bucket
// or key means that the argument did not name one.
struct RemotePath {
    std::string alias;
    std::string bucket;
    std::string key;
    std::string text() const {
        std::string out = alias;
        if (!bucket.empty())
            out += "/" + bucket;
        if (!key.empty())
            out += "/" + key;
        return out;
    }
};

// Without a slash, find gives npos and the whole argument is returned. An absolute path such as
// "/tmp/x" gives an empty string, which asRemote takes as local.
std::string firstComponent(const std::string& arg) {
    return arg.substr(0, arg.find('/'));
}

// Whether an argument is remote depends on the configured aliases alone: "photos/a.jpg" is a
// remote path as soon as an alias "photos" exists, even if a local folder has that name. nullopt
// means a local path, or an alias that is not defined.
std::optional<RemotePath> asRemote(const Config& cfg, const std::string& arg) {
    const std::string alias = firstComponent(arg);
    if (alias.empty() || !cfg.find(alias))
        return std::nullopt;
    RemotePath p{alias, {}, {}};
    // If the argument is longer than the alias, the next character is the slash, so skipping one
    // more is within range. "nas" and "nas/" both leave the bucket empty.
    if (arg.size() > alias.size()) {
        const std::string rest = arg.substr(alias.size() + 1);
        const auto slash = rest.find('/');
        p.bucket = rest.substr(0, slash);
        if (slash != std::string::npos)
            p.key = rest.substr(slash + 1);
    }
    return p;
}

// For commands that accept no local path; here an undefined alias is an error, while copy has to
// look at both of its arguments before it can tell.
RemotePath requireRemote(const Config& cfg, const std::string& arg) {
    if (auto p = asRemote(cfg, arg))
        return *p;
    throw CommandError{"Unknown alias `" + firstComponent(arg) + "` in `" + arg +
                       "`. Define it with `mc alias set`."};
}

// The alias must exist, because the result of find is dereferenced unchecked. Callers meet this by
// passing an alias taken from a RemotePath that asRemote made. The URL is parsed again here, as
// the configuration stores it as text.
std::unique_ptr<S3Client> clientFor(const Config& cfg, const std::string& alias) {
    const Alias a = *cfg.find(alias);
    std::string why;
    const auto ep = parseEndpoint(a.url, why);
    if (!ep)
        throw CommandError{"Invalid URL. " + why};
    return std::make_unique<S3Client>(
        *ep, sigv4::Credentials{a.accessKey, a.secretKey, "us-east-1"}, cfg.caDir());
}

// Servers send the ETag header in double quotes; they are removed before the value is compared
// with a bare hex digest.
std::string stripQuotes(std::string etag) {
    etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
    return etag;
}

// A single-part ETag is the body's MD5; other forms (multipart, encrypted) are not checked.
bool isMd5Etag(const std::string& etag) {
    // A multipart ETag carries a suffix such as "-3" after its 32 hex digits, so the length test
    // already excludes it. The cast is needed because isxdigit is undefined for negative values.
    return etag.size() == 32 && std::all_of(etag.begin(), etag.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

std::string lowerHex(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The returned node points into doc, so doc must live as long as the node or any text taken from
// it. The body may be a temporary, since load_buffer works on its own copy. Asking for the root by
// name also rejects well-formed answers of another kind, such as an HTML page from a proxy; the
// failure then has status 0, as it is not the server's own.
pugi::xml_node parseXml(pugi::xml_document& doc, const std::string& body, const char* root) {
    if (!doc.load_buffer(body.data(), body.size()) || !doc.child(root))
        throw S3Failure(0, "", "The server's answer could not be read.");
    return doc.child(root);
}

// ---- alias ----------------------------------------------------------------------------------

bool validAliasName(const std::string& name) {
    // The slash must stay out of the permitted set: firstComponent cuts arguments at the first
    // one, so an alias containing it could never be found again. The test for empty comes first
    // because all_of is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// Takes one line and leaves the rest of the stream for the next call, which is how aliasSet gets
// two keys from two lines. At the end of input it returns what it has, possibly nothing.
std::string readLine(std::FILE* in) {
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line += static_cast<char>(c);
    // Drops the carriage return of a "\r\n" ending, which would otherwise become part of the key
    // and spoil every signature.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The order matters: the arguments are checked first, then the keys are tried on the server, and
// only then is the configuration changed and saved. A failure at any earlier step leaves the
// stored aliases as they were.
int aliasSet(Config& cfg, const std::vector<std::string>& args, std::FILE* in) {
    if (args.size() < 2 || args.size() > 4)
        throw CommandError{"Usage: mc alias set ALIAS URL [ACCESSKEY SECRETKEY]"};
    const std::string& name = args[0];
    if (!validAliasName(name))
        throw CommandError{"Invalid alias name `" + name +
                           "`. Use letters, digits, '-', '_' and '.' only."};
    std::string why;
    const auto ep = parseEndpoint(args[1], why);
    if (!ep)
        throw CommandError{"Invalid URL. " + why};
    // Missing keys come from the input in this order, access key first. If the access key is an
    // argument and the secret is not, a single line is read.
    std::string access = args.size() > 2 ? args[2] : readLine(in);
    std::string secret = args.size() > 3 ? args[3] : readLine(in);
    if (access.empty())
        throw CommandError{"Invalid access key. The access key must not be empty."};
    if (secret.size() < 8)
        throw CommandError{
            "Invalid secret key. The secret key must be at least 8 characters long."};

    S3Client client(*ep, {access, secret, "us-east-1"}, cfg.caDir());
    Request req; // ListBuckets: the cheapest request that every key may sign
    try {
        pugi::xml_document doc;
        parseXml(doc, client.perform(req).body, "ListAllMyBucketsResult");
    } catch (const S3Failure& e) {
        // A refusal of this one operation still proves that the key and signature were accepted.
        if (!(e.status == 403 && e.code == "AccessDenied"))
            throw CommandError{"Unable to initialize new alias from the provided credentials. " +
                               std::string(e.what())};
    }
    cfg.set(name, {args[1], access, secret});
    cfg.save();
    say("Added `" + name + "` successfully.");
    return 0;
}

int aliasRemove(Config& cfg, const std::vector<std::string>& args) {
    if (args.size() != 1)
        throw CommandError{"Usage: mc alias rm ALIAS"};
    // An unknown alias ends the command here, so the file is saved only when something was
    // removed.
    if (!cfg.remove(args[0]))
        throw CommandError{"No such alias `" + args[0] + "` found."};
    cfg.save();
    say("Removed `" + args[0] + "` successfully.");
    return 0;
}

// ---- ls -------------------------------------------------------------------------------------

struct ListPage {
    bool truncated = false;
    std::string next;
};

// Lists one level under prefix, calling back per entry; follows every page.
template <typename OnObject, typename OnFolder>
void listLevel(S3Client& client, const std::string& bucket, const std::string& prefix,
               OnObject onObject, OnFolder onFolder) {
    // Starts with listing version 2 and, once set to false, stays with version 1 for all further
    // pages.
    bool v2 = true;
    // Where the next page starts; empty for the first one. It holds a continuation token in
    // version 2 and a name to go on after in version 1.
    std::string token;
    for (;;) {
        Request req;
        req.bucket = bucket;
        // The delimiter makes the server fold deeper names into one entry. With the prefix "a/",
        // the keys "a/x" and "a/b/c" arrive as the object "a/x" and the folder "a/b/".
        req.query = {{"delimiter", "/"}, {"prefix", prefix}};
        if (v2) {
            req.query.push_back({"list-type", "2"});
            if (!token.empty())
                req.query.push_back({"continuation-token", token});
        } else if (!token.empty()) {
            req.query.push_back({"marker", token});
        }
        Response resp;
        try {
            resp = client.perform(req);
        } catch (const S3Failure& e) {
            // Servers that predate the second listing version refuse it outright.
            if (v2 && token.empty() && (e.status == 400 || e.status == 501) &&
                e.code != "NoSuchBucket") {
                // Starting over is possible only because the token is still empty: no page has
                // been delivered yet, so no entry is reported twice.
                v2 = false;
                continue;
            }
            throw;
        }
        pugi::xml_document doc;
        const auto root = parseXml(doc, resp.body, "ListBucketResult");
        // The greatest name on this page, over objects and folders together. Version 1 servers may
        // leave out NextMarker, and this name is then where the next page goes on.
        std::string last;
        for (auto c : root.children("Contents")) {
            const std::string key = c.child_value("Key");
            last = std::max(last, key);
            // A date that cannot be read becomes 0, the start of 1970, rather than ending the
            // listing. A missing Size likewise counts as 0, because child_value gives an empty
            // string for an absent element.
            const auto when = parseIsoTime(c.child_value("LastModified")).value_or(0);
            onObject(key, when, std::strtoull(c.child_value("Size"), nullptr, 10),
                     std::string(c.child_value("StorageClass")));
        }
        for (auto c : root.children("CommonPrefixes")) {
            const std::string p = c.child_value("Prefix");
            last = std::max(last, p);
            onFolder(p);
        }
        // Anything but "true", a missing element included, marks the last page.
        if (std::string(root.child_value("IsTruncated")) != "true")
            return;
        std::string next = v2 ? root.child_value("NextContinuationToken") : "";
        if (next.empty()) {
            // The server ignored the version-2 request, or answers version 1: go on by marker.
            v2 = false;
            next = root.child_value("NextMarker");
            if (next.empty())
                next = last;
        }
        // Without this check a server that keeps answering "truncated" with the same position
        // would hold the loop forever. An empty position would be just as bad, as it asks for the
        // first page again.
        if (next.empty() || next == token)
            throw S3Failure(0, "", "The server's listing does not advance.");
        token = next;
    }
}

// A request without a bucket lists the buckets. One whose creation date cannot be read is shown
// with the current time, and the added slash prints buckets in the same form as folders.
int listBuckets(S3Client& client) {
    Request req;
    const Response resp = client.perform(req);
    pugi::xml_document doc;
    const auto root = parseXml(doc, resp.body, "ListAllMyBucketsResult");
    for (auto b : root.child("Buckets").children("Bucket")) {
        const auto when = parseIsoTime(b.child_value("CreationDate")).value_or(std::time(nullptr));
        say(lsFolderLine(when, std::string(b.child_value("Name")) + "/"));
    }
    return 0;
}

// The path decides what is listed: no bucket gives the list of buckets, an empty key or one ending
// in a slash gives that level, and another key is tried as an object first and then as a folder.
int list(Config& cfg, const std::vector<std::string>& args) {
    if (args.size() != 1)
        throw CommandError{"Usage: mc ls ALIAS[/BUCKET[/PREFIX]]"};
    const RemotePath path = requireRemote(cfg, args[0]);
    auto client = clientFor(cfg, path.alias);
    try {
        if (path.bucket.empty())
            return listBuckets(*client);
        // Folder entries come without a date, so their lines show the current time, taken once to
        // be the same on all of them.
        const std::time_t now = std::time(nullptr);
        // Prints one level and tells whether it printed anything. With only set, it prints just
        // the object of exactly that name and no folders.
        auto printLevel = [&](const std::string& prefix, const std::string* only) {
            bool any = false;
            listLevel(
                *client, path.bucket, prefix,
                [&](const std::string& key, std::time_t when, std::uint64_t size,
                    const std::string& cls) {
                    // A prefix also matches longer names: asking for "docs/a" returns "docs/ab" as
                    // well, and this comparison drops it.
                    if (only && key != *only)
                        return;
                    any = true;
                    // Chooses where the printed name begins. For the single object "docs/a.txt"
                    // the last slash is at 4, so base is 5 and "a.txt" is printed; a name without
                    // a slash is printed whole. In a level listing the prefix is cut off instead.
                    const auto cut = key.rfind('/', key.size() - 1);
                    const std::size_t base =
                        only ? (cut == std::string::npos ? 0 : cut + 1) : prefix.size();
                    say(lsObjectLine(when, size, cls, key.substr(base)));
                },
                [&](const std::string& folder) {
                    // When "docs" is looked up as an object, the folder "docs/" matches the prefix
                    // too. Skipping it leaves the result false, so that the caller goes on to list
                    // what is in the folder.
                    if (only)
                        return;
                    any = true;
                    say(lsFolderLine(now, folder.substr(prefix.size())));
                });
            return any;
        };
        // For a bucket or a name with a trailing slash, an empty level is no error: nothing is
        // printed and the status is 0.
        if (path.key.empty() || path.key.back() == '/') {
            printLevel(path.key, nullptr);
            return 0;
        }
        // A name without a trailing slash is the object itself, or else the folder of that name.
        if (printLevel(path.key, &path.key))
            return 0;
        // With the slash added, "docs" no longer matches "docs2/". Only if this finds nothing
        // either is the name reported as missing.
        if (!printLevel(path.key + "/", nullptr))
            throw S3Failure(404, "NoSuchKey", "Object does not exist.");
        return 0;
    } catch (const S3Failure& e) {
        throw CommandError{"Unable to list `" + path.text() + "`. " + e.what()};
    }
}

// ---- cp / mv --------------------------------------------------------------------------------

class FileDescriptor {
public:
    // Takes ownership of fd and closes it at the end of the scope, also when an exception leaves
    // it. A negative number, as a failed open returns, means that there is nothing to close.
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copying is forbidden because two owners would close the same number twice, and the second
    // close could hit a file opened in between.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it from then on. download uses this to
    // see the result of close, which the destructor drops.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Must be called before any other library call can change errno.
std::string errnoText() {
    return std::strerror(errno);
}

// Compares only when the ETag looks like an MD5; a missing header or any other form passes without
// a check. md5Hex has to be in lower case, as only the server's side is converted. The text in
// what begins the error sentence.
void checkEtag(const std::string& etag, const std::string& md5Hex, const char* what) {
    const std::string tag = lowerHex(stripQuotes(etag));
    if (isMd5Etag(tag) && tag != md5Hex)
        throw S3Failure(0, "", std::string(what) + " was corrupted in transit (MD5 mismatch).");
}

// Sends the file as one PUT. The digest is handed over by pointer and filled while the body is
// sent, so md5 has to outlive the call and its value is read only afterwards.
void uploadWhole(S3Client& client, const std::string& bucket, const std::string& key, int fd,
                 std::uint64_t size) {
    Digest md5(Digest::Kind::Md5);
    Request req;
    req.method = "PUT";
    req.bucket = bucket;
    req.key = key;
    req.fd = fd;
    req.length = size;
    req.sentMd5 = &md5;
    const Response resp = client.perform(req);
    checkEtag(resp.header("etag"), md5.hex(), "The upload");
}

// Three steps: the first request obtains an upload id, worker threads send the parts under that
// id, and a last request lists the parts to join them into the object. If the second or third step
// fails, the upload is aborted before the failure is passed on.
void uploadParts(S3Client& client, const std::string& bucket, const std::string& key, int fd,
                 std::uint64_t size) {
    Request init;
    init.method = "POST";
    init.bucket = bucket;
    init.key = key;
    init.query = {{"uploads", ""}};
    pugi::xml_document initDoc;
    const std::string uploadId =
        parseXml(initDoc, client.perform(init).body, "InitiateMultipartUploadResult")
            .child_value("UploadId");
    if (uploadId.empty())
        throw S3Failure(0, "", "The server started a multipart upload without an id.");

    // Parts are read from the file by offset, so memory stays flat whatever the size.
    const std::uint64_t part = std::max(partSize, (size + 9999) / 10000);
    // Both divisions round up. With 100 bytes and parts of 40, count is (100 + 39) / 40 = 3. The
    // part size above grows with the file because S3 accepts at most 10,000 parts: for
    // 1,000,000,001 bytes it is at least 100,001, which keeps count within that limit.
    const std::size_t count = static_cast<std::size_t>((size + part - 1) / part);
    // One slot per part, created before the threads start. A worker writes only the slot of the
    // part it took, so no lock is needed, and the slots are read after all threads have joined.
    std::vector<std::string> etags(count);
    // Hands out part indexes: the atomic increment gives every index to one worker only, and
    // faster workers simply take more of them.
    std::atomic<std::size_t> nextPart{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::optional<S3Failure> firstError;

    // Each thread keeps one connection and one digest for all its parts. S3Failure is caught
    // inside, because an exception that leaves a thread's function ends the whole program.
    auto worker = [&] {
        try {
            Connection conn;
            Digest md5(Digest::Kind::Md5);
            for (;;) {
                const std::size_t i = nextPart++;
                // After a failure elsewhere no new part is begun, but a part already being sent
                // runs to its end.
                if (i >= count || failed)
                    return;
                Request req;
                req.method = "PUT";
                req.bucket = bucket;
                req.key = key;
                // S3 counts parts from 1, while i starts at 0.
                req.query = {{"partNumber", std::to_string(i + 1)}, {"uploadId", uploadId}};
                req.fd = fd;
                req.offset = i * part;
                // The last part takes what remains: with 100 bytes in parts of 40, index 2 starts
                // at 80 and has length 20. Offsets are explicit because all threads read through
                // the same descriptor.
                req.length = std::min(part, size - req.offset);
                req.sentMd5 = &md5;
                const Response resp = client.perform(req, conn);
                checkEtag(resp.header("etag"), md5.hex(), "A part of the upload");
                // Kept exactly as received, quotes included, since the final request has to return
                // it. This is also why an empty ETag counts as a failure.
                etags[i] = resp.header("etag");
                if (etags[i].empty())
                    throw S3Failure(0, "", "The server accepted a part without an ETag.");
            }
        } catch (const S3Failure& e) {
            std::lock_guard lock(errorMutex);
            // Only the first failure is kept for the report; those of other workers after it are
            // dropped.
            if (!firstError)
                firstError = e;
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    // Never starts more threads than there are parts.
    for (int t = 0; t < std::min<int>(partsInFlight, static_cast<int>(count)); ++t)
        threads.emplace_back(worker);
    // Once all are joined, etags and firstError can be read without the lock.
    for (auto& t : threads)
        t.join();

    // Tells the server to discard the parts stored so far; until an upload is completed or
    // aborted, S3 keeps them. Its own failure is swallowed so that it cannot replace the one that
    // led here.
    auto abort = [&] {
        Request req;
        req.method = "DELETE";
        req.bucket = bucket;
        req.key = key;
        req.query = {{"uploadId", uploadId}};
        try {
            client.perform(req);
        } catch (const S3Failure&) {
            // The original failure is the one worth reporting.
        }
    };
    if (firstError) {
        abort();
        throw *firstError;
    }

    // S3 requires the parts in ascending order. Building the list by index gives that order,
    // whichever part finished first.
    std::string xml = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < count; ++i)
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] +
               "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    Request done;
    done.method = "POST";
    done.bucket = bucket;
    done.key = key;
    done.query = {{"uploadId", uploadId}};
    done.body = xml;
    try {
        const Response resp = client.perform(done);
        // The server may report a failure inside a 200 answer.
        std::string code, message;
        // Thrown inside the try block, so this failure takes the same way through abort as one
        // that perform reports.
        if (parseError(resp.body, code, message))
            throw S3Failure(200, code, message.empty() ? code : message);
        pugi::xml_document doc;
        parseXml(doc, resp.body, "CompleteMultipartUploadResult");
    } catch (const S3Failure&) {
        // An answer that cannot be read also ends up here and counts as a failure, as nothing then
        // shows that the object was put together.
        abort();
        throw;
    }
}

// The size from which uploads go in parts; nullopt when the environment gives a bad one.
std::optional<std::uint64_t> thresholdForParts() {
    // Unset and empty both select the built-in size; only a value that is present but unusable
    // gives nullopt, which upload reports.
    const char* env = std::getenv("OMBRIX_MC_MULTIPART_THRESHOLD");
    if (!env || !*env)
        return multipartThreshold;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older value would be
    // mistaken for a failure.
    errno = 0;
    const unsigned long long n = std::strtoull(env, &end, 10);
    // Trailing text such as the "MB" of "5MB" leaves end before the terminating zero. The sign is
    // tested separately because strtoull accepts "-1" and turns it into a huge number.
    if (*end != '\0' || errno != 0 || n < minPartSize || env[0] == '-' || env[0] == '+')
        return std::nullopt;
    return n;
}

// Returns the remote path actually written, with the completed key, for the line that copy prints;
// bytes receives the file's size.
std::string upload(Config& cfg, const std::string& source, const RemotePath& target,
                   std::uint64_t& bytes) {
    if (target.bucket.empty())
        throw CommandError{"Failed to copy `" + source + "`. The target `" + target.text() +
                           "` names no bucket."};
    const auto threshold = thresholdForParts();
    if (!threshold)
        throw CommandError{
            "Failed to copy `" + source +
            "`. OMBRIX_MC_MULTIPART_THRESHOLD must be a number of bytes of at least " +
            std::to_string(minPartSize) + "."};
    // The file is opened before it is examined, and fstat looks at the open descriptor. The type
    // and size checked are therefore those of the file that is sent, even if the path is replaced
    // meanwhile.
    FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw CommandError{"Failed to copy `" + source + "`. " + errnoText() + "."};
    if (S_ISDIR(st.st_mode))
        throw CommandError{"Failed to copy `" + source + "`. It is a folder, not a file."};
    if (!S_ISREG(st.st_mode))
        throw CommandError{"Failed to copy `" + source + "`. It is not a regular file."};

    RemotePath dest = target;
    // Without a full key the file's own name is used: "/tmp/x.pdf" sent to "nas/docs" gets the key
    // "x.pdf", and sent to "nas/docs/in/" it gets "in/x.pdf".
    if (dest.key.empty() || dest.key.back() == '/')
        dest.key += fs::path(source).filename().string();
    // The size is taken once, and request lengths and part boundaries are derived from it.
    bytes = static_cast<std::uint64_t>(st.st_size);
    auto client = clientFor(cfg, dest.alias);
    try {
        if (bytes >= *threshold)
            uploadParts(*client, dest.bucket, dest.key, fd.get(), bytes);
        else
            uploadWhole(*client, dest.bucket, dest.key, fd.get(), bytes);
    } catch (const S3Failure& e) {
        throw CommandError{"Failed to copy `" + source + "`. " + e.what()};
    }
    return dest.text();
}

// Checks the target, writes to a temporary file, verifies it and then renames it. Until the rename
// an existing target keeps its old content, and after a failure the temporary file is removed. The
// local path written is returned.
std::string download(Config& cfg, const RemotePath& source, const std::string& target,
                     std::uint64_t& bytes) {
    const std::string src = source.text();
    // Builds the exception without throwing it, so that "throw" stays visible where it is used.
    auto fail = [&](const std::string& why) {
        return CommandError{"Failed to copy `" + src + "`. " + why};
    };
    if (source.bucket.empty() || source.key.empty() || source.key.back() == '/')
        throw fail("It names no object.");

    fs::path dest(target);
    std::error_code ec;
    // target must not be empty because of back(); copy has checked that. A folder as target
    // receives the last part of the key, so "docs/x.pdf" fetched to "/tmp" becomes "/tmp/x.pdf".
    if (target.back() == '/' || fs::is_directory(dest, ec))
        dest /= fs::path(source.key).filename();
    // A bare name such as "x.pdf" has no parent path, so the current folder stands in for it.
    fs::path folder = dest.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec))
        throw fail("The target folder `" + folder.string() + "` does not exist.");
    // Found out now and not after the whole transfer, when rename would refuse to put a file in
    // the place of a folder.
    if (fs::is_directory(dest, ec))
        throw fail("The target `" + dest.string() + "` is a folder.");

    // The object goes to a temporary file beside the target, renamed over it only when whole.
    std::string tmpl = (folder / ("." + dest.filename().string() + ".mc-partial-XXXXXX")).string();
    // mkstemp writes the chosen name into tmpl in place of the X characters and creates the file
    // for its owner only. The file sits in the target's folder because rename cannot cross file
    // systems.
    FileDescriptor fd(::mkstemp(tmpl.data()));
    if (fd.get() < 0)
        throw fail("Unable to write in `" + folder.string() + "`: " + errnoText() + ".");
    const std::string tmp = tmpl;
    try {
        FileWriter file(fd.get());
        auto writeError = [&] {
            return "Unable to write `" + dest.string() + "`: " + file.error() + ".";
        };
        Request req;
        req.bucket = source.bucket;
        req.key = source.key;
        // A false result reports a failed write; the reason is left in sinkError, since the return
        // value cannot carry it.
        req.sink = [&](const char* data, std::size_t len) {
            if (file.write(data, len))
                return true;
            req.sinkError = writeError();
            return false;
        };
        // This callback returns nothing, so sinkError is its one way to report a failure.
        req.sinkReset = [&] {
            if (!file.restart())
                req.sinkError = writeError();
        };
        auto client = clientFor(cfg, source.alias);
        const Response resp = client->perform(req);
        // Comes before the byte count and the digest are read, so that both describe the finished
        // file.
        if (!file.finish())
            throw S3Failure(0, "", writeError());
        const std::uint64_t written = file.written();
        const std::string length = resp.header("content-length");
        // An answer without Content-Length, as with chunked transfer, skips this comparison.
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) != written)
            throw S3Failure(0, "",
                            "The download ended early: " + std::to_string(written) + " of " +
                                length + " bytes arrived.");
        checkEtag(resp.header("etag"), file.md5Hex(), "The download");

        // The mask can be read only by setting it, so it is set to 0 and put back at once. mkstemp
        // gave the file mode 0600; with a mask of 022 it becomes 0666 & ~022 = 0644, as for an
        // ordinarily created file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.get(), 0666 & ~mask);
        // Forces the data to disk before the rename. Otherwise a crash soon after could leave the
        // new name on a file with missing content.
        if (::fsync(fd.get()) != 0)
            throw S3Failure(0, "", "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
        // release comes first so that the destructor does not close the number again. The result
        // is checked because some file systems report a failed write only at close.
        if (::close(fd.release()) != 0)
            throw S3Failure(0, "", "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
        // Replaces an existing target in one step: other programs see either the old file or the
        // complete new one.
        if (::rename(tmp.c_str(), dest.c_str()) != 0)
            throw S3Failure(0, "",
                            "Unable to replace `" + dest.string() + "`: " + errnoText() + ".");
        bytes = written;
    } catch (const S3Failure& e) {
        ::unlink(tmp.c_str());
        throw fail(e.what());
    } catch (...) {
        ::unlink(tmp.c_str());
        // Other exceptions, such as the CommandError that clientFor throws for a bad URL, keep
        // their own text; only the temporary file is cleaned up first.
        throw;
    }
    return dest.string();
}

// Lets S3Failure pass to copy, which reports it as a failed removal and not as a failed transfer.
void removeRemote(Config& cfg, const RemotePath& path) {
    Request req;
    req.method = "DELETE";
    req.bucket = path.bucket;
    req.key = path.key;
    clientFor(cfg, path.alias)->perform(req);
}

// Exactly one side must be remote; which one it is decides between upload and download. With move
// set, the source is removed after the transfer.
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
        // Guesses which argument was meant as remote: the target if it has a first component, else
        // the source. From "x.txt" to "nas/docs" the message names "nas", and so it does from
        // "nas/docs/x" to "/tmp/x". With two absolute paths there is no name to give, and the
        // first text is used.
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
    // The checks above leave exactly one of the two optionals filled, so the dereference is valid
    // in either branch.
    const std::string target =
        remoteDst ? upload(cfg, src, *remoteDst, bytes) : download(cfg, *remoteSrc, dst, bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed removal is kept as text and not thrown, because the copy itself succeeded. The two
    // result lines are still printed, followed by the error and status 1.
    std::string removeError;
    if (move) {
        // Reached only when the transfer returned normally; upload and download throw on failure,
        // so a source is not removed without a finished copy.
        try {
            if (remoteSrc)
                removeRemote(cfg, *remoteSrc);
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

// ---- ilm ------------------------------------------------------------------------------------

std::string lifecycleXml(const std::string& existing, long days) {
    // Edits the bucket's present configuration instead of writing a new one: a lifecycle PUT
    // replaces the whole document, and rules set by others would be lost otherwise.
    pugi::xml_document doc;
    pugi::xml_node root;
    if (!existing.empty() && doc.load_buffer(existing.data(), existing.size()))
        root = doc.child("LifecycleConfiguration");
    // Nothing was stored, or it could not be read as a lifecycle document. reset drops whatever
    // was loaded, so that the new root is the only one.
    if (!root) {
        doc.reset();
        root = doc.append_child("LifecycleConfiguration");
        root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
    }
    for (auto rule = root.child("Rule"); rule;) {
        // Fetched before the removal, because remove_child destroys the node and its link to the
        // next.
        const auto next = rule.next_sibling("Rule");
        if (std::string_view(rule.child_value("ID")) == ruleId)
            root.remove_child(rule);
        rule = next;
    }
    auto rule = root.append_child("Rule");
    rule.append_child("ID").text() = std::string(ruleId).c_str();
    rule.append_child("Status").text() = "Enabled";
    // An empty prefix matches every key, so the rule covers the whole bucket.
    rule.append_child("Filter").append_child("Prefix");
    rule.append_child("Expiration").append_child("Days").text() = days;
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    return out.str();
}

// nullopt means that the bucket has no configuration. Other failures are passed on: if ilmAdd took
// them for "no rules", it would overwrite rules it could not read.
std::optional<std::string> getLifecycle(S3Client& client, const std::string& bucket) {
    Request req;
    req.bucket = bucket;
    req.query = {{"lifecycle", ""}};
    try {
        return client.perform(req).body;
    } catch (const S3Failure& e) {
        if (e.code == "NoSuchLifecycleConfiguration")
            return std::nullopt;
        throw;
    }
}

// "nas/docs/" is accepted, since nothing follows its last slash; "nas/docs/x" is refused, as these
// rules are set for a whole bucket.
RemotePath bucketArgument(Config& cfg, const std::string& arg) {
    RemotePath p = requireRemote(cfg, arg);
    if (p.bucket.empty() || !p.key.empty())
        throw CommandError{"`" + arg + "` must name a bucket: ALIAS/BUCKET."};
    return p;
}

int ilmAdd(Config& cfg, const std::vector<std::string>& args) {
    std::optional<long> days;
    std::string target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--expiry-days" && i + 1 < args.size()) {
            char* end = nullptr;
            // The increment consumes the value, so the loop does not see it again as a target;
            // args[i] below is the value itself.
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            // "30" passes, while "30d" stops at the "d" and "0" or "-5" fails the range test.
            if (*end != '\0' || n <= 0 || args[i].empty())
                throw CommandError{"Invalid expiry days `" + args[i] +
                                   "`: give a positive whole number."};
            days = n;
        } else if (target.empty() && args[i].rfind("--", 0) != 0) {
            target = args[i];
        } else {
            // A second target, an unknown option and --expiry-days without a value all end here.
            throw CommandError{"Usage: mc ilm rule add --expiry-days N ALIAS/BUCKET"};
        }
    }
    if (!days || target.empty())
        throw CommandError{"Usage: mc ilm rule add --expiry-days N ALIAS/BUCKET"};
    const RemotePath path = bucketArgument(cfg, target);
    auto client = clientFor(cfg, path.alias);
    try {
        Request req;
        req.method = "PUT";
        req.bucket = path.bucket;
        req.query = {{"lifecycle", ""}};
        // The existing rules are read first and sent back with the new one; an empty string stands
        // for a bucket without a configuration.
        req.body = lifecycleXml(getLifecycle(*client, path.bucket).value_or(""), *days);
        client->perform(req);
    } catch (const S3Failure& e) {
        throw CommandError{"Unable to add the lifecycle rule to `" + path.text() + "`. " +
                           e.what()};
    }
    say("Lifecycle configuration rule added with ID `" + std::string(ruleId) + "` to " +
        path.text() + ".");
    return 0;
}

// --expiry is accepted but changes nothing, as only rules with an expiry are listed in either
// case.
int ilmList(Config& cfg, const std::vector<std::string>& args) {
    std::string target;
    for (const auto& a : args) {
        if (a == "--expiry")
            continue;
        if (!target.empty() || a.rfind("--", 0) == 0)
            throw CommandError{"Usage: mc ilm rule list --expiry ALIAS/BUCKET"};
        target = a;
    }
    if (target.empty())
        throw CommandError{"Usage: mc ilm rule list --expiry ALIAS/BUCKET"};
    const RemotePath path = bucketArgument(cfg, target);
    auto client = clientFor(cfg, path.alias);
    std::vector<ExpiryRule> rules;
    try {
        const auto xml = getLifecycle(*client, path.bucket);
        if (xml) {
            pugi::xml_document doc;
            const auto root = parseXml(doc, *xml, "LifecycleConfiguration");
            for (auto r : root.children("Rule")) {
                const auto exp = r.child("Expiration");
                std::string expiry = exp.child_value("Days");
                // A rule may expire on a fixed date instead of after some days. Its first ten
                // characters are the day: "2030-01-01T00:00:00Z" becomes "2030-01-01".
                if (expiry.empty())
                    expiry = std::string(exp.child_value("Date")).substr(0, 10);
                // Skips rules without days or date, such as those that only move objects to
                // another storage class.
                if (expiry.empty())
                    continue;
                std::string prefix = r.child("Filter").child_value("Prefix");
                // The prefix can stand in three places: directly in Filter, inside And when the
                // filter combines conditions, or in the rule itself in the older form.
                if (prefix.empty())
                    prefix = r.child("Filter").child("And").child_value("Prefix");
                if (prefix.empty())
                    prefix = r.child_value("Prefix");
                rules.push_back({r.child_value("ID"), r.child_value("Status"), prefix, expiry});
            }
        }
    } catch (const S3Failure& e) {
        throw CommandError{"Unable to get the lifecycle rules of `" + path.text() + "`. " +
                           e.what()};
    }
    // A bucket without a configuration and one whose rules hold no expiry give the same message,
    // and neither is an error.
    if (rules.empty()) {
        say("No lifecycle expiry rules are set on `" + path.text() + "`.");
        return 0;
    }
    for (const auto& line : expiryTable(rules))
        say(line);
    return 0;
}

// Needs at least one word in args. The number of command words differs, one for ls and up to three
// for ilm, and the handlers receive only what comes after them.
int dispatch(Config& cfg, const std::vector<std::string>& args, std::FILE* in) {
    auto rest = [&](std::size_t from) {
        return std::vector<std::string>(args.begin() + static_cast<long>(from), args.end());
    };
    const std::string& cmd = args[0];
    if (cmd == "alias" && args.size() > 1 && args[1] == "set")
        return aliasSet(cfg, rest(2), in);
    if (cmd == "alias" && args.size() > 1 && (args[1] == "rm" || args[1] == "remove"))
        return aliasRemove(cfg, rest(2));
    if (cmd == "ls")
        return list(cfg, rest(1));
    if (cmd == "cp")
        return copy(cfg, rest(1), false);
    if (cmd == "mv")
        return copy(cfg, rest(1), true);
    if (cmd == "ilm" && args.size() > 2 && args[1] == "rule" && args[2] == "add")
        return ilmAdd(cfg, rest(3));
    if (cmd == "ilm" && args.size() > 2 && args[1] == "rule" &&
        (args[2] == "list" || args[2] == "ls"))
        return ilmList(cfg, rest(3));
    throw CommandError{"Unknown command `" + cmd + "`. See `mc --help`."};
}

} // namespace

// Only options in front of the command word are taken here; the first other word ends the loop.
// Help and version return before the configuration is opened.
int run(const std::vector<std::string>& args, std::FILE* in) {
    std::filesystem::path configDir;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--version") {
            say(std::string(version));
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(helpText.data(), stdout);
            return 0;
        }
        if ((a == "--config-dir" || a == "-C") && i + 1 < args.size()) {
            configDir = args[++i];
        } else if (a.rfind("--config-dir=", 0) == 0) {
            // Skips the 13 characters of "--config-dir=".
            configDir = a.substr(13);
        } else {
            break;
        }
    }
    // Prints the same text as --help, but with status 1, so that a script notices the missing
    // command.
    if (i >= args.size()) {
        std::fputs(helpText.data(), stdout);
        return 1;
    }
    try {
        // An empty path, from no option or an empty value, selects the default folder.
        Config cfg(configDir.empty() ? Config::defaultDir() : configDir);
        // Loaded before any command is chosen, so an exception from here ends every command, alias
        // included.
        cfg.load();
        return dispatch(
            cfg, std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()), in);
    } catch (const CommandError& e) {
        return reportError(e.text);
    } catch (const S3Failure& e) {
        return reportError(e.what());
    } catch (const std::exception& e) {
        return reportError(e.what());
    }
}

} // namespace ombrix::mc
