// Uploads: one PUT, or a multipart upload with several parts in flight.
#include "crypto.hpp"
#include "downloadrecords.hpp"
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
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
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

// A file's state as an upload in parts recorded it: a later run goes on with that upload only
// for the same file (its absolute path, device, inode, size, modification and status-change
// times), and every part it keeps is checked against the file's bytes besides.
struct SourceIdentity {
    std::string path;
    std::string state;

    static SourceIdentity of(const std::string& source, const struct stat& st) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(source, ec);
        const auto ns = [](const timespec& t) {
            return std::to_string(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
        };
        return {ec ? source : absolute.lexically_normal().string(),
                std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                    std::to_string(st.st_size) + ':' + ns(st.st_mtim) + ':' + ns(st.st_ctim)};
    }
    bool operator==(const SourceIdentity&) const = default;
};

// An upload in parts of an earlier run that this one goes on with.
struct Resumable {
    std::string uploadId;
    std::uint64_t partSize = 0;
};

// Uploads in parts that this client began and has not finished: one record each in the
// configuration folder's uploads/, locked for as long as its client runs, holding (each ended by
// a NUL) a version line, the endpoint, bucket, key and upload id, the part size, when it began
// (seconds since 1970) and the source's identity. A record that nobody holds locked is of a
// client that ended without finishing (killed, the link or the server gone): the next run of the
// same key goes on with it when it is of the same file and younger than the limit, and aborts it
// otherwise; records of other keys older than the limit are aborted by any run to the endpoint,
// so that no forgotten parts stay stored. Other clients' uploads stay. Records of the first form
// (four fields, no source) are aborted.
class UploadRecords {
public:
    UploadRecords(std::filesystem::path dir, std::string endpoint, std::string bucket,
                  std::string key)
        : m_dir(std::move(dir)), m_endpoint(std::move(endpoint)), m_bucket(std::move(bucket)),
          m_key(std::move(key)) {}
    UploadRecords(const UploadRecords&) = delete;
    UploadRecords& operator=(const UploadRecords&) = delete;

    // Aborts the uploads of earlier runs that no client holds: those of this key, and those of
    // any key past maxAgeSeconds. With source, the one of that very file, younger than
    // maxAgeSeconds, is kept instead, held by this run, and returned.
    std::optional<Resumable> takeOver(S3Client& client, const SourceIdentity* source,
                                      long maxAgeSeconds) {
        std::optional<Resumable> found;
        const long long now = static_cast<long long>(std::time(nullptr));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
            FileDescriptor fd(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            const std::vector<std::string> f = splitRecordFields(readRecordText(fd.get(), 8192));
            const bool current = f.size() == 9 && f[0] == kVersion;
            const std::size_t base = current ? 1 : 0;
            if (!(current || f.size() == 4) || f[base] != m_endpoint)
                continue;
            const std::string& bucket = f[base + 1];
            const std::string& key = f[base + 2];
            const std::string& uploadId = f[base + 3];
            const bool ours = bucket == m_bucket && key == m_key;
            const long long begun = current ? std::atoll(f[6].c_str()) : 0;
            const bool young = current && begun <= now + 60 && now - begun < maxAgeSeconds;
            if (!ours && young)
                continue;
            const std::uint64_t partSize = current ? std::strtoull(f[5].c_str(), nullptr, 10) : 0;
            if (ours && young && source && !found && SourceIdentity{f[7], f[8]} == *source &&
                partSize >= kMinPartSize && partSize <= kMaxPutSize) {
                found = Resumable{uploadId, partSize};
                m_path = entry.path().string();
                m_fd = std::move(fd);
                continue;
            }
            if (abortUpload(client, bucket, key, uploadId))
                fs::remove(entry.path(), ec);
        }
        return found;
    }

