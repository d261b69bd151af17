#include "s3.hpp"

#include "format.hpp"
#include "progress.hpp"
#include "ratelimit.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ombrix::mc {

namespace {

// Transient failures get this many tries in all, the waits doubling from the first: short
// enough that a dead server is reported within seconds.
constexpr int attempts = 4;
constexpr long firstBackoffMs = 200;
// The longest wait between two tries of a transfer whose link is down.
constexpr long longestBackoffMs = 4000;
// A transfer that moves no byte for this long has stalled.
constexpr long stallSeconds = 60;
constexpr long connectSeconds = 10;

S3Failure stoppedFailure(const Request& req) {
    return S3Failure(0, "Stopped",
                     req.countsProgress ? "The transfer was stopped." : "The command was stopped.");
}

// Whether the request is to end now: a stop was asked for, and it is not one of the clean-up.
bool stopping(const Request& req) {
    return stopRequested() && !req.afterStop;
}

long long steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits ms before a retry; a stop ends the wait at once.
void pause(const Request& req, long ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping(req) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// How long a server that is busy asks to be left alone (Retry-After, in seconds or as a date),
// within the longest a request may stand still; 0 when it does not say.
long retryAfterMs(const Response& resp, std::optional<std::time_t> serverNow) {
    const std::string value = resp.header("retry-after");
    if (value.empty())
        return 0;
    long long seconds = 0;
    if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
        seconds = value.size() > 6 ? stallSeconds : std::stoll(value);
    } else if (const auto at = parseHttpDate(value)) {
        seconds = *at - serverNow.value_or(std::time(nullptr));
    }
    return static_cast<long>(std::clamp<long long>(seconds, 0, stallSeconds) * 1000);
}

// True when a connection failed as this process (or the system) can open no more files: a local
// reason, which the connection error does not tell.
bool outOfDescriptors(long osErrno) {
    return osErrno == EMFILE || osErrno == ENFILE;
}

bool validHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// The certificates of the PEM files in dir.
std::vector<X509*> readCertificates(const std::filesystem::path& dir) {
    std::vector<X509*> certs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (!f)
            continue;
        while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr))
            certs.push_back(cert);
        ERR_clear_error();
        std::fclose(f);
    }
    return certs;
}

// True when the folder holds hashed certificates. Trusting that folder alone lets OpenSSL read
// only the issuer it needs, where the default bundle file is parsed whole on every run (about
// 40 ms, more than the rest of a small request). The folder's authorities are trusted by default
// anyway, so nothing becomes trusted that was not before.
bool hashedCaFolder(const char* path) {
    if (!path || !*path)
        return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 10 && name.compare(8, 2, ".0") == 0 &&
            std::all_of(name.begin(), name.begin() + 8,
                        [](unsigned char c) { return std::isxdigit(c); }))
            return true;
    }
    return false;
}

} // namespace

// The system's trusted authorities (its hashed folder when there is one, as the environment may
// name it), and the extra ones of the configuration. A bundle file that the environment names is
// read too, unless it is the system's own bundle, whose authorities the folder holds. Found once a
// run; each new TLS connection is set up with them.
struct S3Client::Trust {
    explicit Trust(const std::filesystem::path& caDir) {
        const char* envDir = std::getenv(X509_get_default_cert_dir_env());
        dir = envDir && *envDir ? envDir : X509_get_default_cert_dir();
        const char* envFile = std::getenv(X509_get_default_cert_file_env());
        std::error_code ec;
        if (envFile && *envFile &&
            !std::filesystem::equivalent(envFile, X509_get_default_cert_file(), ec))
            file = envFile;
        hashed = hashedCaFolder(dir.c_str());
        extra = readCertificates(caDir);
    }
    ~Trust() {
        for (X509* cert : extra)
            X509_free(cert);
    }
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;

    void apply(SSL_CTX* ctx) const {
        if (hashed) {
            SSL_CTX_load_verify_dir(ctx, dir.c_str());
            if (!file.empty())
                SSL_CTX_load_verify_file(ctx, file.c_str());
        } else {
            SSL_CTX_set_default_verify_paths(ctx);
        }
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (X509* cert : extra)
            X509_STORE_add_cert(store, cert); // a certificate that is already there is no failure
        ERR_clear_error();
    }

    std::string dir;
    std::string file;
    bool hashed = false;
    std::vector<X509*> extra;
};

