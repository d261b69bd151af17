#include "http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ombrix::mc::http {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait goes without asking the caller whether to stop.
constexpr int kSliceMs = 100;
// An answer's head (status line and headers, interim answers included) larger than this is not
// one of S3's.
constexpr std::size_t kMostHeadBytes = 256 * 1024;

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

bool isIpv6(const std::string& host) {
    in6_addr a6{};
    return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool isAddress(const std::string& host) {
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || isIpv6(host);
}

// An HTTPS proxy is reached over TLS set up by the same callback as the server's connection, so
// the server's name must not be required of it there (curl still checks each of the two names).
bool tlsProxyInEnvironment() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && std::strncmp(value, "https://", 8) == 0)
            return true;
    }
    return false;
}

// "HTTP/1.x ddd", then a reason after a blank or nothing: anything else is not an answer of
// HTTP/1.1 (a status of four digits is not read as its first three).
bool statusLine(std::string_view line, long& status) {
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || (line[7] != '0' && line[7] != '1') ||
        line[8] != ' ')
        return false;
    for (std::size_t i = 9; i < 12; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    if (line.size() > 12 && line[12] != ' ')
        return false;
    status = std::strtol(std::string(line.substr(9, 3)).c_str(), nullptr, 10);
    return status >= 100;
}

} // namespace

HeadReader::Step HeadReader::bad(std::string why) {
    m_why = std::move(why);
    return Step::Bad;
}

HeadReader::Step HeadReader::line(std::string_view raw) {
    if (m_done)
        return Step::More; // a trailer of a chunked body
    m_bytes += raw.size();
    if (m_bytes > kMostHeadBytes)
        return bad("The server's answer has too long a head.");
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r'))
        raw.remove_suffix(1);
    if (m_awaitStatus) {
        m_head = Head{};
        m_contentLength.clear();
        if (!statusLine(raw, m_head.status))
            return bad("The server's answer is not HTTP.");
        m_awaitStatus = false;
        return Step::More;
    }
    if (!raw.empty()) {
        const auto colon = raw.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return Step::More;
        const std::string name = lower(std::string(raw.substr(0, colon)));
        std::string value = trim(raw.substr(colon + 1));
        if (name == "content-length") {
            // Two lengths that differ leave the answer's end to whoever reads it: refused.
            if (!m_contentLength.empty() && m_contentLength != value)
                return bad("The server's answer has two different lengths.");
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(),
                             [](unsigned char c) { return c >= '0' && c <= '9'; }))
                return bad("The server's answer has an invalid length.");
            m_contentLength = value;
        }
        m_head.headers[name] = std::move(value);
        return Step::More;
    }
    // The end of a head: an interim answer's is followed by another.
    if (m_head.status < 200) {
        m_awaitStatus = true;
        return Step::More;
    }
    m_done = true;
    return Step::Done;
}

// The sockets that curl opened for a connection's pool and has not closed yet: once connected,
// the kept connection's alone (the other addresses tried are closed by then). curl tells the
// socket of a transfer only once it has ended, and an upload is looked at while it goes.
struct Connection::Sockets {
    std::vector<curl_socket_t> open;
    Result* opening = nullptr; // the exchange under way, told why a socket could not be opened
};

struct Shared::Impl {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::function<void(SSL_CTX*)> trust;
};

Shared::Shared(std::function<void(SSL_CTX*)> trust) : m_impl(std::make_unique<Impl>()) {
    initLibrary();
    m_impl->trust = std::move(trust);
    CURLSH* share = curl_share_init();
    if (!share)
        return;
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
            static_cast<Impl*>(user)->locks[data].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<Impl*>(user)->locks[data].unlock();
        });
    curl_share_setopt(share, CURLSHOPT_USERDATA, m_impl.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    m_impl->share = share;
}

Shared::~Shared() {
    if (m_impl->share)
        curl_share_cleanup(m_impl->share);
}

namespace {

// The state of one exchange.
struct Io {
    Io(const Server& server, Shared::Impl& shared, Exchange& ex, Result& res)
        : server(server), shared(shared), ex(ex), res(res) {}

    const Server& server;
    Shared::Impl& shared;
    Exchange& ex;
    Result& res;
    CURL* handle = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    HeadReader reader;
    bool endedByHead = false;
    std::uint64_t bodyOffset = 0; // of a body from memory
    std::uint64_t bodyGiven = 0;  // the request's body bytes handed to the connection
    std::uint64_t answerBody = 0;

    // A failure that the exchange's own checks found (they end curl's transfer).
    bool failedHere = false;

    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point windowStart;
    std::uint64_t windowBytes = 0;

