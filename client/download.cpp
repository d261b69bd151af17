// Downloads: to a temporary file beside the target, checked, then renamed over it. A large object
// comes in ranges, several at a time, each written at its offset.
#include "crypto.hpp"
#include "filewriter.hpp"
#include "progress.hpp"
#include "rangedfile.hpp"
#include "ratelimit.hpp"
#include "s3.hpp"
#include "settings.hpp"
#include "transfer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace ombrix::mc {

namespace fs = std::filesystem;

namespace {

// Each stream gathers its bytes into a buffer of this size before it writes them.
constexpr std::size_t streamBuffer = 1 << 20;

const char* const objectChanged = "The object changed on the server while it was downloaded.";

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL"; nullopt for any other form (an unknown total among them).
std::optional<ContentRange> parseContentRange(const std::string& value) {
    ContentRange r;
    int used = 0;
    if (std::sscanf(value.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64 "%n", &r.first, &r.last,
                    &r.total, &used) != 3 ||
        static_cast<std::size_t>(used) != value.size() || r.first > r.last || r.last >= r.total)
        return std::nullopt;
    return r;
}

// The size of the object an answer is of: a range's total, or a whole answer's length; nullopt when
// the answer does not say (a body sent in chunks), since a body without a length could go on for
// ever.
std::optional<std::uint64_t> objectSize(const Response& resp) {
    const std::string range = resp.header("content-range");
    if (resp.status == 206) {
        if (emptyObjectRange(range))
            return 0;
        if (const auto cr = parseContentRange(range))
            return cr->total;
        return std::nullopt;
    }
    const std::string length = resp.header("content-length");
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(length.c_str(), nullptr, 10);
}

const char* const noLength = "The server sent the object without its length.";

// The object as its first answer gave it. Every later attempt of the request asks for that very
// object (If-Match) and must answer its size: a download cut off and tried again never goes on
// with another object that replaced it meanwhile.
class FirstAnswer {
public:
    // Takes the first answer, or checks a later one against it; false (why set) when it cannot go
    // on.
    bool check(const Response& resp, std::string& why) {
        const auto size = objectSize(resp);
        if (!size) {
            why = noLength;
            return false;
        }
        if (!seen_) {
            seen_ = true;
            etag_ = resp.header("etag");
            size_ = *size;
            return true;
        }
        if (resp.header("etag") != etag_ || *size != size_) {
            why = objectChanged;
            return false;
        }
        return true;
    }
    // Before each attempt.
    void ask(Request& req) const {
        if (seen_ && !etag_.empty())
            req.headers.push_back({"if-match", etag_});
    }

private:
    bool seen_ = false;
    std::string etag_;
    std::uint64_t size_ = 0;
};

// Sends a request of the download; an answer to If-Match that the object has changed says so.
Response performGet(S3Client& client, Request& req, Connection* conn = nullptr) {
    try {
        return conn ? client.perform(req, *conn) : client.perform(req);
    } catch (const S3Failure& e) {
        if (e.status == 412)
            throw S3Failure(412, e.code, objectChanged);
        throw;
    }
}

std::string rangeHeader(std::uint64_t first, std::uint64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// What the ranges of one download share.
struct Ranges {
    Ranges(S3Client& client, const std::string& bucket, const std::string& key,
           const std::string& dest, RateLimit& limit, std::uint64_t rangeSize)
        : client(client), bucket(bucket), key(key), dest(dest), limit(limit), rangeSize(rangeSize) {
    }

    S3Client& client;
    const std::string& bucket;
    const std::string& key;
    const std::string& dest;
    RateLimit& limit;
    std::uint64_t rangeSize;
    std::uint64_t total = 0;
    std::size_t count = 0;
    std::string etag; // as the first answer gave it, sent back in If-Match
    std::string lastModified;
    std::optional<RangedFile> file;

    std::atomic<std::size_t> next{1}; // range 0 is the first request's
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::optional<S3Failure> firstError;

    std::uint64_t begin(std::size_t i) const { return i * rangeSize; }
    std::uint64_t end(std::size_t i) const { return std::min(total, begin(i) + rangeSize); }

    void fail(const S3Failure& e) {
        std::lock_guard lock(errorMutex);
        if (!firstError)
            firstError = e;
        failed = true;
    }
};

// The bytes of one range as they arrive: gathered, written at their offsets, and resumed from
// where they stopped when the request is tried again.
class RangeSink {
public:
    RangeSink(Ranges& r, AlignedBuffer& buf, std::uint64_t begin, std::uint64_t end)
        : r_(r), buf_(buf), at_(begin), end_(end), attemptStart_(begin) {}

    std::uint64_t at() const { return at_; }
    std::uint64_t end() const { return end_; }

    bool take(const char* data, std::size_t len, std::string& why) {
        if (r_.failed) {
            why = "Another range of the download failed.";
            return false;
        }
        if (at_ + buffered_ + len > end_) {
            why = "The server sent more than the range asked for.";
            return false;
        }
        r_.limit.take(len);
        while (len > 0) {
            const std::size_t n = std::min(len, buf_.size() - buffered_);
            std::memcpy(buf_.data() + buffered_, data, n);
            buffered_ += n;
            data += n;
            len -= n;
            if (buffered_ == buf_.size() && !flush(why))
                return false;
        }
        return true;
    }

    bool flush(std::string& why) {
        if (buffered_ == 0)
            return true;
        if (!r_.file->writeAt(at_, buf_.data(), buffered_)) {
            why = "Unable to write `" + r_.dest + "`: " + r_.file->error() + ".";
            return false;
        }
        at_ += buffered_;
        buffered_ = 0;
        return true;
    }

    // Before each attempt: what arrived is kept, and the request asks for the rest. A range that
    // arrived whole before its request failed asks for its last byte again, so that the answer
    // is still checked against the object.
    void resume(Request& req) {
        // Bytes that cannot be written are asked for again; the failed write ends the next
        // attempt too.
        if (!flush(req.sinkError))
            buffered_ = 0;
        if (at_ == end_)
            --at_;
        // The attempt before gave its bytes back to the progress; those kept count again.
        if (at_ > attemptStart_)
            Progress::instance().add(at_ - attemptStart_);
        attemptStart_ = at_;
        req.headers = {{"range", rangeHeader(at_, end_ - 1)}};
        if (!r_.etag.empty())
            req.headers.push_back({"if-match", r_.etag});
    }

    // Whether an answer is the rest of this range of the same object.
    bool fits(const Response& resp, std::string& why) const {
        const auto cr = parseContentRange(resp.header("content-range"));
        if (resp.header("etag") != r_.etag || resp.header("last-modified") != r_.lastModified ||
            (cr && cr->total != r_.total)) {
            why = objectChanged;
            return false;
        }
        if (resp.status != 206 || !cr || cr->first != at_ || cr->last != end_ - 1) {
            why = "The server did not answer the range asked for.";
            return false;
        }
        return true;
    }

private:
    Ranges& r_;
    AlignedBuffer& buf_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::uint64_t attemptStart_; // where the current attempt's answer begins
    std::size_t buffered_ = 0;
};

// Fetches range i in full or throws S3Failure.
void fetchRange(Ranges& r, std::size_t i, AlignedBuffer& buf, Connection* conn) {
    RangeSink sink(r, buf, r.begin(i), r.end(i));
    Request req;
    req.bucket = r.bucket;
    req.key = r.key;
    req.countsProgress = true;
    req.sinkReset = [&] { sink.resume(req); };
    req.onHeaders = [&](const Response& resp) { return sink.fits(resp, req.sinkError); };
    req.sink = [&](const char* data, std::size_t len) {
        return sink.take(data, len, req.sinkError);
    };
    performGet(r.client, req, conn);
    std::string why;
    if (!sink.flush(why))
        throw S3Failure(0, "", why);
    if (sink.at() != sink.end())
        throw S3Failure(0, "",
                        "The download ended early: a range stopped " +
                            std::to_string(sink.end() - sink.at()) + " bytes short.");
    r.file->whole(r.begin(i), r.end(i));
}

// Takes ranges until none is left or one failed.
void takeRanges(Ranges& r, AlignedBuffer& buf, Connection* conn) {
    try {
        for (;;) {
            const std::size_t i = r.next++;
            if (i >= r.count || r.failed)
                return;
            fetchRange(r, i, buf, conn);
        }
    } catch (const S3Failure& e) {
        r.fail(e);
    } catch (const std::exception& e) {
        r.fail(S3Failure(0, "", e.what()));
    }
}

// The MD5 that an object sent in parts carries in its metadata; empty when it carries none.
std::string wholeMd5(const Response& resp) {
    const std::string md5 = lowerHex(resp.header(std::string(wholeMd5Header)));
    return isMd5Etag(md5) ? md5 : std::string();
}

// Whether the download can be checked against an MD5: the one in the object's metadata, or its
// entity tag when that is the MD5 of the body.
bool md5Checkable(const Response& resp) {
    return !wholeMd5(resp).empty() ||
           (isMd5Etag(lowerHex(stripQuotes(resp.header("etag")))) && !encryptedWithKey(resp));
}

// Throws S3Failure when the bytes written (their MD5 md5Hex) are not the object the answer is of.
void checkDownload(const Response& resp, const std::string& md5Hex) {
    const std::string stored = wholeMd5(resp);
    if (stored.empty())
        checkEtag(resp, md5Hex, "The download");
    else if (stored != md5Hex)
        throw S3Failure(0, "", "The download was corrupted in transit (MD5 mismatch).");
}

// The object in one GET through a FileWriter: its checks, and the bytes written.
std::uint64_t finishWhole(FileWriter& file, const Response& resp, const std::string& dest) {
    if (!file.finish())
        throw S3Failure(0, "", "Unable to write `" + dest + "`: " + file.error() + ".");
    const std::uint64_t written = file.written();
    const auto size = objectSize(resp);
    if (!size)
        throw S3Failure(0, "", noLength);
    if (*size != written)
        throw S3Failure(0, "",
                        "The download ended early: " + std::to_string(written) + " of " +
                            std::to_string(*size) + " bytes arrived.");
    checkDownload(resp, file.md5Hex());
    return written;
}

// One GET of the whole object, as every download was before ranges.
std::uint64_t fetchWhole(S3Client& client, const std::string& bucket, const std::string& key,
                         int fd, RateLimit& limit, const std::string& dest) {
    FileWriter file(fd);
    auto writeError = [&] { return "Unable to write `" + dest + "`: " + file.error() + "."; };
    Request req;
    req.bucket = bucket;
    req.key = key;
    req.countsProgress = true;
    req.answerIsTotal = true;
    req.sink = [&](const char* data, std::size_t len) {
        limit.take(len);
        if (file.write(data, len))
            return true;
        req.sinkError = writeError();
        return false;
    };
    FirstAnswer first;
    req.sinkReset = [&] {
        req.headers.clear();
        first.ask(req);
        if (!file.restart())
            req.sinkError = writeError();
    };
    req.onHeaders = [&](const Response& resp) {
        file.setHashing(md5Checkable(resp));
        return first.check(resp, req.sinkError);
    };
    const Response resp = performGet(client, req);
    return finishWhole(file, resp, dest);
}

// One download into fd: its first range asked for, and when the answer shows a larger object, the
// other ranges fetched by further streams while it arrives. The first answer decides: an object
// larger than one range goes on in ranges; a smaller one (or a server that sends the whole object)
// is written as one GET is.
class RangedDownload {
public:
    RangedDownload(S3Client& client, const std::string& bucket, const std::string& key, int fd,
                   const DownloadSettings& settings, const std::string& dest)
        : client_(client), bucket_(bucket), key_(key), fd_(fd), dest_(dest),
          streamCount_(settings.streams), limit_(settings.limit),
          ranges_(client, bucket, key, dest, limit_, settings.rangeSize), buf_(streamBuffer) {}
    // However the download ends, no stream outlives it.
    ~RangedDownload() {
        if (!streams_.empty()) {
            ranges_.failed = true;
            joinStreams();
        }
    }
    RangedDownload(const RangedDownload&) = delete;
    RangedDownload& operator=(const RangedDownload&) = delete;

    // Fetches the object; returns the bytes written or throws S3Failure.
    std::uint64_t fetch();

private:
    enum class Mode { Undecided, Whole, Ranged };

    void resume();
    bool onHeaders(const Response& resp);
    bool decide(const Response& resp);
    bool take(const char* data, std::size_t len);
    void startStreams();
    void joinStreams();
    std::uint64_t finishRanged(const Response& resp);
    std::string writeError(const std::string& why) const {
        return "Unable to write `" + dest_ + "`: " + why + ".";
    }

    S3Client& client_;
    const std::string& bucket_;
    const std::string& key_;
    int fd_;
    const std::string& dest_;
    int streamCount_;
    RateLimit limit_;
    Ranges ranges_;
    AlignedBuffer buf_;
    Request req_;
    Mode mode_ = Mode::Undecided;
    std::optional<FileWriter> whole_;
    FirstAnswer wholeAnswer_; // in Mode::Whole, the answer that decided it
    std::optional<RangeSink> first_;
    std::vector<std::thread> streams_;
};

std::uint64_t RangedDownload::fetch() {
    req_.bucket = bucket_;
    req_.key = key_;
    req_.countsProgress = true;
    req_.sinkReset = [this] { resume(); };
    req_.onHeaders = [this](const Response& resp) { return onHeaders(resp); };
    req_.sink = [this](const char* data, std::size_t len) { return take(data, len); };

    Response resp;
    try {
        resp = performGet(client_, req_);
    } catch (const S3Failure& e) {
        // An empty object has no first range to give: it comes in one GET.
        if (mode_ == Mode::Undecided && e.status == 416)
            return fetchWhole(client_, bucket_, key_, fd_, limit_, dest_);
        if (mode_ != Mode::Ranged)
            throw;
        // The failure that came first is the one to report: this one may only say so.
        ranges_.fail(e);
        joinStreams();
        throw *ranges_.firstError;
    }
    if (mode_ == Mode::Ranged)
        return finishRanged(resp);
    if (!whole_)
        whole_.emplace(fd_); // a success without a body: the object is empty
    return finishWhole(*whole_, resp, dest_);
}

// Before each attempt of the first request.
void RangedDownload::resume() {
    if (mode_ == Mode::Ranged)
        return first_->resume(req_);
    req_.headers = {{"range", rangeHeader(0, ranges_.rangeSize - 1)}};
    wholeAnswer_.ask(req_);
    if (mode_ == Mode::Whole && !whole_->restart())
        req_.sinkError = writeError(whole_->error());
}

bool RangedDownload::onHeaders(const Response& resp) {
    switch (mode_) {
    case Mode::Ranged:
        return first_->fits(resp, req_.sinkError);
    case Mode::Whole:
        return wholeAnswer_.check(resp, req_.sinkError);
    case Mode::Undecided:
        break;
    }
    return decide(resp);
}

// The first answer: the whole object, or its first range of a larger one.
bool RangedDownload::decide(const Response& resp) {
    const auto cr = parseContentRange(resp.header("content-range"));
    const std::uint64_t rangeSize = ranges_.rangeSize;
    if (resp.status == 206 &&
        (!cr || cr->first != 0 || (cr->total <= rangeSize && cr->last != cr->total - 1))) {
        req_.sinkError = "The server did not answer the range asked for.";
        return false;
    }
    if (resp.status != 206 || cr->total <= rangeSize) {
        // The whole object in this answer, or a server that does not send ranges.
        if (!wholeAnswer_.check(resp, req_.sinkError))
            return false;
        mode_ = Mode::Whole;
        Progress::instance().setTotal(
            std::strtoull(resp.header("content-length").c_str(), nullptr, 10));
        whole_.emplace(fd_);
        whole_->setHashing(md5Checkable(resp));
        return true;
    }
    // The whole size is claimed at once: a disk too small fails now, not after the download.
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(cr->total)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        req_.sinkError = writeError(errnoText());
        return false;
    }
    mode_ = Mode::Ranged;
    ranges_.total = cr->total;
    Progress::instance().setTotal(ranges_.total);
    ranges_.count = static_cast<std::size_t>((ranges_.total + rangeSize - 1) / rangeSize);
    ranges_.etag = resp.header("etag");
    ranges_.lastModified = resp.header("last-modified");
    ranges_.file.emplace(fd_, ranges_.total, md5Checkable(resp));
    first_.emplace(ranges_, buf_, 0, rangeSize);
    startStreams();
    return first_->fits(resp, req_.sinkError);
}

bool RangedDownload::take(const char* data, std::size_t len) {
    if (mode_ == Mode::Ranged)
        return first_->take(data, len, req_.sinkError);
    limit_.take(len);
    if (whole_->write(data, len))
        return true;
    req_.sinkError = writeError(whole_->error());
    return false;
}

// The streams beside the first request's, one per range at most.
void RangedDownload::startStreams() {
    const int more = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(streamCount_ - 1), ranges_.count - 1));
    try {
        for (int t = 0; t < more; ++t)
            streams_.emplace_back([r = &ranges_] {
                try {
                    AlignedBuffer own(streamBuffer);
                    Connection conn;
                    takeRanges(*r, own, &conn);
                } catch (const S3Failure& e) {
                    r->fail(e);
                } catch (const std::exception& e) {
                    r->fail(S3Failure(0, "", e.what()));
                }
            });
    } catch (const std::exception& e) {
        // Fewer streams than asked for still fetch every range.
        if (streams_.empty())
            ranges_.fail(S3Failure(0, "", e.what()));
    }
}