namespace {

// Failures that another try may mend: the connection broke, or none could be made.
bool transientOutcome(http::Outcome o) {
    switch (o) {
    case http::Outcome::CouldNotConnect:
    case http::Outcome::SendFailed:
    case http::Outcome::ReceiveFailed:
    case http::Outcome::GotNothing:
    case http::Outcome::Partial:
        return true;
    default:
        return false;
    }
}

bool transientStatus(long status, const std::string& code) {
    return status == 500 || status == 502 || status == 503 || status == 504 || code == "SlowDown" ||
           code == "RequestTimeout" || code == "InternalError";
}

std::string defaultMessage(long status) {
    switch (status) {
    case 301:
    case 307:
        return "The server redirects elsewhere; the URL may name the wrong endpoint.";
    case 400:
        return "The server refused the request as malformed.";
    case 403:
        return "Access Denied.";
    case 404:
        return "Object does not exist.";
    case 405:
        return "The server does not allow this request.";
    default:
        return "The server answered with HTTP status " + std::to_string(status) + ".";
    }
}

} // namespace

std::optional<Endpoint> parseEndpoint(std::string_view url, std::string& why) {
    Endpoint ep;
    std::string_view rest;
    if (url.substr(0, 8) == "https://") {
        rest = url.substr(8);
    } else if (url.substr(0, 7) == "http://") {
        ep.tls = false;
        rest = url.substr(7);
    } else {
        why = "The URL `" + std::string(url) + "` must begin with https:// or http://.";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.find_first_of("/?#@") != std::string_view::npos) {
        why = "The URL `" + std::string(url) +
              "` must name only a server and a port, without a path, query or user.";
        return std::nullopt;
    }
    std::string_view host = rest;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "The URL `" + std::string(url) + "` has an unclosed address bracket.";
            return std::nullopt;
        }
        host = rest.substr(0, close + 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            why = "The URL `" + std::string(url) + "` has text after its address.";
            return std::nullopt;
        }
        if (!after.empty())
            port = after.substr(1);
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    const bool bracketed = !host.empty() && host.front() == '[';
    if (host.empty() || (!bracketed && !std::all_of(host.begin(), host.end(), validHostChar)) ||
        (!bracketed && (host.front() == '.' || host.front() == '-'))) {
        why = "The URL `" + std::string(url) + "` does not name a valid server.";
        return std::nullopt;
    }
    if (rest.find(':') != std::string_view::npos && !bracketed && port.empty()) {
        why = "The URL `" + std::string(url) + "` has an empty port.";
        return std::nullopt;
    }
    if (!port.empty()) {
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        const long n = digits ? std::stol(std::string(port)) : 0;
        if (n < 1 || n > 65535) {
            why = "The URL `" + std::string(url) + "` has an invalid port.";
            return std::nullopt;
        }
        if ((ep.tls && n == 443) || (!ep.tls && n == 80))
            port = {};
    }
    ep.name = bracketed ? std::string(host.substr(1, host.size() - 2)) : std::string(host);
    ep.port = port.empty() ? (ep.tls ? "443" : "80") : std::string(port);
    ep.host = std::string(host) + (port.empty() ? "" : ":" + std::string(port));
    ep.base = (ep.tls ? "https://" : "http://") + ep.host;
    return ep;
}

bool parseError(const std::string& xml, std::string& code, std::string& message,
                std::string* region) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size()))
        return false;
    const pugi::xml_node err = doc.child("Error");
    if (!err)
        return false;
    code = err.child_value("Code");
    message = err.child_value("Message");
    if (region)
        *region = err.child_value("Region");
    return true;
}

