// Downloads: to a temporary file beside the target, checked, then renamed over it. A large object
// comes in ranges, several at a time, each written at its offset; what a run of it that was cut
// off wrote is kept, with its record, for the next run of the same download to go on with.
#include "crypto.hpp"
#include "downloadrecords.hpp"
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
#include <random>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace ombrix::mc {

namespace fs = std::filesystem;

namespace {

// Each stream gathers its bytes into a buffer of this size before it writes them.
constexpr std::size_t kStreamBuffer = 1 << 20;

const char* const kObjectChanged = "The object changed on the server while it was downloaded.";
// The code of a failure after which the download starts anew within the run: what an earlier run
// left is not of the object as it is now, or does not check out.
const char* const kStartAnew = "StartAnew";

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

const char* const kNoLength = "The server sent the object without its length.";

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
            why = kNoLength;
            return false;
        }
        if (!m_seen) {
            m_seen = true;
            m_etag = resp.header("etag");
            m_size = *size;
            return true;
        }
        if (resp.header("etag") != m_etag || *size != m_size) {
            why = kObjectChanged;
            return false;
        }
        return true;
    }
    // Before each attempt.
    void ask(Request& req) const {
        if (m_seen && !m_etag.empty())
            req.headers.push_back({"if-match", m_etag});
    }

private:
    bool m_seen = false;
    std::string m_etag;
    std::uint64_t m_size = 0;
};