void RangedDownload::joinStreams() {
    for (auto& t : streams_)
        t.join();
    streams_.clear();
}

// After the first range's answer: the ranges left, taken on this thread too, then the checks.
std::uint64_t RangedDownload::finishRanged(const Response& resp) {
    std::string why;
    if (!first_->flush(why) || first_->at() != first_->end()) {
        ranges_.fail(S3Failure(
            0, "", why.empty() ? "The download ended early: its first range stopped short." : why));
    } else {
        ranges_.file->whole(0, first_->end());
        takeRanges(ranges_, buf_, nullptr);
    }
    joinStreams();
    if (ranges_.firstError)
        throw *ranges_.firstError;
    if (!ranges_.file->finish())
        throw S3Failure(0, "", writeError(ranges_.file->error()));
    checkDownload(resp, ranges_.file->md5Hex());
    return ranges_.total;
}

// The object into fd, in one GET or in ranges as the settings ask. Returns the bytes written.
std::uint64_t fetchObject(S3Client& client, const std::string& bucket, const std::string& key,
                          int fd, const DownloadSettings& settings, const std::string& dest) {
    if (settings.streams <= 1) {
        RateLimit limit(settings.limit);
        return fetchWhole(client, bucket, key, fd, limit, dest);
    }
    return RangedDownload(client, bucket, key, fd, settings, dest).fetch();
}