bool emptyObjectRange(const std::string& contentRange) {
    const auto slash = contentRange.rfind('/');
    return contentRange.rfind("bytes ", 0) == 0 && slash != std::string::npos &&
           contentRange.compare(slash, std::string::npos, "/0") == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string Response::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

S3Client::S3Client(Endpoint endpoint, sigv4::Credentials creds, const std::filesystem::path& caDir)
    : m_endpoint(std::move(endpoint)), m_creds(std::move(creds)),
      m_trust(m_endpoint.tls ? std::make_unique<Trust>(caDir) : nullptr),
      m_shared([trust = m_trust.get()](SSL_CTX* ctx) {
          if (trust)
              trust->apply(ctx);
      }) {}

S3Client::~S3Client() {
    // The kept connection ends before what its TLS set-up points to.
    m_main.close();
}

struct S3Client::Attempt {
    explicit Attempt(Request& req) : req(req) {}

    Request& req;
    Response resp;
    std::vector<sigv4::Header> signedHeaders;
    std::uint64_t sent = 0;     // body bytes read from the file so far
    std::uint64_t received = 0; // body bytes handed to the sink
    bool sinkFailed = false;
    bool headersSeen = false;
    bool fileChanged = false;
    bool emptyRange = false; // the answer is a range of an empty object, whole with its headers
    std::uint64_t acknowledged = 0; // of a body from a file, counted before the answer
    http::Result result;
    bool failed() const { return result.outcome != http::Outcome::Done; }
};

std::string S3Client::pathOf(const Request& req) const {
    if (req.bucket.empty())
        return "/";
    return "/" + req.bucket + (req.key.empty() ? "" : "/" + req.key);
}

std::string fileDigest(Digest::Kind kind, int fd, std::uint64_t offset, std::uint64_t length) {
    Digest d(kind);
    std::vector<char> buf(1 << 20);
    std::uint64_t done = 0;
    while (done < length) {
        if (stopRequested())
            throw S3Failure(0, "Stopped", "The transfer was stopped.");
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
        const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw S3Failure(0, "",
                            n == 0 ? "The file became shorter while it was read."
                                   : std::string(std::strerror(errno)));
        d.update(buf.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return d.hex();
}

std::string S3Client::payloadHash(Request& req) const {
    // Over TLS the transport protects the body; over plain HTTP it is signed.
    if (m_endpoint.tls)
        return std::string(sigv4::kUnsignedPayload);
    if (req.fd < 0)
        return sha256Hex(req.body);
    return fileDigest(Digest::Kind::Sha256, req.fd, req.offset, req.length);
}

bool S3Client::heardWithin(long seconds) const {
    const long long last = m_lastHeardNs.load();
    return last != 0 && steadyNs() - last < static_cast<long long>(seconds) * 1000000000LL;
}

Response S3Client::perform(Request& req) {
    if (std::this_thread::get_id() == m_owner)
        return perform(req, m_main);
    static thread_local Connection own;
    return perform(req, own);
}

Response S3Client::perform(Request& req, Connection& conn) {
    const std::string hash = payloadHash(req);
    bool skewFixed = false;
    bool regionFixed = false;
    long backoff = firstBackoffMs;
    req.retriedAfterSending = 0;
    std::uint64_t counted = 0; // progress of the attempt before, given back when it is retried
    // The bytes of an upload's body that the server's side acknowledged, counted while they went:
    // taken back unless the server answers that it stored them.
    struct Unconfirmed {
        std::uint64_t bytes = 0;
        ~Unconfirmed() {
            if (bytes > 0)
                Progress::instance().giveBack(bytes);
        }
    } unconfirmed;
    for (int attempt = 1;; ++attempt) {
        if (stopping(req))
            throw stoppedFailure(req);
        if (counted > 0)
            Progress::instance().giveBack(std::exchange(counted, 0));
        unconfirmed.bytes = 0;
        Attempt a(req);
        if (req.sentMd5)
            req.sentMd5->reset();
        if (req.sinkReset)
            req.sinkReset();
        req.sinkError.clear();

        std::vector<sigv4::Header> headers = req.headers;
        headers.push_back({"host", m_endpoint.host});
        if (req.fd < 0 && !req.body.empty())
            headers.push_back({"content-md5", md5Base64(req.body)});
        sigv4::Credentials creds;
        {
            std::lock_guard lock(m_credsMutex);
            creds = m_creds;
        }
        const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(m_clockOffset.load());
        const std::string auth =
            sigv4::authorize(req.method, pathOf(req), req.query, headers, hash, creds, now);
        headers.push_back({"Authorization", auth});
        a.signedHeaders = std::move(headers);
        send(a, conn);
        if (a.result.answerBegan || a.result.received > 0)
            m_lastHeardNs = steadyNs();
        // A body sent from a file counts as the server's side acknowledges it, and whole once the
        // server has answered that it stored it (below): bytes that left the program may still
        // sit in the connection's buffers.
        if (req.countsProgress) {
            counted = a.received + a.acknowledged;
            unconfirmed.bytes = a.acknowledged;
        }
        // A request that succeeded did its work, which the caller must know of (a file stored,
        // an upload completed), stop or not; one that failed is not tried again once stopped.
        if (stopping(req) && a.failed())
            throw stoppedFailure(req);
        if (a.emptyRange) {
            a.resp.body.clear();
            return std::move(a.resp);
        }
        // After a stop, clean-up gets one try.
        const bool lastTry = attempt >= attempts || (req.afterStop && stopRequested());

        if (a.failed()) {
            const http::Outcome o = a.result.outcome;
            if (a.sinkFailed || !req.sinkError.empty())
                throw S3Failure(0, a.fileChanged ? "FileChanged" : "",
                                req.sinkError.empty() ? "Transfer stopped." : req.sinkError);
            if ((o == http::Outcome::CouldNotConnect || o == http::Outcome::CouldNotResolve) &&
                outOfDescriptors(a.result.osErrno))
                throw S3Failure(0, "",
                                "The client has run out of file descriptors (too many open "
                                "files), so it cannot connect to the server.");
            // A transfer over a link that broke after the server was heard from in this run is
            // tried again for as long as the pace allows a request to stand still, the waits
            // growing to a few seconds: a link down for half a minute does not fail the run.
            // A server that answers, but badly, gets the tries any request gets.
            const bool linkCameBack =
                req.countsProgress && !a.result.answerBegan &&
                !(req.afterStop && stopRequested()) &&
                heardWithin(m_pace.minRate > 0 ? m_pace.windowSeconds : stallSeconds);
            if (transientOutcome(o) && (!lastTry || linkCameBack)) {
                if (o != http::Outcome::CouldNotConnect)
                    ++req.retriedAfterSending;
                pause(req, backoff);
                backoff = std::min(backoff * 2, longestBackoffMs);
                continue;
            }
            std::string text = a.result.text;
            if (o == http::Outcome::TooSlow)
                text = "The server was too slow: less than " + std::to_string(m_pace.minRate) +
                       " bytes a second moved for " + std::to_string(m_pace.windowSeconds) +
                       " seconds.";
            if (o == http::Outcome::TimedOut && a.resp.status == 0 && a.sent + a.received > 0)
                text = "The transfer stalled: " + text;
            throw S3Failure(0, kNoAnswer, text);
        }
        const long status = a.resp.status;
        std::string code, message, region;
        if (status >= 200 && status < 300 &&
            !(req.errorInSuccess && parseError(a.resp.body, code, message))) {
            if (req.countsProgress && req.fd >= 0) {
                unconfirmed.bytes = 0;
                Progress::instance().add(a.sent - a.acknowledged);
            }
            return std::move(a.resp);
        }
        if (status < 200 || status >= 300)
            parseError(a.resp.body, code, message, &region);
        if (region.empty())
            region = a.resp.header("x-amz-bucket-region");

        const auto serverTime = parseHttpDate(a.resp.header("date"));
        const bool skewed =
            code == "RequestTimeTooSkewed" ||
            (status == 403 && serverTime && std::llabs(*serverTime - now) > 15 * 60);
        if (skewed && serverTime && !skewFixed) {
            skewFixed = true;
            m_clockOffset = static_cast<long long>(*serverTime - std::time(nullptr));
            continue;
        }
        if (!region.empty() && region != creds.region && !regionFixed &&
            (status == 400 || status == 301 || code == "AuthorizationHeaderMalformed")) {
            regionFixed = true;
            std::lock_guard lock(m_credsMutex);
            m_creds.region = region;
            continue;
        }
        if (transientStatus(status, code) && !lastTry) {
            ++req.retriedAfterSending;
            pause(req, std::max(backoff, retryAfterMs(a.resp, serverTime)));
            backoff *= 2;
            continue;
        }
        if (message.empty())
            message = code.empty() ? defaultMessage(status) : code;
        throw S3Failure(status, code, message);
    }
}

void S3Client::send(Attempt& a, Connection& conn) {
    Request& req = a.req;
    http::Exchange ex;
    ex.method = req.method;
    ex.target = sigv4::canonicalUri(pathOf(req));
    const std::string query = sigv4::canonicalQuery(req.query);
    if (!query.empty())
        ex.target += "?" + query;
    for (const auto& hd : a.signedHeaders)
        ex.headerLines.push_back(hd.name + ": " + hd.value);
    ex.headerLines.push_back("User-Agent: ombrix-mc/1.0");
    if (req.method == "PUT" || req.method == "POST")
        ex.headerLines.push_back("Content-Type: application/octet-stream");

    ex.connectSeconds = connectSeconds;
    // A request slower than the pace on average over its window fails (at least one byte a second
    // over a minute when the pace asks for none).
    ex.minRate = std::max<std::uint64_t>(m_pace.minRate, 1);
    ex.windowSeconds = m_pace.minRate > 0 ? m_pace.windowSeconds : stallSeconds;
    if (req.afterStop && stopRequested())
        ex.totalMs = kStopGraceMs;
    // Asked at least every quarter of a second while nothing moves, so a stop is seen in time by
    // every request, those of a listing or of an upload's start and end too.
    if (!req.afterStop)
        ex.stop = [] {
            Progress::instance().flush();
            return stopRequested();
        };

    ex.onHead = [&a](const http::Head& head) {
        a.resp.status = head.status;
        a.resp.headers = head.headers;
        // A range of an empty object (some servers answer one, "bytes 0-0/0", claiming a byte
        // they never send) has nothing to wait for: the answer ends with its head.
        if (head.status == 206 && emptyObjectRange(a.resp.header("content-range"))) {
            a.emptyRange = true;
            return http::Verdict::End;
        }
        return http::Verdict::Go;
    };
    ex.onBody = [&a](const char* data, std::size_t len) {
        const long status = a.resp.status;
        if (status >= 200 && status < 300 && a.req.sink) {
            if (!std::exchange(a.headersSeen, true) && a.req.onHeaders &&
                !a.req.onHeaders(a.resp)) {
                a.sinkFailed = true;
                return false;
            }
            if (a.req.countsProgress) {
                if (stopRequested())
                    return false;
                if (a.received == 0 && a.req.answerIsTotal)
                    Progress::instance().setTotal(
                        std::strtoull(a.resp.header("content-length").c_str(), nullptr, 10));
                Progress::instance().add(len);
            }
            if (!a.req.sink(data, len)) {
                a.sinkFailed = true;
                return false;
            }
            a.received += len;
            return true;
        }
        // Bodies kept in memory are listings and error documents; a huge one is not ours.
        if (a.resp.body.size() + len > 64 * 1024 * 1024)
            return false;
        a.resp.body.append(data, len);
        return true;
    };

    if (req.method == "HEAD") {
        ex.headOnly = true;
    } else if (req.fd >= 0) {
        ex.hasBody = true;
        ex.bodySize = req.length;
        // The body's last byte counts with the answer: a figure at the whole says it is stored.
        if (req.countsProgress && req.length > 0)
            ex.onAcknowledged = [&a](std::uint64_t acknowledged) {
                acknowledged = std::min(acknowledged, a.req.length - 1);
                if (acknowledged <= a.acknowledged)
                    return;
                Progress::instance().add(acknowledged - a.acknowledged);
                a.acknowledged = acknowledged;
            };
        ex.read = [&a](char* buf, std::size_t size) -> long {
            const std::uint64_t left = a.req.length - a.sent;
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
            if (a.req.sendLimit)
                want = a.req.sendLimit->portion(want);
            if (want == 0)
                return 0;
            if (a.req.countsProgress && stopRequested())
                return -1;
            ssize_t got;
            do {
                got = ::pread(a.req.fd, buf, want, static_cast<off_t>(a.req.offset + a.sent));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                a.req.sinkError = got == 0 ? "The file became shorter while it was sent."
                                           : std::string(std::strerror(errno));
                return -1;
            }
            // The whole body is read: it went out of the file as the command found it, or the
            // request ends before the server has all of it.
            struct stat now {};
            if (a.req.unchangedFile && a.sent + static_cast<std::uint64_t>(got) == a.req.length &&
                (::fstat(a.req.fd, &now) != 0 || !sameFile(now, *a.req.unchangedFile))) {
                a.fileChanged = true;
                a.req.sinkError = "The file changed while it was sent.";
                return -1;
            }
            if (a.req.sentMd5)
                a.req.sentMd5->update(buf, static_cast<std::size_t>(got));
            a.sent += static_cast<std::uint64_t>(got);
            if (a.req.sendLimit)
                a.req.sendLimit->take(static_cast<std::uint64_t>(got));
            return static_cast<long>(got);
        };
    } else if (req.method == "PUT" || req.method == "POST") {
        ex.hasBody = true;
        ex.body = req.body.data();
        ex.bodySize = req.body.size();
    }

    const http::Server server{m_endpoint.tls, m_endpoint.name, m_endpoint.port};
    a.result = conn.exchange(server, m_shared, ex);
}

} // namespace ombrix::mc