// Sends a request of the download; an answer to If-Match that the object has changed says so.
Response performGet(S3Client& client, Request& req, Connection* conn = nullptr) {
    try {
        return conn ? client.perform(req, *conn) : client.perform(req);
    } catch (const S3Failure& e) {
        if (e.status == 412)
            throw S3Failure(412, e.code, kObjectChanged);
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
    // What is fetched, [begin, end) each, at most rangeSize: the whole object, or what an
    // earlier run left missing of it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    std::size_t count = 0;
    std::string etag; // as the first answer gave it, sent back in If-Match
    std::string lastModified;
    std::optional<RangedFile> file;
    DownloadRecord* record = nullptr; // what is written, for a next run; none: not recorded

    std::atomic<std::size_t> next{1}; // range 0 is the first request's
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::optional<S3Failure> firstError;

    std::uint64_t begin(std::size_t i) const { return pieces[i].first; }
    std::uint64_t end(std::size_t i) const { return pieces[i].second; }

    // Piece i is whole in the file (and, when recorded, in its record).
    void whole(std::size_t i) {
        file->whole(begin(i), end(i));
        if (record)
            record->save();
    }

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
        : m_r(r), m_buf(buf), m_at(begin), m_end(end), m_attemptStart(begin) {}

    std::uint64_t at() const { return m_at; }
    std::uint64_t end() const { return m_end; }

    bool take(const char* data, std::size_t len, std::string& why) {
        if (m_r.failed) {
            why = "Another range of the download failed.";
            return false;
        }
        if (m_at + m_buffered + len > m_end) {
            why = "The server sent more than the range asked for.";
            return false;
        }
        m_r.limit.take(len);
        while (len > 0) {
            const std::size_t n = std::min(len, m_buf.size() - m_buffered);
            std::memcpy(m_buf.data() + m_buffered, data, n);
            m_buffered += n;
            data += n;
            len -= n;
            if (m_buffered == m_buf.size() && !flush(why))
                return false;
        }
        return true;
    }

    bool flush(std::string& why) {
        if (m_buffered == 0)
            return true;
        if (!m_r.file->writeAt(m_at, m_buf.data(), m_buffered)) {
            why = "Unable to write `" + m_r.dest + "`: " + m_r.file->error() + ".";
            return false;
        }
        if (m_r.record)
            m_r.record->written(m_at, m_at + m_buffered);
        m_at += m_buffered;
        m_buffered = 0;
        return true;
    }

    // Before each attempt: what arrived is kept, and the request asks for the rest. A range that
    // arrived whole before its request failed asks for its last byte again, so that the answer
    // is still checked against the object.
    void resume(Request& req) {
        // Bytes that cannot be written are asked for again; the failed write ends the next
        // attempt too.
        if (!flush(req.sinkError))
            m_buffered = 0;
        if (m_at == m_end)
            --m_at;
        // The attempt before gave its bytes back to the progress; those kept count again.
        if (m_at > m_attemptStart)
            Progress::instance().add(m_at - m_attemptStart);
        m_attemptStart = m_at;
        req.headers = {{"range", rangeHeader(m_at, m_end - 1)}};
        if (!m_r.etag.empty())
            req.headers.push_back({"if-match", m_r.etag});
    }

    // Whether an answer is the rest of this range of the same object.
    bool fits(const Response& resp, std::string& why) const {
        const auto cr = parseContentRange(resp.header("content-range"));
        if (resp.header("etag") != m_r.etag || resp.header("last-modified") != m_r.lastModified ||
            (cr && cr->total != m_r.total)) {
            why = kObjectChanged;
            return false;
        }
        if (resp.status != 206 || !cr || cr->first != m_at || cr->last != m_end - 1) {
            why = "The server did not answer the range asked for.";
            return false;
        }
        return true;
    }

private:
    Ranges& m_r;
    AlignedBuffer& m_buf;
    std::uint64_t m_at;
    std::uint64_t m_end;
    std::uint64_t m_attemptStart; // where the current attempt's answer begins
    std::size_t m_buffered = 0;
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
    r.whole(i);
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
    const std::string md5 = lowerHex(resp.header(std::string(kWholeMd5Header)));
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
        throw S3Failure(0, "", kNoLength);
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

// Where a download goes: the temporary file (open, and its name), the target's name for messages,
// and, when it is recorded for a next run, its record and what an earlier run left in the file.
struct DownloadInto {
    int fd;
    const std::string& partial;
    const std::string& dest;
    DownloadRecord* record = nullptr;
    const KeptPartial* kept = nullptr;
};

// One download into fd: its first range asked for, and when the answer shows a larger object, the
// other ranges fetched by further streams while it arrives. The first answer decides: an object
// larger than one range goes on in ranges; a smaller one (or a server that sends the whole object)
// is written as one GET is. Going on with what an earlier run left, the first request asks for
// the first piece missing, of that object (If-Match), and the others follow.
class RangedDownload {
public:
    RangedDownload(S3Client& client, const std::string& bucket, const std::string& key,
                   const DownloadInto& into, const DownloadSettings& settings)
        : m_client(client), m_bucket(bucket), m_key(key), m_fd(into.fd), m_dest(into.dest),
          m_into(into), m_streamCount(settings.streams), m_limit(settings.limit),
          m_ranges(client, bucket, key, into.dest, m_limit, settings.rangeSize),
          m_buf(kStreamBuffer) {
        m_ranges.record = into.record;
    }
    // However the download ends, no stream outlives it.
    ~RangedDownload() {
        if (!m_streams.empty()) {
            m_ranges.failed = true;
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
    void goOn();
    bool goesOn(const Response& resp);
    bool take(const char* data, std::size_t len);
    void startStreams();
    void joinStreams();
    std::uint64_t finishRanged(const Response& resp);
    std::string writeError(const std::string& why) const {
        return "Unable to write `" + m_dest + "`: " + why + ".";
    }

    S3Client& m_client;
    const std::string& m_bucket;
    const std::string& m_key;
    int m_fd;
    const std::string& m_dest;
    const DownloadInto& m_into;
    int m_streamCount;
    RateLimit m_limit;
    Ranges m_ranges;
    AlignedBuffer m_buf;
    Request m_req;
    Mode m_mode = Mode::Undecided;
    std::optional<FileWriter> m_whole;
    FirstAnswer m_wholeAnswer; // in Mode::Whole, the answer that decided it
    std::optional<RangeSink> m_first;
    std::vector<std::thread> m_streams;
    bool m_goesOn = false;   // with what an earlier run left
    bool m_accepted = false; // the first answer was of the object recorded
    bool m_mismatch = false; // it was not
};

std::uint64_t RangedDownload::fetch() {
    m_req.bucket = m_bucket;
    m_req.key = m_key;
    m_req.countsProgress = true;
    m_req.sinkReset = [this] { resume(); };
    m_req.onHeaders = [this](const Response& resp) { return onHeaders(resp); };
    m_req.sink = [this](const char* data, std::size_t len) { return take(data, len); };
    if (m_into.kept)
        goOn();

    Response resp;
    try {
        resp = performGet(m_client, m_req);
    } catch (const S3Failure& e) {
        // The object is no longer the one recorded (or the server will not say it is): what
        // the earlier run left is of no use.
        if (m_goesOn && !m_accepted && (m_mismatch || e.status == 412 || e.status == 416))
            throw S3Failure(e.status, kStartAnew, e.what());
        // An empty object has no first range to give: it comes in one GET.
        if (m_mode == Mode::Undecided && e.status == 416)
            return fetchWhole(m_client, m_bucket, m_key, m_fd, m_limit, m_dest);
        if (m_mode != Mode::Ranged)
            throw;
        // The failure that came first is the one to report: this one may only say so.
        m_ranges.fail(e);
        joinStreams();
        throw *m_ranges.firstError;
    }
    if (m_mode == Mode::Ranged)
        return finishRanged(resp);
    if (!m_whole)
        m_whole.emplace(m_fd); // a success without a body: the object is empty
    return finishWhole(*m_whole, resp, m_dest);
}

// Before each attempt of the first request.
void RangedDownload::resume() {
    if (m_mode == Mode::Ranged)
        return m_first->resume(m_req);
    m_req.headers = {{"range", rangeHeader(0, m_ranges.rangeSize - 1)}};
    m_wholeAnswer.ask(m_req);
    if (m_mode == Mode::Whole && !m_whole->restart())
        m_req.sinkError = writeError(m_whole->error());
}

// Sets up the ranges that an earlier run left missing, the first of them for the first request.
void RangedDownload::goOn() {
    const KeptPartial& kept = *m_into.kept;
    m_goesOn = true;
    m_mode = Mode::Ranged;
    m_ranges.total = kept.object.size;
    m_ranges.etag = kept.object.etag;
    m_ranges.lastModified = kept.object.lastModified;
    m_ranges.pieces = kept.written.gaps(m_ranges.total, m_ranges.rangeSize);
    // A file that holds every byte still has its last asked for, so that the answer says the
    // object is the same.
    if (m_ranges.pieces.empty())
        m_ranges.pieces = {{m_ranges.total - 1, m_ranges.total}};
    m_ranges.count = m_ranges.pieces.size();
    m_first.emplace(m_ranges, m_buf, m_ranges.begin(0), m_ranges.end(0));
}

// The first answer when going on: of the recorded object, the kept bytes are taken as written
// and the other pieces fetched.
bool RangedDownload::goesOn(const Response& resp) {
    if (!m_first->fits(resp, m_req.sinkError)) {
        m_mismatch = true;
        return false;
    }
    const KeptPartial& kept = *m_into.kept;
    m_accepted = true;
    m_ranges.file.emplace(m_fd, m_ranges.total, md5Checkable(resp));
    for (const auto& [begin, end] : kept.written.all())
        m_ranges.file->whole(begin, end);
    Progress::instance().setTotal(m_ranges.total);
    Progress::instance().add(kept.written.bytes());
    if (m_ranges.record)
        m_ranges.record->begun(m_fd, m_into.partial, kept.object, kept.written);
    startStreams();
    return true;
}

bool RangedDownload::onHeaders(const Response& resp) {
    switch (m_mode) {
    case Mode::Ranged:
        if (m_goesOn && !m_accepted)
            return goesOn(resp);
        return m_first->fits(resp, m_req.sinkError);
    case Mode::Whole:
        return m_wholeAnswer.check(resp, m_req.sinkError);
    case Mode::Undecided:
        break;
    }
    return decide(resp);
}

// The first answer: the whole object, or its first range of a larger one.
bool RangedDownload::decide(const Response& resp) {
    const auto cr = parseContentRange(resp.header("content-range"));
    const std::uint64_t rangeSize = m_ranges.rangeSize;
    if (resp.status == 206 &&
        (!cr || cr->first != 0 || (cr->total <= rangeSize && cr->last != cr->total - 1))) {
        m_req.sinkError = "The server did not answer the range asked for.";
        return false;
    }
    if (resp.status != 206 || cr->total <= rangeSize) {
        // The whole object in this answer, or a server that does not send ranges.
        if (!m_wholeAnswer.check(resp, m_req.sinkError))
            return false;
        m_mode = Mode::Whole;
        Progress::instance().setTotal(
            std::strtoull(resp.header("content-length").c_str(), nullptr, 10));
        m_whole.emplace(m_fd);
        m_whole->setHashing(md5Checkable(resp));
        return true;
    }
    // The whole size is claimed at once: a disk too small fails now, not after the download. The
    // file has the object's size from now on, which a next run checks it by.
    if (::fallocate(m_fd, 0, 0, static_cast<off_t>(cr->total)) != 0) {
        if ((errno != EOPNOTSUPP && errno != ENOSYS) ||
            ::ftruncate(m_fd, static_cast<off_t>(cr->total)) != 0) {
            m_req.sinkError = writeError(errnoText());
            return false;
        }
    }
    m_mode = Mode::Ranged;
    m_ranges.total = cr->total;
    Progress::instance().setTotal(m_ranges.total);
    m_ranges.pieces = Spans().gaps(m_ranges.total, rangeSize);
    m_ranges.count = m_ranges.pieces.size();
    m_ranges.etag = resp.header("etag");
    m_ranges.lastModified = resp.header("last-modified");
    m_ranges.file.emplace(m_fd, m_ranges.total, md5Checkable(resp));
    if (m_ranges.record)
        m_ranges.record->begun(m_fd, m_into.partial,
                               {m_ranges.etag, m_ranges.lastModified, m_ranges.total}, {});
    m_first.emplace(m_ranges, m_buf, 0, rangeSize);
    startStreams();
    return m_first->fits(resp, m_req.sinkError);
}

bool RangedDownload::take(const char* data, std::size_t len) {
    if (m_mode == Mode::Ranged)
        return m_first->take(data, len, m_req.sinkError);
    m_limit.take(len);
    if (m_whole->write(data, len))
        return true;
    m_req.sinkError = writeError(m_whole->error());
    return false;
}

// The streams beside the first request's, one per range at most.
void RangedDownload::startStreams() {
    const int more = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(m_streamCount - 1), m_ranges.count - 1));
    try {
        for (int t = 0; t < more; ++t)
            m_streams.emplace_back([r = &m_ranges] {
                try {
                    AlignedBuffer own(kStreamBuffer);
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
        if (m_streams.empty())
            m_ranges.fail(S3Failure(0, "", e.what()));
    }
}

void RangedDownload::joinStreams() {
    for (auto& t : m_streams)
        t.join();
    m_streams.clear();
}

// After the first range's answer: the ranges left, taken on this thread too, then the checks.
std::uint64_t RangedDownload::finishRanged(const Response& resp) {
    std::string why;
    if (!m_first->flush(why) || m_first->at() != m_first->end()) {
        m_ranges.fail(S3Failure(
            0, "", why.empty() ? "The download ended early: its first range stopped short." : why));
    } else {
        m_ranges.whole(0);
        takeRanges(m_ranges, m_buf, nullptr);
    }
    joinStreams();
    if (m_ranges.firstError)
        throw *m_ranges.firstError;
    if (!m_ranges.file->finish())
        throw S3Failure(0, "", writeError(m_ranges.file->error()));
    try {
        checkDownload(resp, m_ranges.file->md5Hex());
    } catch (const S3Failure& e) {
        // The bytes kept from the run before may be what is wrong (a disk that lost them): the
        // object is fetched anew before its fault is told.
        if (m_goesOn)
            throw S3Failure(0, kStartAnew, e.what());
        throw;
    }
    return m_ranges.total;
}

// The object into the temporary file, in one GET or in ranges as the settings ask. Returns the
// bytes written.
std::uint64_t fetchObject(S3Client& client, const std::string& bucket, const std::string& key,
                          const DownloadInto& into, const DownloadSettings& settings) {
    // What an earlier run left goes on in ranges, one stream or several.
    if (settings.streams <= 1 && !into.kept) {
        RateLimit limit(settings.limit);
        return fetchWhole(client, bucket, key, into.fd, limit, into.dest);
    }
    return RangedDownload(client, bucket, key, into, settings).fetch();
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
// running download holds: what killed downloads of the same target left. Only the user's own
// regular files are touched, and empty ones only with emptyToo: where temporary files are
// named before they are locked, an empty one may be of a download that has just begun.
void removeLeftovers(const fs::path& folder, const std::string& prefix,
                     const std::string& olderPrefix, bool emptyToo) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 && name.rfind(olderPrefix, 0) != 0)
            continue;
        FileDescriptor fd(
            ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_size == 0 && !emptyToo) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlink(entry.path().c_str());
    }
}

// A new temporary file for a download, in folder, its name beginning with prefix; sets path.
// It is made without a name, locked, and then given one, so that no run sees it unlocked while
// its download goes on (an empty one among them); where the file system cannot make a file
// without a name, it is made under its name and locked at once.
FileDescriptor newPartial(const fs::path& folder, const std::string& prefix, std::string& path,
                          bool& lockedBeforeNamed) {
    lockedBeforeNamed = true;
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        static const char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 6; ++i)
                name += kLetters[random() % (sizeof kLetters - 1)];
            path = (folder / name).string();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return fd;
            if (errno != EEXIST)
                break;
        }
    }
    lockedBeforeNamed = false;
    std::string tmpl = (folder / (prefix + "XXXXXX")).string();
    fd = FileDescriptor(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() >= 0)
        ::flock(fd.get(), LOCK_EX | LOCK_NB);
    path = tmpl;
    return fd;
}