    // The upload has begun: its record is written and held. Without a folder to write it in, the
    // upload goes on unrecorded.
    void begun(const std::string& uploadId, std::uint64_t partSize, const SourceIdentity& source) {
        std::error_code ec;
        fs::create_directories(m_dir, ec);
        std::string name = (m_dir / "upload-XXXXXX").string();
        FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
        if (fd.get() < 0)
            return;
        const std::string text = joinRecordFields(
            {kVersion, m_endpoint, m_bucket, m_key, uploadId, std::to_string(partSize),
             std::to_string(static_cast<long long>(std::time(nullptr))), source.path,
             source.state});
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
    static constexpr const char* kVersion = "ombrix-mc upload 2";

    fs::path m_dir;
    std::string m_endpoint;
    std::string m_bucket;
    std::string m_key;
    std::string m_path;
    FileDescriptor m_fd;
};

// A link or a server that went away (no answer, or the server's own trouble) leaves an upload in
// parts for the next run of the same file to go on with; a refusal, a changed file and a stop end
// it.
bool leftForNextRun(const S3Failure& e) {
    return (e.status == 0 || e.status >= 500) && e.code != "Stopped" && e.code != "FileChanged" &&
           e.code != "NoThread";
}

// The parts of an upload that the server holds, by number: each one's size and entity tag.
struct StoredPart {
    std::uint64_t size = 0;
    std::string etag;
};

std::map<std::size_t, StoredPart> listParts(S3Client& client, const std::string& bucket,
                                            const std::string& key, const std::string& uploadId) {
    std::map<std::size_t, StoredPart> parts;
    std::string marker;
    for (std::uint64_t page = 0; page < kMaxParts; ++page) {
        Request req;
        req.bucket = bucket;
        req.key = key;
        req.query = {{"uploadId", uploadId}};
        if (!marker.empty())
            req.query.push_back({"part-number-marker", marker});
        pugi::xml_document doc;
        const auto root = parseXml(doc, client.perform(req).body, "ListPartsResult");
        for (auto p : root.children("Part")) {
            const auto number = std::strtoull(p.child_value("PartNumber"), nullptr, 10);
            if (number >= 1 && number <= kMaxParts)
                parts[static_cast<std::size_t>(number)] = {
                    std::strtoull(p.child_value("Size"), nullptr, 10), p.child_value("ETag")};
        }
        const std::string next = root.child_value("NextPartNumberMarker");
        // A page that does not move on is the last, whatever it says.
        if (std::string(root.child_value("IsTruncated")) != "true" || next.empty() ||
            next == marker)
            break;
        marker = next;
    }
    return parts;
}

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
                 const SourceFile& file, const SourceIdentity& source,
                 const UploadSettings& settings, RateLimit& limit, UploadRecords& records) {
    const std::uint64_t size = file.size();
    std::optional<Resumable> resumed = records.takeOver(client, &source, settings.resumeSeconds);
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
    std::uint64_t part = resumed ? resumed->partSize : partSizeFor(size, settings);
    std::size_t count = static_cast<std::size_t>((size + part - 1) / part);
    std::vector<std::string> etags(count);
    std::vector<std::string> partMd5s(count);
    std::string uploadId;
    // Parts the server holds of an upload gone on with, of the size they must have and with an
    // MD5 for a tag: kept once their bytes are checked against the file, which goes on while the
    // missing parts are sent.
    std::map<std::size_t, std::string> stored;
    if (resumed && count <= kMaxParts) {
        try {
            for (const auto& [number, p] : listParts(client, bucket, key, resumed->uploadId)) {
                const std::size_t i = number - 1;
                if (i < count && p.size == std::min(part, size - i * part) &&
                    isMd5Etag(lowerHex(stripQuotes(p.etag))))
                    stored[i] = p.etag;
            }
            uploadId = resumed->uploadId;
        } catch (const S3Failure& e) {
            if (e.code == "Stopped")
                throw;
            // An upload the server no longer knows, or cannot list, is begun anew.
            abortUpload(client, bucket, key, resumed->uploadId);
            records.ended();
            stored.clear();
        }
    } else if (resumed) {
        abortUpload(client, bucket, key, resumed->uploadId);
        records.ended();
    }
    const bool goingOn = !uploadId.empty();
    if (!goingOn) {
        part = partSizeFor(size, settings);
        count = static_cast<std::size_t>((size + part - 1) / part);
        etags.assign(count, {});
        partMd5s.assign(count, {});
    }

    Request init;
    init.method = "POST";
    init.bucket = bucket;
    init.key = key;
    init.query = {{"uploads", ""}};
    if (!wholeMd5.empty())
        init.headers = {{std::string(kWholeMd5Header), wholeMd5}};
    if (!goingOn)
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
    if (!goingOn)
        records.begun(uploadId, part, source);

    // Parts are read from the file by offset, so memory stays flat whatever the size.
    std::atomic<std::size_t> nextPart{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::optional<S3Failure> firstError;

    std::vector<std::size_t> toSend;
    for (std::size_t i = 0; i < count; ++i)
        if (!stored.count(i))
            toSend.push_back(i);
    auto worker = [&] {
        try {
            Connection conn;
            Digest md5(Digest::Kind::Md5);
            for (;;) {
                const std::size_t next = nextPart++;
                if (next >= toSend.size() || failed)
                    return;
                const std::size_t i = toSend[next];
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
    // Sends the parts of toSend, several at a time.
    auto sendParts = [&](std::function<void()> meanwhile) {
        nextPart = 0;
        std::vector<std::thread> threads;
        try {
            for (int t = 0; t < std::min<int>(settings.inFlight, static_cast<int>(toSend.size()));
                 ++t)
                threads.emplace_back(worker);
        } catch (const std::system_error& e) {
            // Fewer streams than asked for still send every part; none at all ends the upload.
            if (threads.empty()) {
                std::lock_guard lock(errorMutex);
                firstError =
                    S3Failure(0, "NoThread", std::string("Unable to start a thread: ") + e.what());
                failed = true;
            }
        }
        if (meanwhile)
            meanwhile();
        for (auto& t : threads)
            t.join();
    };
    // While the missing parts go, the stored ones are checked; those whose bytes differ from the
    // file's go after them.
    std::vector<std::size_t> differ;
    sendParts([&] {
        try {
            for (const auto& [i, etag] : stored) {
                if (failed)
                    return;
                const std::uint64_t offset = i * part;
                const std::uint64_t length = std::min(part, size - offset);
                const std::string md5 = fileDigest(Digest::Kind::Md5, file.fd, offset, length);
                if (md5 != lowerHex(stripQuotes(etag))) {
                    differ.push_back(i);
                    continue;
                }
                etags[i] = etag;
                partMd5s[i] = md5;
                Progress::instance().add(length);
            }
        } catch (const S3Failure& e) {
            std::lock_guard lock(errorMutex);
            if (!firstError)
                firstError = e;
            failed = true;
        }
    });
    if (!differ.empty() && !failed) {
        toSend = std::move(differ);
        sendParts({});
    }

    // Every part was read whole from the file as it was at the start, or the upload is dropped.
    struct stat now {};
    if (!firstError && (::fstat(file.fd, &now) != 0 || !sameFile(now, file.state)))
        firstError = fileChanged();
    if (firstError) {
        if (!leftForNextRun(*firstError) &&
            abortUpload(client, bucket, key, uploadId, firstError->status == 0))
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
        if (!leftForNextRun(e) && abortUpload(client, bucket, key, uploadId, e.status == 0))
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
            Progress::instance().begin(bytes);
            if (bytes >= settings.threshold) {
                uploadParts(client, dest.bucket, dest.key, file, SourceIdentity::of(source, st),
                            settings, limit, records);
            } else {
                records.takeOver(client, nullptr, settings.resumeSeconds);
                uploadWhole(client, dest.bucket, dest.key, file, limit);
            }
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