    const Connection::Sockets* sockets = nullptr;
    // The body bytes last told as acknowledged, and when the figure was last looked at.
    std::uint64_t acknowledged = 0;
    Clock::time_point acknowledgedAt;

    // Both directions count, so an upload and a download are held to the same pace.
    std::uint64_t moved() const { return res.sent + res.received; }

    // What of the body the peer has acknowledged: the bytes curl wrote to the socket less what
    // still waits in its send queue. Over TLS the queue holds records, a little larger than the
    // body bytes they carry, so the figure errs low, never high; the request's head still queued
    // counts against the body the same way.
    void lookAtAcknowledged() {
        if (!ex.onAcknowledged || res.answerBegan || failedHere || bodyGiven == 0 || !sockets ||
            sockets->open.size() != 1)
            return;
        const auto at = Clock::now();
        if (at - acknowledgedAt < std::chrono::milliseconds(kSliceMs))
            return;
        acknowledgedAt = at;
        curl_off_t written = 0;
        int queued = 0;
        if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &written) != CURLE_OK ||
            written <= 0 || ::ioctl(sockets->open.front(), SIOCOUTQ, &queued) != 0 || queued < 0)
            return;
        const std::uint64_t handed = std::min(static_cast<std::uint64_t>(written), bodyGiven);
        const std::uint64_t peer = handed - std::min(handed, static_cast<std::uint64_t>(queued));
        if (peer <= acknowledged)
            return;
        acknowledged = peer;
        ex.onAcknowledged(acknowledged);
    }

    void fail(Outcome o, std::string text) {
        if (failedHere)
            return;
        failedHere = true;
        res.outcome = o;
        res.text = std::move(text);
    }

    // Between waits: the caller's stop, the whole exchange's deadline and the pace.
    bool check() {
        if (ex.stop && ex.stop()) {
            fail(Outcome::Stopped, "The exchange was stopped.");
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            fail(Outcome::TimedOut,
                 "The request timed out after " + std::to_string(ex.totalMs) + " milliseconds.");
            return false;
        }
        if (now - windowStart >= std::chrono::seconds(ex.windowSeconds)) {
            const std::uint64_t need =
                ex.minRate * static_cast<std::uint64_t>(std::max(1L, ex.windowSeconds));
            if (moved() - windowBytes < need) {
                fail(Outcome::TooSlow, "Fewer than " + std::to_string(ex.minRate) +
                                           " bytes a second moved over " +
                                           std::to_string(ex.windowSeconds) + " seconds.");
                return false;
            }
            windowStart = now;
            windowBytes = moved();
        }
        return true;
    }

    // One line of an answer's head as the connection gave it; false ends the exchange.
    bool headLine(std::string_view raw) {
        res.received += raw.size();
        res.answerBegan = true;
        switch (reader.line(raw)) {
        case HeadReader::Step::More:
            return true;
        case HeadReader::Step::Bad:
            fail(Outcome::BadAnswer, reader.why());
            return false;
        case HeadReader::Step::Done:
            break;
        }
        const Head& head = reader.head();
        // A success before the server had the whole request is not one: what it stored, if
        // anything, is not what was sent.
        const bool withBody = ex.hasBody || ex.method == "PUT" || ex.method == "POST";
        if (withBody && bodyGiven < ex.bodySize && head.status >= 200 && head.status < 300) {
            fail(Outcome::BadAnswer,
                 "The server answered success before it had the whole request.");
            return false;
        }
        if (ex.onHead) {
            switch (ex.onHead(head)) {
            case Verdict::Go:
                break;
            case Verdict::End:
                endedByHead = true;
                return false;
            case Verdict::Abort:
                fail(Outcome::Refused, "The answer was refused.");
                return false;
            }
        }
        return true;
    }

    bool bodyBytes(const char* data, std::size_t len) {
        res.received += len;
        answerBody += len;
        if (ex.onBody && !ex.onBody(data, len)) {
            fail(Outcome::Refused, "The answer's body was refused.");
            return false;
        }
        return true;
    }

    // Up to size bytes of the request's body into buf; 0 at its end, -1 to refuse.
    long requestBytes(char* buf, std::size_t size) {
        const std::uint64_t left = ex.bodySize - bodyGiven;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
        if (want == 0)
            return 0;
        long n;
        if (ex.body) {
            std::memcpy(buf, ex.body + bodyOffset, want);
            bodyOffset += want;
            n = static_cast<long>(want);
        } else if (ex.read) {
            n = ex.read(buf, want);
            if (n == 0 && left > 0)
                n = -1;
        } else {
            n = -1;
        }
        if (n < 0) {
            fail(Outcome::Refused, "The request's body was refused.");
            return -1;
        }
        bodyGiven += static_cast<std::uint64_t>(n);
        res.sent += static_cast<std::uint64_t>(n);
        return n;
    }

    // What curl's own ending means here, when the exchange's checks did not end it.
    void ended(CURLcode code) {
        if (failedHere || endedByHead || code == CURLE_OK) {
            if (code == CURLE_OK && !failedHere && !endedByHead && !reader.done() && !ex.headOnly)
                fail(Outcome::BadAnswer, "The server's answer is not HTTP.");
            return;
        }
        const std::string why = errorText[0] ? errorText : curl_easy_strerror(code);
        const std::string where = server.host + " port " + server.port;
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            fail(Outcome::CouldNotResolve, "Could not resolve the server " + server.host + ".");
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
            fail(Outcome::CouldNotResolve, "Could not resolve the proxy: " + why + ".");
            break;
        case CURLE_COULDNT_CONNECT:
            fail(Outcome::CouldNotConnect, "Could not connect to " + where + ": " +
                                               (res.osErrno ? std::strerror(res.osErrno) : why) +
                                               ".");
            break;
        case CURLE_OPERATION_TIMEDOUT:
            fail(Outcome::TimedOut, "Connecting to " + where + " timed out after " +
                                        std::to_string(ex.connectSeconds) + " seconds.");
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            fail(Outcome::TlsFailed, "The server's certificate is not trusted: " + why + ".");
            break;
        case CURLE_SSL_CONNECT_ERROR: {
            // A connection that breaks in the handshake is the link's failure, not the TLS's.
            long osErrno = 0;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
            if (osErrno != 0 || std::strstr(errorText, "SSL_ERROR_SYSCALL") ||
                std::strstr(errorText, "unexpected eof")) {
                fail(Outcome::CouldNotConnect,
                     "The connection to " + where + " broke in the TLS handshake: " + why + ".");
                break;
            }
            fail(Outcome::TlsFailed, "The TLS handshake failed: " + why + ".");
            break;
        }
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            fail(Outcome::TlsFailed, "The TLS handshake failed: " + why + ".");
            break;
        case CURLE_SEND_ERROR:
            fail(Outcome::SendFailed, "The connection failed while the request was sent: " + why);
            break;
        case CURLE_GOT_NOTHING:
            fail(Outcome::GotNothing, "The server closed the connection without an answer.");
            break;
        case CURLE_PARTIAL_FILE: {
            const std::string& contentLength = reader.contentLength();
            const std::uint64_t length = std::strtoull(contentLength.c_str(), nullptr, 10);
            if (reader.done() && !contentLength.empty() && length > answerBody)
                fail(Outcome::Partial, "The server closed the connection with " +
                                           std::to_string(length - answerBody) +
                                           " bytes of its answer still to come.");
            else
                fail(Outcome::Partial,
                     "The server closed the connection in the middle of its answer.");
            break;
        }
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
            fail(Outcome::BadAnswer, "The server's answer is not HTTP.");
            break;
        case CURLE_OUT_OF_MEMORY:
            fail(Outcome::BadAnswer, reader.done() ? "The server's answer is too large."
                                                   : "The server's answer has too long a head.");
            break;
        case CURLE_RECV_ERROR:
            // curl says so of chunked framing that does not read.
            if (reader.done() && std::strstr(errorText, "chunk"))
                fail(Outcome::BadAnswer, "The server's answer has a broken chunk.");
            else if (!res.answerBegan && std::strstr(errorText, "CONNECT"))
                fail(Outcome::CouldNotConnect, "The proxy did not open a tunnel: " + why + ".");
            else
                fail(Outcome::ReceiveFailed,
                     "The connection failed while the answer came in: " + why);
            break;
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            fail(Outcome::Refused, "The exchange was refused: " + why);
            break;
        default:
            fail(res.answerBegan ? Outcome::ReceiveFailed : Outcome::SendFailed, why);
            break;
        }
    }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto& io = *static_cast<Io*>(user);
    return io.headLine(std::string_view(data, size * n)) ? size * n : 0;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t n, void* user) {
    auto& io = *static_cast<Io*>(user);
    return io.bodyBytes(data, size * n) ? size * n : 0;
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
    auto& io = *static_cast<Io*>(user);
    const long got = io.requestBytes(buf, size * n);
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(got);
}

