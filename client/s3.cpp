#include "s3.hpp"

#include "format.hpp"
#include "progress.hpp"
#include "ratelimit.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pugixml.hpp>
#include <sys/socket.h>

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

// Waits ms before a retry; a stop ends the wait at once.
void pause(const Request& req, long ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping(req) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// True when a connection failed as this process (or the system) can open no more files: a local
// reason, which the connection error does not tell.
bool outOfDescriptors(long osErrno) {
    return osErrno == EMFILE || osErrno == ENFILE;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool validHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::vector<void*> loadCertificates(const std::filesystem::path& dir) {
    std::vector<void*> certs;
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

CURLcode setUpTls(CURL*, void* sslctx, void* userdata) {
    auto* setup = static_cast<TlsSetup*>(userdata);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    for (void* c : setup->extraCAs)
        X509_STORE_add_cert(store, static_cast<X509*>(c));
    ERR_clear_error(); // a certificate that is already there is not a failure
    if (setup->sessions)
        setup->sessions->prepare(sslctx);
    return CURLE_OK;
}

// The connection's newest TLS session, once an answer has begun: the server's session tickets
// came before it.
void observeTls(CURL* h, TlsSessions* sessions) {
    curl_tlssessioninfo* info = nullptr;
    if (sessions && curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
        info->backend == CURLSSLBACKEND_OPENSSL)
        sessions->observe(info->internals);
}

// True when the library's default CA folder holds hashed certificates. Trusting that folder alone
// lets OpenSSL read only the issuer it needs, where the default bundle file is parsed whole on
// every run (about 40 ms, more than the rest of a small request). The folder's authorities are
// trusted by default anyway, so nothing becomes trusted that was not before.
bool hashedCaFolder(CURL* h) {
    char* path = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAPATH, &path) != CURLE_OK || !path || !*path)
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

bool transientCurl(CURLcode c) {
    switch (c) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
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

Connection::Connection() : m_handle(curl_easy_init()) {
    if (!m_handle)
        throw S3Failure(0, "", "Unable to start the HTTP library.");
}

Connection::~Connection() {
    curl_easy_cleanup(m_handle);
}

S3Client::S3Client(Endpoint endpoint, sigv4::Credentials creds, const std::filesystem::path& caDir,
                   const std::filesystem::path& sessionDir)
    : m_endpoint(std::move(endpoint)), m_creds(std::move(creds)),
      m_tls{loadCertificates(caDir), nullptr}, m_caFolderOnly(hashedCaFolder(m_main.get())) {
    if (m_endpoint.tls && !sessionDir.empty())
        m_tls.sessions = std::make_unique<TlsSessions>(sessionDir, m_endpoint.host);
}

S3Client::~S3Client() {
    if (m_tls.sessions)
        m_tls.sessions->save();
    for (void* c : m_tls.extraCAs)
        X509_free(static_cast<X509*>(c));
}

struct S3Client::Attempt {
    Request& req;
    Response resp;
    std::vector<sigv4::Header> signedHeaders;
    std::uint64_t sent = 0;     // body bytes read from the file so far
    std::uint64_t received = 0; // body bytes handed to the sink
    bool sinkFailed = false;
    bool headersSeen = false;
    bool fileChanged = false;
    bool emptyRange = false; // the answer is a range of an empty object, whole with its headers
    long osErrno = 0;        // the system's error when a socket could not be opened
    CURL* handle = nullptr;
    TlsSessions* sessions = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    CURLcode code = CURLE_OK;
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

Response S3Client::perform(Request& req) {
    return perform(req, m_main);
}

Response S3Client::perform(Request& req, Connection& conn) {
    const std::string hash = payloadHash(req);
    bool skewFixed = false;
    bool regionFixed = false;
    long backoff = firstBackoffMs;
    req.retriedAfterSending = 0;
    std::uint64_t counted = 0; // progress of the attempt before, given back when it is retried
    for (int attempt = 1;; ++attempt) {
        if (stopping(req))
            throw stoppedFailure(req);
        if (counted > 0)
            Progress::instance().giveBack(std::exchange(counted, 0));
        Attempt a{req, {}, {}};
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
        if (req.countsProgress)
            counted = a.sent + a.received;
        // A transfer's bytes are not worth keeping once stopped; any other request that
        // succeeded did its work, which the caller must know of (a completed upload).
        if (stopping(req) && (req.countsProgress || a.code != CURLE_OK))
            throw stoppedFailure(req);
        if (a.emptyRange) {
            a.resp.body.clear();
            return std::move(a.resp);
        }
        // After a stop, clean-up gets one try.
        const bool lastTry = attempt >= attempts || (req.afterStop && stopRequested());

        if (a.code != CURLE_OK) {
            if (a.sinkFailed || !req.sinkError.empty())
                throw S3Failure(0, a.fileChanged ? "FileChanged" : "",
                                req.sinkError.empty() ? "Transfer stopped." : req.sinkError);
            if (a.code == CURLE_COULDNT_CONNECT && outOfDescriptors(a.osErrno))
                throw S3Failure(0, "",
                                "The client has run out of file descriptors (too many open "
                                "files), so it cannot connect to the server.");
            if (transientCurl(a.code) && !lastTry) {
                if (a.code != CURLE_COULDNT_CONNECT)
                    ++req.retriedAfterSending;
                pause(req, backoff);
                backoff *= 2;
                continue;
            }
            std::string text = a.errorText[0] ? a.errorText : curl_easy_strerror(a.code);
            if (a.code == CURLE_OPERATION_TIMEDOUT &&
                std::strncmp(text.c_str(), "Operation too slow", 18) == 0)
                text = "The server was too slow: less than " + std::to_string(m_pace.minRate) +
                       " bytes a second moved for " + std::to_string(m_pace.windowSeconds) +
                       " seconds.";
            if (a.code == CURLE_OPERATION_TIMEDOUT && a.resp.status == 0 && a.sent + a.received > 0)
                text = "The transfer stalled: " + text;
            throw S3Failure(0, "", text);
        }
        const long status = a.resp.status;
        std::string code, message, region;
        if (status >= 200 && status < 300 &&
            !(req.errorInSuccess && parseError(a.resp.body, code, message)))
            return std::move(a.resp);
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
            pause(req, backoff);
            backoff *= 2;
            continue;
        }
        if (message.empty())
            message = code.empty() ? defaultMessage(status) : code;
        throw S3Failure(status, code, message);
    }
}

namespace {

extern "C" std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto& resp = *static_cast<Response*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim answer such as 100 Continue came before it.
        resp.headers.clear();
        const auto blank = line.find(' ');
        resp.status = blank == std::string::npos ? 0 : std::atol(line.c_str() + blank + 1);
        return size * n;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        resp.headers[lower(line.substr(0, colon))] = value;
    }
    return size * n;
}

} // namespace

void S3Client::send(Attempt& a, Connection& conn) {
    CURL* h = conn.get();
    curl_easy_reset(h);
    Request& req = a.req;
    a.handle = h;
    a.sessions = m_tls.sessions.get();

    std::string url = m_endpoint.base + sigv4::canonicalUri(pathOf(req));
    const std::string query = sigv4::canonicalQuery(req.query);
    if (!query.empty())
        url += "?" + query;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_caFolderOnly)
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    if (!m_tls.extraCAs.empty() || m_tls.sessions) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, setUpTls);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &m_tls);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    // A request slower than the pace on average over its window fails (at least one byte a second
    // when the pace asks for none).
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::clamp<std::uint64_t>(m_pace.minRate, 1, LONG_MAX)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     m_pace.minRate > 0 ? m_pace.windowSeconds : stallSeconds);
    if (req.afterStop && stopRequested())
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kStopGraceMs);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, a.errorText);
    // Sockets are opened here so that the reason of a failure is kept: curl says only that it
    // could not connect.
    curl_easy_setopt(
        h, CURLOPT_OPENSOCKETFUNCTION,
        +[](void* user, curlsocktype, curl_sockaddr* addr) -> curl_socket_t {
            const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
            if (fd < 0)
                static_cast<Attempt*>(user)->osErrno = errno;
            return fd < 0 ? CURL_SOCKET_BAD : fd;
        });
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &a);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "ombrix-mc/1.0");
    curl_easy_setopt(
        h, CURLOPT_HEADERFUNCTION,
        +[](char* data, std::size_t size, std::size_t n, void* user) -> std::size_t {
            auto& at = *static_cast<Attempt*>(user);
            const std::size_t taken = onHeader(data, size, n, &at.resp);
            // A range of an empty object (some servers answer one, "bytes 0-0/0", claiming a
            // byte they never send) has nothing to wait for: the answer ends with its headers.
            const bool end = size * n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n');
            if (end && at.resp.status >= 200)
                observeTls(at.handle, at.sessions);
            if (end && at.resp.status == 206 && emptyObjectRange(at.resp.header("content-range"))) {
                at.emptyRange = true;
                return 0;
            }
            return taken;
        });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);

    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t n, void* user) -> std::size_t {
            auto& at = *static_cast<Attempt*>(user);
            const std::size_t len = size * n;
            const long status = at.resp.status;
            if (status >= 200 && status < 300 && at.req.sink) {
                if (!std::exchange(at.headersSeen, true) && at.req.onHeaders &&
                    !at.req.onHeaders(at.resp)) {
                    at.sinkFailed = true;
                    return 0;
                }
                if (at.req.countsProgress) {
                    if (stopRequested())
                        return 0;
                    if (at.received == 0 && at.req.answerIsTotal)
                        Progress::instance().setTotal(
                            std::strtoull(at.resp.header("content-length").c_str(), nullptr, 10));
                    Progress::instance().add(len);
                }
                if (!at.req.sink(data, len)) {
                    at.sinkFailed = true;
                    return 0;
                }
                at.received += len;
                return len;
            }
            // Bodies kept in memory are listings and error documents; a huge one is not ours.
            if (at.resp.body.size() + len > 64 * 1024 * 1024)
                return 0;
            at.resp.body.append(data, len);
            return len;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);

    if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req.fd >= 0) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.length));
        curl_easy_setopt(
            h, CURLOPT_READFUNCTION,
            +[](char* buf, std::size_t size, std::size_t n, void* user) -> std::size_t {
                auto& at = *static_cast<Attempt*>(user);
                const std::uint64_t left = at.req.length - at.sent;
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, left));
                if (at.req.sendLimit)
                    want = at.req.sendLimit->portion(want);
                if (want == 0)
                    return 0;
                if (at.req.countsProgress && stopRequested())
                    return CURL_READFUNC_ABORT;
                ssize_t got;
                do {
                    got =
                        ::pread(at.req.fd, buf, want, static_cast<off_t>(at.req.offset + at.sent));
                } while (got < 0 && errno == EINTR);
                if (got <= 0) {
                    at.req.sinkError = got == 0 ? "The file became shorter while it was sent."
                                                : std::string(std::strerror(errno));
                    return CURL_READFUNC_ABORT;
                }
                // The whole body is read: it went out of the file as the command found it, or the
                // request ends before the server has all of it.
                struct stat now {};
                if (at.req.unchangedFile &&
                    at.sent + static_cast<std::uint64_t>(got) == at.req.length &&
                    (::fstat(at.req.fd, &now) != 0 || !sameFile(now, *at.req.unchangedFile))) {
                    at.fileChanged = true;
                    at.req.sinkError = "The file changed while it was sent.";
                    return CURL_READFUNC_ABORT;
                }
                if (at.req.sentMd5)
                    at.req.sentMd5->update(buf, static_cast<std::size_t>(got));
                at.sent += static_cast<std::uint64_t>(got);
                if (at.req.countsProgress)
                    Progress::instance().add(static_cast<std::uint64_t>(got));
                if (at.req.sendLimit)
                    at.req.sendLimit->take(static_cast<std::uint64_t>(got));
                return static_cast<std::size_t>(got);
            });
        curl_easy_setopt(h, CURLOPT_READDATA, &a);
        if (req.method != "PUT")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "PUT" || req.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        if (req.method == "PUT")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (req.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& hd : a.signedHeaders)
        list = curl_slist_append(list, (hd.name + ": " + hd.value).c_str());
    // curl must not add headers of its own that could differ from what was signed.
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Accept:");
    if (req.method == "PUT" || req.method == "POST")
        list = curl_slist_append(list, "Content-Type: application/octet-stream");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    if (!req.afterStop) {
        // Called at least once a second even while no byte moves, so a stop is seen in time by
        // every request, those of a listing or of an upload's start and end too.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(
            h, CURLOPT_XFERINFOFUNCTION,
            +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                return stopRequested() ? 1 : 0;
            });
    }

    a.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.resp.status);
    curl_slist_free_all(list);
}

} // namespace ombrix::mc
