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
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace ombrix::mc {

namespace fs = std::filesystem;

namespace {

// The file an upload reads: its descriptor and its state when the upload began, which every
// request checks it against once it has read its bytes.
struct SourceFile {
    int fd;
    const struct stat& state;
    std::uint64_t size() const { return static_cast<std::uint64_t>(state.st_size); }
};

S3Failure fileChanged() {
    return S3Failure(0, "FileChanged", "The file changed while it was sent.");
}

void uploadWhole(S3Client& client, const std::string& bucket, const std::string& key,
                 const SourceFile& file, RateLimit& limit) {
    Digest md5(Digest::Kind::Md5);
    Request req;
    req.method = "PUT";
    req.bucket = bucket;
    req.key = key;
    req.fd = file.fd;
    req.length = file.size();
    req.unchangedFile = &file.state;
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

// True when the upload is gone from the server.
bool abortUpload(S3Client& client, const std::string& bucket, const std::string& key,
                 const std::string& uploadId, bool patient = false) {
    Request req;
    req.method = "DELETE";
    req.bucket = bucket;
    req.key = key;
    req.query = {{"uploadId", uploadId}};
    req.afterStop = true;
    const auto giveUp = std::chrono::steady_clock::now() + abortPatience;
    for (;;) {
        try {
            client.perform(req);
            return true;
        } catch (const S3Failure& e) {
            if (e.code == "NoSuchUpload")
                return true;
            // The failure that led here is the one worth reporting.
            if (!patient || e.status != 0 || stopRequested() ||
                std::chrono::steady_clock::now() >= giveUp)
                return false;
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

// Uploads in parts that this client began and has not finished: one record each in the
// configuration folder's uploads/ (the endpoint, bucket, key and upload id, each ended by a NUL),
// locked for as long as its client runs. A record that nobody holds locked is of a client that
// ended without finishing (killed, or a server gone for good): its upload is aborted when the same
// key is sent again. Other clients' uploads of the key, and this client's of other keys, stay.
class UploadRecords {
public:
    UploadRecords(std::filesystem::path dir, std::string endpoint, std::string bucket,
                  std::string key)
        : m_dir(std::move(dir)), m_endpoint(std::move(endpoint)), m_bucket(std::move(bucket)),
          m_key(std::move(key)) {}
    UploadRecords(const UploadRecords&) = delete;
    UploadRecords& operator=(const UploadRecords&) = delete;

    // Aborts the uploads of earlier runs, of this key, that no client holds.
    void abortLeftovers(S3Client& client) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
            FileDescriptor fd(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            std::string text(4096, '\0');
            const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            std::vector<std::string> fields;
            for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos;
                 at = end + 1)
                fields.push_back(text.substr(at, end - at));
            if (fields.size() == 4 && fields[0] == m_endpoint && fields[1] == m_bucket &&
                fields[2] == m_key && abortUpload(client, m_bucket, m_key, fields[3]))
                fs::remove(entry.path(), ec);
        }
    }

    // The upload has begun: its record is written and held. Without a folder to write it in, the
    // upload goes on unrecorded.
    void begun(const std::string& uploadId) {
        std::error_code ec;
        fs::create_directories(m_dir, ec);
        std::string name = (m_dir / "upload-XXXXXX").string();
        FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
        if (fd.get() < 0)
            return;
        const std::string text = m_endpoint + '\0' + m_bucket + '\0' + m_key + '\0' + uploadId + '\0';
        if (::flock(fd.get(), LOCK_EX) != 0 ||
            ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::unlink(name.c_str());
            return;
        }
        m_path = name;
        m_fd = std::move(fd);
    }

    // The upload is completed or aborted: its record goes.
    void ended() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path.clear();
    }

private:
    fs::path m_dir;
    std::string m_endpoint;
    std::string m_bucket;
    std::string m_key;
    std::string m_path;
    FileDescriptor m_fd;
};

// Parts of the set size. A file that would not keep every stream busy is cut into one part per
// stream instead (never below the smallest part S3 takes), and a file too large for S3's 10,000
// parts gets larger ones.
std::uint64_t partSizeFor(std::uint64_t size, const UploadSettings& s) {
    const auto streams = static_cast<std::uint64_t>(s.inFlight);
    const std::uint64_t spread =
        std::clamp((size + streams - 1) / streams, kMinPartSize, s.partSize);
    return std::max(spread, (size + kMaxParts - 1) / kMaxParts);
}

void uploadParts(S3Client& client, const std::string& bucket, const std::string& key,
                 const SourceFile& file, const UploadSettings& settings, RateLimit& limit,
                 UploadRecords& records) {
    const std::uint64_t size = file.size();
    // Over plain HTTP the whole object's MD5 goes with it, as its ETag is not one: a download
    // checks it. It is taken before the start, which must carry it (the parts then prove that
    // they sent the same bytes), at the cost of one more pass over the file; over TLS the
    // transport already protects every byte on its way, and that pass would only slow the
    // upload (bench/RESULTS.md).
    const std::string wholeMd5 =
        client.endpoint().tls ? std::string() : fileDigest(Digest::Kind::Md5, file.fd, 0, size);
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
    if (!wholeMd5.empty())
        init.headers = {{std::string(kWholeMd5Header), wholeMd5}};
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
    records.begun(uploadId);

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
                req.fd = file.fd;
                req.offset = i * part;
                req.length = std::min(part, size - req.offset);
                req.unchangedFile = &file.state;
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
    try {
        for (int t = 0; t < std::min<int>(settings.inFlight, static_cast<int>(count)); ++t)
            threads.emplace_back(worker);
    } catch (const std::system_error& e) {
        // Fewer streams than asked for still send every part; none at all ends the upload.
        if (threads.empty()) {
            firstError = S3Failure(0, "", std::string("Unable to start a thread: ") + e.what());
            failed = true;
        }
    }
    for (auto& t : threads)
        t.join();

    // Every part was read whole from the file as it was at the start, or the upload is dropped.
    struct stat now {};
    if (!firstError && (::fstat(file.fd, &now) != 0 || !sameFile(now, file.state)))
        firstError = fileChanged();
    if (firstError) {
        if (abortUpload(client, bucket, key, uploadId, firstError->status == 0))
            records.ended();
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
        // A success is the completion only with its result: an answer of whitespace alone (a
        // server sends some while it completes) that then ends says nothing of the outcome.
        const Response answer = client.perform(done);
        pugi::xml_document doc;
        if (!doc.load_buffer(answer.body.data(), answer.body.size()) ||
            !doc.child("CompleteMultipartUploadResult"))
            throw S3Failure(0, "", "The server's answer to the upload's completion has no result.");
    } catch (const S3Failure& e) {
        // A completion sent again finds the upload gone when an earlier one was carried out, and
        // one whose answers were all lost may have been: the stored object tells.
        if ((e.code == "NoSuchUpload" || e.status == 0) &&
            storedAsSent(client, bucket, key, size, partMd5s)) {
            records.ended();
            return;
        }
        if (abortUpload(client, bucket, key, uploadId, e.status == 0))
            records.ended();
        throw;
    }
    records.ended();
}

} // namespace

std::string upload(Config& cfg, S3Client& client, const std::string& source,
                   const RemotePath& target, std::uint64_t& bytes, struct stat& sent,
                   RateLimit* runLimit) {
    auto fail = [&](const std::string& why) {
        return CommandError{"Failed to copy `" + source + "`. " + why};
    };
    if (target.bucket.empty())
        throw fail("The target `" + target.text() + "` names no bucket.");
    const UploadSettings settings = uploadSettings(source);
    RateLimit ownLimit(runLimit ? 0 : settings.limit);
    RateLimit& limit = runLimit ? *runLimit : ownLimit;
    RemotePath dest = target;
    if (dest.key.empty() || dest.key.back() == '/')
        dest.key += fs::path(source).filename().string();
    if (!runLimit)
        client.setPace(transferPace(client.pace(), settings.limit, settings.inFlight));
    UploadRecords records(cfg.dir() / "uploads", client.endpoint().base, dest.bucket, dest.key);

    // A file that changes while it is sent is sent once more from the start; twice is enough to
    // say that it is being written to.
    for (int attempt = 1;; ++attempt) {
        // Not blocking: a FIFO in place of the file must not hold the client at its opening.
        FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
            throw fail(errnoText() + ".");
        if (S_ISDIR(st.st_mode))
            throw fail("It is a folder, not a file.");
        if (!S_ISREG(st.st_mode))
            throw fail("It is not a regular file.");
        bytes = static_cast<std::uint64_t>(st.st_size);
        const SourceFile file{fd.get(), st};
        try {
            records.abortLeftovers(client);
            Progress::instance().begin(bytes);
            if (bytes >= settings.threshold)
                uploadParts(client, dest.bucket, dest.key, file, settings, limit, records);
            else
                uploadWhole(client, dest.bucket, dest.key, file, limit);
            // What was sent is the file that the name still gives.
            struct stat now {};
            if (::stat(source.c_str(), &now) != 0 || !sameFile(now, st))
                throw fileChanged();
            Progress::instance().end();
        } catch (const S3Failure& e) {
            if (e.code == "FileChanged" && attempt == 1)
                continue;
            if (e.code == "FileChanged")
                throw fail("The file changed while it was sent, and again when it was sent once "
                           "more: it is still being written to. Send it once it is written.");
            throw fail(e.what());
        }
        sent = st;
        return dest.text();
    }
}

} // namespace ombrix::mc