// A download that failed for want of the link or the server (no answer, too slow, or the server's
// own trouble after the retries) keeps what it wrote for the next run; a refusal, a failed check,
// a write that failed or a stop does not.
bool keptForNextRun(const S3Failure& e) {
    return (e.status == 0 && e.code == kNoAnswer) || e.status >= 500;
}

} // namespace

std::string download(Config& cfg, S3Client& client, const RemotePath& source,
                     const std::string& target, std::uint64_t& bytes) {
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
    // name is short whatever the target's, and is held locked while the download runs. The one
    // that an earlier run of this very download left, recorded, is gone on with; those of other
    // earlier downloads of the same target that nobody holds are left over, and removed.
    const std::string prefix = partialPrefix(dest.filename().string());
    const fs::path absolute = fs::absolute(dest, ec);
    DownloadRecord record(cfg.dir() / "downloads", client.endpoint().base, source.bucket,
                          source.key, (ec ? dest : absolute).lexically_normal().string());
    std::optional<KeptPartial> kept = record.takeOver(settings.resumeSeconds);
    client.setPace(transferPace(client.pace(), settings.limit, settings.streams));
    const std::string destName = dest.string();

    for (;;) {
        std::string tmp;
        FileDescriptor fd;
        bool lockedBeforeNamed = false;
        if (kept) {
            tmp = kept->path;
            fd = std::move(kept->fd);
        } else {
            fd = newPartial(folder, prefix, tmp, lockedBeforeNamed);
            if (fd.get() < 0)
                throw fail("Unable to write in `" + folder.string() + "`: " + errnoText() + ".");
        }
        // This download's own file is locked, so it stays.
        removeLeftovers(folder, prefix, "." + dest.filename().string() + ".mc-partial-",
                        lockedBeforeNamed);
        // Whether the temporary name still gives the file this download writes through fd:
        // another user who can write in the folder may have put something else there.
        auto ownsTmp = [&] {
            struct stat named {
            }, open{};
            return ::lstat(tmp.c_str(), &named) == 0 && ::fstat(fd.get(), &open) == 0 &&
                   named.st_dev == open.st_dev && named.st_ino == open.st_ino;
        };
        auto dropTmp = [&] {
            record.ended();
            if (ownsTmp())
                ::unlink(tmp.c_str());
        };
        try {
            Progress::instance().begin(0);
            const DownloadInto into{fd.get(), tmp, destName,
                                    settings.resumeSeconds > 0 ? &record : nullptr,
                                    kept ? &*kept : nullptr};
            const std::uint64_t written =
                fetchObject(client, source.bucket, source.key, into, settings);
            record.stop();

            // A file replaced keeps its permissions (a private file stays private); a new one
            // gets what the user's mask allows.
            struct stat old {};
            if (::stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
                ::fchmod(fd.get(), old.st_mode & 0777);
            } else {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                ::fchmod(fd.get(), 0666 & ~mask);
            }
            if (::fsync(fd.get()) != 0)
                throw S3Failure(0, "",
                                "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
            if (!ownsTmp())
                throw S3Failure(0, "",
                                "The temporary file `" + tmp +
                                    "` was replaced by something else while the object was "
                                    "written to it, so it was not kept.");
            if (::rename(tmp.c_str(), dest.c_str()) != 0)
                throw S3Failure(0, "",
                                "Unable to replace `" + dest.string() + "`: " + errnoText() + ".");
            record.ended();
            if (::close(fd.release()) != 0)
                throw S3Failure(0, "",
                                "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
            bytes = written;
            Progress::instance().end();
        } catch (const S3Failure& e) {
            if (kept && e.code == kStartAnew) {
                dropTmp();
                kept.reset();
                continue;
            }
            if (keptForNextRun(e) && record.held())
                record.left();
            else
                dropTmp();
            throw fail(e.what());
        } catch (...) {
            dropTmp();
            throw;
        }
        return dest.string();
    }
}

} // namespace ombrix::mc
