// Uploads: one PUT, or a multipart upload with several parts in flight.
#include "crypto.hpp"
#include "format.hpp"
#include "progress.hpp"
#include "ratelimit.hpp"
#include "s3.hpp"
#include "settings.hpp"
#include "transfer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace ombrix::mc {

namespace fs = std::filesystem;

namespace {

void uploadWhole(S3Client& client, const std::string& bucket, const std::string& key, int fd,
                 std::uint64_t size, RateLimit& limit) {
    Digest md5(Digest::Kind::Md5);
    Request req;
    req.method = "PUT";
    req.bucket = bucket;
    req.key = key;
    req.fd = fd;
    req.length = size;
    req.sentMd5 = &md5;
    req.sendLimit = &limit;
    req.countsProgress = true;
    const Response resp = client.perform(req);
    checkEtag(resp, md5.hex(), "The upload");
}

std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The entity tag S3 gives an object made of parts: the MD5 of the parts' MD5s, "-", the count.
std::string multipartEtag(const std::vector<std::string>& partMd5s) {
    Digest d(Digest::Kind::Md5);
    for (const auto& hex : partMd5s) {
        const std::string bytes = hexToBytes(hex);
        d.update(bytes.data(), bytes.size());
    }
    return d.hex() + "-" + std::to_string(partMd5s.size());
}

// An upload left on the server keeps its parts stored (and, at a provider, paid for) until it is
// aborted. When the server cannot be reached, the abort is tried again for a while: a server
// restarting or a link coming back takes a few seconds.
constexpr auto abortPatience = std::chrono::seconds(15);

void abortUpload(S3Client& client, const std::string& bucket, const std::string& key,
                 const std::string& uploadId, bool patient = false) {
    Request req;
    req.method = "DELETE";
    req.bucket = bucket;
    req.key = key;
    req.query = {{"uploadId", uploadId}};
    const auto giveUp = std::chrono::steady_clock::now() + abortPatience;
    for (;;) {
        try {
            client.perform(req);
            return;
        } catch (const S3Failure& e) {
            // The failure that led here is the one worth reporting.
            if (!patient || e.status != 0 || stopRequested() ||
                std::chrono::steady_clock::now() >= giveUp)
                return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Starting an upload is not safe to repeat: when a start was sent again, the server may hold
// uploads of the key whose answers never arrived. Those begun on the server's clock within the
// last `seconds` are aborted, all but `keep`; another client's upload of the same key begun in
// that moment would be aborted too, and fails for that client without losing anything.
void abortStrayUploads(S3Client& client, const std::string& bucket, const std::string& key,
                       const std::string& keep, long seconds) {
    Request req;
    req.bucket = bucket;
    req.query = {{"prefix", key}, {"uploads", ""}};
    try {
        const Response resp = client.perform(req);
        const auto serverNow = parseHttpDate(resp.header("date"));
        pugi::xml_document doc;
        const auto root = parseXml(doc, resp.body, "ListMultipartUploadsResult");
        for (auto upload : root.children("Upload")) {
            const std::string id = upload.child_value("UploadId");
            const auto begun = parseIsoTime(upload.child_value("Initiated"));
            if (upload.child_value("Key") != key || id.empty() || id == keep || !serverNow ||
                !begun || *begun < *serverNow - seconds - 2 || *begun > *serverNow + 2)
                continue;
            abortUpload(client, bucket, key, id);
        }
    } catch (const S3Failure&) {
        // A server that cannot list its uploads keeps them until its own clean-up.
    }
}

// After a completion whose outcome is unknown: the object is ours when it has the size and the
// entity tag that the parts sent make.
bool storedAsSent(S3Client& client, const std::string& bucket, const std::string& key,
                  std::uint64_t size, const std::vector<std::string>& partMd5s) {
    Request head;
    head.method = "HEAD";
    head.bucket = bucket;
    head.key = key;
    try {
        const Response resp = client.perform(head);
        if (std::strtoull(resp.header("content-length").c_str(), nullptr, 10) != size)
            return false;
        const std::string tag = lowerHex(stripQuotes(resp.header("etag")));
        if (tag == multipartEtag(partMd5s))
            return true;
        // Encrypted with a key of the server's or the user's, the tag is not made of MD5s.
        const std::string count = "-" + std::to_string(partMd5s.size());
        return encryptedWithKey(resp) && tag.size() > count.size() &&
               tag.compare(tag.size() - count.size(), count.size(), count) == 0;
    } catch (const S3Failure&) {
        return false;
    }
}

// Parts of the set size. A file that would not keep every stream busy is cut into one part per
// stream instead (never below the smallest part S3 takes), and a file too large for S3's 10,000
// parts gets larger ones.
std::uint64_t partSizeFor(std::uint64_t size, const UploadSettings& s) {
    const auto streams = static_cast<std::uint64_t>(s.inFlight);
    const std::uint64_t spread = std::clamp((size + streams - 1) / streams, minPartSize, s.partSize);
    return std::max(spread, (size + maxParts - 1) / maxParts);
}

void uploadParts(S3Client& client, const std::string& bucket, const std::string& key, int fd,
                 std::uint64_t size, const UploadSettings& settings, RateLimit& limit) {
    const auto started = std::chrono::steady_clock::now();
    const auto secondsSinceStart = [&] {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count()) +
               1;
    };
    Request init;
    init.method = "POST";
    init.bucket = bucket;
    init.key = key;
    init.query = {{"uploads", ""}};
    std::string uploadId;
    try {
        pugi::xml_document initDoc;
        uploadId = parseXml(initDoc, client.perform(init).body, "InitiateMultipartUploadResult")
                       .child_value("UploadId");
        if (uploadId.empty())
            throw S3Failure(0, "", "The server started a multipart upload without an id.");
    } catch (const S3Failure&) {
        if (init.retriedAfterSending > 0)
            abortStrayUploads(client, bucket, key, {}, secondsSinceStart());
        throw;
    }
    if (init.retriedAfterSending > 0)
        abortStrayUploads(client, bucket, key, uploadId, secondsSinceStart());

    // Parts are read from the file by offset, so memory stays flat whatever the size.
    const std::uint64_t part = partSizeFor(size, settings);
    const std::size_t count = static_cast<std::size_t>((size + part - 1) / part);
    std::vector<std::string> etags(count);
    std::vector<std::string> partMd5s(count);
    std::atomic<std::size_t> nextPart{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::optional<S3Failure> firstError;

    auto worker = [&] {
        try {
            Connection conn;
            Digest md5(Digest::Kind::Md5);
            for (;;) {
                const std::size_t i = nextPart++;
                if (i >= count || failed)
                    return;
                Request req;
                req.method = "PUT";
                req.bucket = bucket;
                req.key = key;
                req.query = {{"partNumber", std::to_string(i + 1)}, {"uploadId", uploadId}};
                req.fd = fd;
                req.offset = i * part;
                req.length = std::min(part, size - req.offset);
                req.sentMd5 = &md5;
                req.sendLimit = &limit;
                req.countsProgress = true;
                const Response resp = client.perform(req, conn);
                partMd5s[i] = md5.hex();
                checkEtag(resp, partMd5s[i], "A part of the upload");
                etags[i] = resp.header("etag");
                if (etags[i].empty())
                    throw S3Failure(0, "", "The server accepted a part without an ETag.");
            }
        } catch (const S3Failure& e) {
            std::lock_guard lock(errorMutex);
            if (!firstError)
                firstError = e;
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min<int>(settings.inFlight, static_cast<int>(count)); ++t)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();

    if (firstError) {
        abortUpload(client, bucket, key, uploadId, firstError->status == 0);
        throw *firstError;
    }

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
    // The server may report a failure inside a 200 answer; that one is retried like any other.
    done.errorInSuccess = true;
    try {
        // A success without an error document is the completion, whatever its root is named.
        client.perform(done);
    } catch (const S3Failure& e) {
        // A completion sent again finds the upload gone when an earlier one was carried out, and
        // one whose answers were all lost may have been: the stored object tells.
        if ((e.code == "NoSuchUpload" || e.status == 0) &&
            storedAsSent(client, bucket, key, size, partMd5s))
            return;
        abortUpload(client, bucket, key, uploadId, e.status == 0);
        throw;
    }
}

} // namespace

std::string upload(Config& cfg, const std::string& source, const RemotePath& target,
                   std::uint64_t& bytes) {
    if (target.bucket.empty())
        throw CommandError{"Failed to copy `" + source + "`. The target `" + target.text() +
                           "` names no bucket."};
    const UploadSettings settings = uploadSettings(source);
    RateLimit limit(settings.limit);
    FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw CommandError{"Failed to copy `" + source + "`. " + errnoText() + "."};
    if (S_ISDIR(st.st_mode))
        throw CommandError{"Failed to copy `" + source + "`. It is a folder, not a file."};
    if (!S_ISREG(st.st_mode))
        throw CommandError{"Failed to copy `" + source + "`. It is not a regular file."};

    RemotePath dest = target;
    if (dest.key.empty() || dest.key.back() == '/')
        dest.key += fs::path(source).filename().string();
    bytes = static_cast<std::uint64_t>(st.st_size);
    auto client = clientFor(cfg, dest.alias);
    try {
        Progress::instance().begin(bytes);
        if (bytes >= settings.threshold)
            uploadParts(*client, dest.bucket, dest.key, fd.get(), bytes, settings, limit);
        else
            uploadWhole(*client, dest.bucket, dest.key, fd.get(), bytes, limit);
        Progress::instance().end();
    } catch (const S3Failure& e) {
        throw CommandError{"Failed to copy `" + source + "`. " + e.what()};
    }
    return dest.text();
}

} // namespace ombrix::mc