// The start of the temporary names of downloads to a file of that name: short whatever the
// name (a name near the longest a folder takes leaves no room to add to it), the same for the same
// name.
std::string partialPrefix(const std::string& name) {
    Digest d(Digest::Kind::Md5);
    d.update(name.data(), name.size());
    return ".mc-partial-" + d.hex().substr(0, 16) + "-";
}

// Removes the temporary files in folder whose names begin with one of the prefixes and that no
// running download holds: what killed downloads of the same target left, at the object's full
// size. Only the user's own regular files are touched.
void removeLeftovers(const fs::path& folder, const std::string& prefix,
                     const std::string& olderPrefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 && name.rfind(olderPrefix, 0) != 0)
            continue;
        FileDescriptor fd(
            ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        // An empty one may be a download that has just begun and not yet taken its lock.
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_size == 0 ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlink(entry.path().c_str());
    }
}

} // namespace

std::string download(Config& cfg, const RemotePath& source, const std::string& target,
                     std::uint64_t& bytes) {
    const std::string src = source.text();
    auto fail = [&](const std::string& why) {
        return CommandError{"Failed to copy `" + src + "`. " + why};
    };
    if (source.bucket.empty() || source.key.empty() || source.key.back() == '/')
        throw fail("It names no object.");
    const DownloadSettings settings = downloadSettings(src);

    fs::path dest(target);
    std::error_code ec;
    if (target.back() == '/' || fs::is_directory(dest, ec))
        dest /= fs::path(source.key).filename();
    fs::path folder = dest.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec))
        throw fail("The target folder `" + folder.string() + "` does not exist.");
    if (fs::is_directory(dest, ec))
        throw fail("The target `" + dest.string() + "` is a folder.");

    // The object goes to a temporary file beside the target, renamed over it only when whole. Its
    // name is short whatever the target's, and is held locked while the download runs; those of
    // earlier downloads of the same target that nobody holds are left over from a killed client.
    const std::string prefix = partialPrefix(dest.filename().string());
    removeLeftovers(folder, prefix, "." + dest.filename().string() + ".mc-partial-");
    std::string tmpl = (folder / (prefix + "XXXXXX")).string();
    FileDescriptor fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw fail("Unable to write in `" + folder.string() + "`: " + errnoText() + ".");
    const std::string tmp = tmpl;
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    // Whether the temporary name still gives the file this download writes through fd: another
    // user who can write in the folder may have put something else there.
    auto ownsTmp = [&] {
        struct stat named {
        }, open{};
        return ::lstat(tmp.c_str(), &named) == 0 && ::fstat(fd.get(), &open) == 0 &&
               named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    };
    try {
        auto client = clientFor(cfg, source.alias);
        client->setPace(transferPace(client->pace(), settings.limit, settings.streams));
        Progress::instance().begin(0);
        const std::uint64_t written =
            fetchObject(*client, source.bucket, source.key, fd.get(), settings, dest.string());

        // A file replaced keeps its permissions (a private file stays private); a new one gets
        // what the user's mask allows.
        struct stat old {};
        if (::stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            ::fchmod(fd.get(), old.st_mode & 0777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd.get(), 0666 & ~mask);
        }
        if (::fsync(fd.get()) != 0)
            throw S3Failure(0, "", "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
        if (!ownsTmp())
            throw S3Failure(0, "",
                            "The temporary file `" + tmp +
                                "` was replaced by something else while the object was written "
                                "to it, so it was not kept.");
        if (::rename(tmp.c_str(), dest.c_str()) != 0)
            throw S3Failure(0, "",
                            "Unable to replace `" + dest.string() + "`: " + errnoText() + ".");
        if (::close(fd.release()) != 0)
            throw S3Failure(0, "", "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
        bytes = written;
        Progress::instance().end();
    } catch (const S3Failure& e) {
        if (ownsTmp())
            ::unlink(tmp.c_str());
        throw fail(e.what());
    } catch (...) {
        if (ownsTmp())
            ::unlink(tmp.c_str());
        throw;
    }
    return dest.string();
}

} // namespace ombrix::mc
