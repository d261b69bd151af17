// Uploads: one PUT, or a multipart upload with several parts in flight.
#include "commands.hpp"
#include "crypto.hpp"
#include "s3.hpp"
#include "transfer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
    const std::size_t count = static_cast<std::size_t>((size + part - 1) / part);
    std::vector<std::string> etags(count);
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
                const Response resp = client.perform(req, conn);
                checkEtag(resp.header("etag"), md5.hex(), "A part of the upload");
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
    for (int t = 0; t < std::min<int>(partsInFlight, static_cast<int>(count)); ++t)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();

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
        if (parseError(resp.body, code, message))
            throw S3Failure(200, code, message.empty() ? code : message);
        pugi::xml_document doc;
        parseXml(doc, resp.body, "CompleteMultipartUploadResult");
    } catch (const S3Failure&) {
        abort();
        throw;
    }
}

// The size from which uploads go in parts; nullopt when the environment gives a bad one.
std::optional<std::uint64_t> thresholdForParts() {
    const char* env = std::getenv("OMBRIX_MC_MULTIPART_THRESHOLD");
    if (!env || !*env)
        return multipartThreshold;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(env, &end, 10);
    if (*end != '\0' || errno != 0 || n < minPartSize || env[0] == '-' || env[0] == '+')
        return std::nullopt;
    return n;
}

} // namespace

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
        if (bytes >= *threshold)
            uploadParts(*client, dest.bucket, dest.key, fd.get(), bytes);
        else
            uploadWhole(*client, dest.bucket, dest.key, fd.get(), bytes);
    } catch (const S3Failure& e) {
        throw CommandError{"Failed to copy `" + source + "`. " + e.what()};
    }
    return dest.text();
}

} // namespace ombrix::mc