// Sockets are opened here so that the reason of a failure is kept: curl says only that it could
// not connect, and running out of descriptors is told as such.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
    auto& sockets = *static_cast<Connection::Sockets*>(user);
    const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd < 0) {
        if (sockets.opening)
            sockets.opening->osErrno = errno;
        return CURL_SOCKET_BAD;
    }
    sockets.open.push_back(fd);
    return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
    auto& open = static_cast<Connection::Sockets*>(user)->open;
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
    return ::close(fd);
}

// Each new TLS connection: the client's authorities, and the server's name or address required of
// its certificate by OpenSSL too (a wildcard only for a whole leftmost label, never the subject's
// common name), besides curl's own check.
CURLcode onTlsContext(CURL*, void* sslCtx, void* user) {
    auto& io = *static_cast<Io*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    if (io.shared.trust)
        io.shared.trust(ctx);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (!tlsProxyInEnvironment()) {
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                                   X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        const int set = isAddress(io.server.host)
                            ? X509_VERIFY_PARAM_set1_ip_asc(param, io.server.host.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, io.server.host.c_str(), 0);
        if (set != 1)
            return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

} // namespace

Connection::Connection() : m_sockets(std::make_unique<Sockets>()) {}

Connection::~Connection() {
    close();
}

void Connection::close() {
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    m_multi = nullptr;
    m_key.clear();
}

Result Connection::exchange(const Server& server, Shared& shared, Exchange& ex) {
    initLibrary();
    Result res;
    Io io(server, *shared.impl(), ex, res);
    const auto started = Clock::now();
    if (ex.totalMs > 0)
        io.deadline = started + std::chrono::milliseconds(ex.totalMs);
    io.windowStart = started;

    const std::string key = (server.tls ? "https://" : "http://") +
                            (isIpv6(server.host) ? "[" + server.host + "]" : server.host) + ":" +
                            server.port;
    if (m_multi && m_key != key)
        close();
    if (!m_multi) {
        m_multi = curl_multi_init();
        if (!m_multi) {
            io.fail(Outcome::CouldNotConnect, "The HTTP library could not be set up.");
            return res;
        }
        // One connection a thread, kept for its next request.
        curl_multi_setopt(static_cast<CURLM*>(m_multi), CURLMOPT_MAXCONNECTS, 1L);
        m_key = key;
    }
    CURLM* multi = static_cast<CURLM*>(m_multi);
    CURL* h = curl_easy_init();
    if (!h) {
        io.fail(Outcome::CouldNotConnect, "The HTTP library could not be set up.");
        return res;
    }
    io.handle = h;
    const std::string url = key + ex.target;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 0L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // The authorities are the trust callback's alone: the library's built-in bundle is not read
    // on top of them (parsed whole, it costs more than a small request).
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &io);
    if (shared.impl()->share)
        curl_easy_setopt(h, CURLOPT_SHARE, shared.impl()->share);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ex.connectSeconds);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, io.errorText);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    // The pool's connections outlive this exchange: the sockets are the Connection's to know.
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, m_sockets.get());
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, m_sockets.get());
    m_sockets->opening = &res;
    io.sockets = m_sockets.get();
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &io);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &io);

    const bool withBody = ex.hasBody || ex.method == "PUT" || ex.method == "POST";
    if (ex.headOnly || ex.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (withBody) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.bodySize));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &io);
        if (ex.method != "PUT")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    } else if (ex.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& line : ex.headerLines)
        list = curl_slist_append(list, line.c_str());
    // curl adds no header of its own to what was signed and sent.
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    CURLcode code = CURLE_OK;
    bool finished = false;
    if (curl_multi_add_handle(multi, h) != CURLM_OK) {
        io.fail(Outcome::CouldNotConnect, "The HTTP library could not start the request.");
        finished = true;
    }
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            io.fail(Outcome::ReceiveFailed, "The HTTP library failed.");
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                code = msg->data.result;
                finished = true;
            }
        }
        if (finished)
            break;
        io.lookAtAcknowledged();
        if (!io.check())
            break;
        const auto now = Clock::now();
        const auto until = std::min(io.deadline, now + std::chrono::milliseconds(kSliceMs));
        const int ms = static_cast<int>(std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        curl_multi_poll(multi, nullptr, 0, ms, nullptr);
    }
    if (finished)
        io.ended(code);
    curl_multi_remove_handle(multi, h);
    curl_easy_cleanup(h);
    curl_slist_free_all(list);
    m_sockets->opening = nullptr;
    // A connection whose exchange did not end well is not kept: what is left on it is unknown.
    if (res.outcome != Outcome::Done || io.endedByHead)
        close();
    return res;
}

} // namespace ombrix::mc::http
