/*
 * Carries out one HTTP/1.1 request and its answer over a non-blocking socket, in the clear or
 * through OpenSSL. Connection::exchange() keeps or sets up the connection, sends the head and the
 * body, reads the answer's head and hands its body to the caller's callback. The bytes go through
 * an Io object that lives for one exchange and carries its deadline, pace and unread input; waits
 * for the socket are in Io::wait(), which also asks whether to stop. The socket outlives the
 * exchange only when the answer was read exactly to its end. Resolved addresses are shared by all
 * connections under knownMutex.
 */
#include "http.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ombrix::mc::http {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait goes without asking the caller whether to stop.
constexpr int kSliceMs = 250;
// An answer's head (status line and headers) larger than this is not one of S3's.
constexpr std::size_t kMostHeadBytes = 256 * 1024;
constexpr std::size_t kBufferSize = 64 * 1024;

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

bool isAddress(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The first of OpenSSL's queued errors, as text; the queue is emptied.
std::string tlsReason() {
    const unsigned long e = ERR_peek_error();
    std::string text;
    if (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        const char* reason = ERR_reason_error_string(e);
        text = reason ? reason : buf;
    }
    // Leftovers would be taken by a later SSL_get_error() for errors of its own call.
    ERR_clear_error();
    return text;
}

// Name resolution runs on a thread of its own, so that a stop is not held up by a slow resolver:
// the caller stops waiting, and the thread ends by itself.
struct Lookup {
    // Guards the fields below while the resolver thread may still write them; once finished is
    // seen, they no longer change and are read without it.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    int osErrno = 0; // the system's error, when the status says there was one
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result)
            ::freeaddrinfo(result);
    }
};

// The addresses found for each server, for the other connections of the run.
std::mutex knownMutex;
// Keyed by scheme, host and port, as the port is part of each stored address. Only lookups that
// are finished and gave addresses get in, so a failed name is asked for again.
std::map<std::string, std::shared_ptr<Lookup>> known;

} // namespace

// The state of one exchange on the connection.
struct Connection::Io {
    Io(Connection& conn, Exchange& ex, Result& res) : conn(conn), ex(ex), res(res) {}

    Connection& conn;
    Exchange& ex;
    Result& res;
    Clock::time_point deadline = Clock::time_point::max();
    // The pace is judged from the end of the connection's set-up.
    bool paced = false;
    Clock::time_point windowStart;
    // The count of moved() when the window began, not the bytes within it.
    std::uint64_t windowBytes = 0;
    std::string in; // bytes of the answer read but not yet used
    std::size_t inPos = 0;

    // Both directions count, so an upload and a download are held to the same pace.
    std::uint64_t moved() const { return res.sent + res.received; }

    // Records the outcome and hands it back, so that callers can return it at once; a text already
    // set is kept.
    Outcome fail(Outcome o, std::string text) {
        res.outcome = o;
        if (res.text.empty())
            res.text = std::move(text);
        return o;
    }

    void startPace() {
        paced = true;
        windowStart = Clock::now();
        windowBytes = moved();
    }

    // Between waits: the caller's stop, the whole exchange's deadline and the pace.
    Outcome check() {
        if (ex.stop && ex.stop())
            return fail(Outcome::Stopped, "The exchange was stopped.");
        const auto now = Clock::now();
        if (now >= deadline)
            return fail(Outcome::TimedOut, "The request timed out after " +
                                               std::to_string(ex.totalMs) + " milliseconds.");
        // Windows follow one another and do not slide: with a minRate of 1,000 and 30 seconds,
        // each must move 30,000 bytes, and a burst in one does not count for the next.
        if (paced && now - windowStart >= std::chrono::seconds(ex.windowSeconds)) {
            const std::uint64_t need =
                ex.minRate * static_cast<std::uint64_t>(std::max(1L, ex.windowSeconds));
            if (moved() - windowBytes < need)
                return fail(Outcome::TooSlow, "Fewer than " + std::to_string(ex.minRate) +
                                                  " bytes a second moved over " +
                                                  std::to_string(ex.windowSeconds) + " seconds.");
            windowStart = now;
            windowBytes = moved();
        }
        return Outcome::Done;
    }

    // Waits until the socket is ready for events (or until `until`); Done when it is.
    Outcome wait(short events, Clock::time_point until = Clock::time_point::max(),
                 short* revents = nullptr) {
        for (;;) {
            if (const Outcome o = check(); o != Outcome::Done)
                return o;
            const auto now = Clock::now();
            // This return leaves res untouched. The callers that pass a limit tell it from the
            // exchange's own deadline by res.outcome still being Done.
            if (now >= until)
                return Outcome::TimedOut;
            const auto end = std::min({until, deadline, now + std::chrono::milliseconds(kSliceMs)});
            // Rounded up: a rest of 0.4 ms cut to 0 would make poll() return at once and the loop
            // spin until the time is reached.
            const int ms =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
            pollfd p{conn.m_fd, events, 0};
            const int n = ::poll(&p, 1, std::max(ms, 0));
            if (n < 0 && errno != EINTR)
                return fail(Outcome::ReceiveFailed, std::strerror(errno));
            // Hang-ups and errors count as ready too; the next read or write then finds out what
            // happened. On 0 or an interrupting signal the loop goes round to check() again.
            if (n > 0) {
                if (revents)
                    *revents = p.revents;
                return Outcome::Done;
            }
        }
    }

    // Sends n bytes; `early` is set when the server began its answer before all of them went.
    Outcome write(const char* p, std::size_t n, bool* early = nullptr) {
        // After each step the loop either has moved bytes, and tries again at once, or knows which
        // event it lacks, and waits for it.
        while (n > 0) {
            long done;
            int want = 0;
            if (conn.m_ssl) {
                std::size_t written = 0;
                // SSL_get_error() looks at this thread's error queue, so it has to be empty before
                // the call it judges.
                ERR_clear_error();
                if (SSL_write_ex(conn.m_ssl, p, n, &written) == 1) {
                    done = static_cast<long>(written);
                } else {
                    // The _ex calls report failure as 0, and that is the return value
                    // SSL_get_error() wants.
                    const int err = SSL_get_error(conn.m_ssl, 0);
                    // TLS may need to read before it can write, so the event to wait for comes
                    // from the library and not from the direction.
                    if (err == SSL_ERROR_WANT_WRITE)
                        want = POLLOUT;
                    else if (err == SSL_ERROR_WANT_READ)
                        want = POLLIN;
                    else
                        return fail(Outcome::SendFailed,
                                    "The connection failed while the request was sent: " +
                                        (err == SSL_ERROR_SYSCALL && errno
                                             ? std::string(std::strerror(errno))
                                             : tlsReason()));
                    done = 0;
                }
            } else {
                // Without MSG_NOSIGNAL a connection closed by the server would raise SIGPIPE,
                // which ends the process by default.
                const ssize_t s = ::send(conn.m_fd, p, n, MSG_NOSIGNAL);
                if (s < 0 && errno == EINTR)
                    continue;
                if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    want = POLLOUT;
                    done = 0;
                } else if (s < 0) {
                    return fail(Outcome::SendFailed,
                                std::string("The connection failed while the request was sent: ") +
                                    std::strerror(errno));
                } else {
                    done = s;
                }
            }
            if (done > 0) {
                p += done;
                n -= static_cast<std::size_t>(done);
                res.sent += static_cast<std::uint64_t>(done);
                continue;
            }
            // The server may answer before the whole body is sent (an error it found in the
            // head): then the answer is read and the rest is not sent.
            short revents = 0;
            // With early given, the socket is watched for input as well, so that an answer is seen
            // while the body still waits to go out.
            const short events = static_cast<short>(want | (early ? POLLIN : 0));
            if (const Outcome o = wait(events, Clock::time_point::max(), &revents);
                o != Outcome::Done)
                return o;
            // Input alone proves nothing under TLS: it may be a session ticket. answerWaiting()
            // looks inside, and the loop goes on sending when there is no answer byte.
            if (early && want == POLLOUT && (revents & (POLLIN | POLLHUP | POLLERR)) &&
                answerWaiting()) {
                *early = true;
                return Outcome::Done;
            }
        }
        return Outcome::Done;
    }

    // Whether answer bytes (or the connection's end) are waiting, past TLS's own messages.
    bool answerWaiting() {
        char c;
        // An error other than "nothing yet" counts as waiting, so that the read that follows
        // reports it.
        if (!conn.m_ssl)
            return ::recv(conn.m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) != -1 ||
                   (errno != EAGAIN && errno != EWOULDBLOCK);
        std::size_t got = 0;
        ERR_clear_error();
        // Peeking leaves the byte in place for line(), but lets OpenSSL work off its own messages
        // on the way.
        if (SSL_peek_ex(conn.m_ssl, &c, 1, &got) == 1)
            return true;
        const int err = SSL_get_error(conn.m_ssl, 0);
        ERR_clear_error();
        return err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
    }

    // Reads what has arrived (at most n bytes) into buf; got 0 at the connection's end.
    Outcome readSome(char* buf, std::size_t n, std::size_t& got) {
        // A read is tried before the wait, as OpenSSL may hold decrypted bytes that poll() on the
        // socket cannot see.
        for (;;) {
            short want = POLLIN;
            if (conn.m_ssl) {
                ERR_clear_error();
                if (SSL_read_ex(conn.m_ssl, buf, n, &got) == 1)
                    break;
                const int err = SSL_get_error(conn.m_ssl, 0);
                if (err == SSL_ERROR_ZERO_RETURN) {
                    got = 0;
                    return Outcome::Done;
                }
                if (err == SSL_ERROR_WANT_WRITE)
                    want = POLLOUT;
                else if (err != SSL_ERROR_WANT_READ)
                    return fail(Outcome::ReceiveFailed,
                                "The connection failed while the answer came in: " +
                                    (err == SSL_ERROR_SYSCALL && errno
                                         ? std::string(std::strerror(errno))
                                         : tlsReason()));
            } else {
                const ssize_t r = ::recv(conn.m_fd, buf, n, 0);
                if (r >= 0) {
                    got = static_cast<std::size_t>(r);
                    break;
                }
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return fail(Outcome::ReceiveFailed,
                                std::string("The connection failed while the answer came in: ") +
                                    std::strerror(errno));
            }
            if (const Outcome o = wait(want); o != Outcome::Done)
                return o;
        }
        res.received += got;
        // Set by the first byte only, so line() can tell a server that never answered from one
        // that broke off.
        if (got > 0)
            res.answerBegan = true;
        return Outcome::Done;
    }

    // Makes sure that unread bytes are waiting in `in`; false at the connection's end.
    Outcome more(bool& ended) {
        // Used bytes go first, so in holds no more than the unread rest and one buffer.
        if (inPos > 0) {
            in.erase(0, inPos);
            inPos = 0;
        }
        const std::size_t old = in.size();
        in.resize(old + kBufferSize);
        std::size_t got = 0;
        const Outcome o = readSome(in.data() + old, kBufferSize, got);
        in.resize(old + (o == Outcome::Done ? got : 0));
        ended = o == Outcome::Done && got == 0;
        return o;
    }

    // One line of the answer's head or of its chunked framing, without its line end.
    Outcome line(std::string& out, std::size_t& headBytes) {
        for (;;) {
            const auto nl = in.find('\n', inPos);
            if (nl != std::string::npos) {
                std::size_t end = nl;
                if (end > inPos && in[end - 1] == '\r')
                    --end;
                out.assign(in, inPos, end - inPos);
                // The line end counts as well: "ETag: x" with its CR LF adds 9. The caller keeps
                // the sum, so the limit covers a whole head and not one line.
                headBytes += nl + 1 - inPos;
                inPos = nl + 1;
                if (headBytes > kMostHeadBytes)
                    return fail(Outcome::BadAnswer, "The server's answer has too long a head.");
                return Outcome::Done;
            }
            // Checked before reading on, or a line that never ends would fill the memory.
            if (headBytes + (in.size() - inPos) > kMostHeadBytes)
                return fail(Outcome::BadAnswer, "The server's answer has too long a head.");
            bool ended = false;
            if (const Outcome o = more(ended); o != Outcome::Done)
                return o;
            if (ended) {
                if (!res.answerBegan)
                    return fail(Outcome::GotNothing,
                                "The server closed the connection without an answer.");
                return fail(Outcome::Partial,
                            "The server closed the connection in the middle of its answer.");
            }
        }
    }

    // Hands up to n body bytes to the caller (n = SIZE_MAX: up to the connection's end).
    Outcome body(std::uint64_t n, bool toEnd) {
        std::vector<char> buf;
        while (toEnd || n > 0) {
            const char* data;
            std::size_t len;
            // What came in along with the head is used first; after that the reads go straight
            // into buf and leave in alone.
            if (inPos < in.size()) {
                len = static_cast<std::size_t>(
                    std::min<std::uint64_t>(in.size() - inPos, toEnd ? UINT64_MAX : n));
                data = in.data() + inPos;
                inPos += len;
            } else {
                if (buf.empty())
                    buf.resize(kBufferSize);
                // With a known length no more is asked for than is still due, so the bytes after
                // it, such as the next chunk's size line, stay for line().
                const auto want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(buf.size(), toEnd ? UINT64_MAX : n));
                std::size_t got = 0;
                if (const Outcome o = readSome(buf.data(), want, got); o != Outcome::Done)
                    return o;
                // Without a known length the connection's end is the body's end; with one it is a
                // loss.
                if (got == 0) {
                    if (toEnd)
                        return Outcome::Done;
                    return fail(Outcome::Partial, "The server closed the connection with " +
                                                      std::to_string(n) +
                                                      " bytes of its answer still to come.");
                }
                data = buf.data();
                len = got;
            }
            if (!toEnd)
                n -= len;
            if (ex.onBody && !ex.onBody(data, len))
                return fail(Outcome::Refused, "The answer's body was refused.");
        }
        return Outcome::Done;
    }

    Outcome chunkedBody() {
        std::size_t headBytes = 0;
        std::string text;
        for (;;) {
            // Each chunk starts its own count, as the limit is for a head and a long body may have
            // any number of size lines.
            headBytes = 0;
            if (const Outcome o = line(text, headBytes); o != Outcome::Done)
                return o;
            // An extension after the semicolon is dropped: "1a;x=y" gives "1a", which is 26 bytes.
            const std::string size = trim(text.substr(0, text.find(';')));
            // At most 15 hexadecimal digits are 60 bits, so stoull() cannot overflow, and the
            // digit test keeps out signs and "0x", which it would take.
            if (size.empty() || size.size() > 15 ||
                !std::all_of(size.begin(), size.end(),
                             [](unsigned char c) { return std::isxdigit(c); }))
                return fail(Outcome::BadAnswer, "The server's answer has a broken chunk.");
            const std::uint64_t n = std::stoull(size, nullptr, 16);
            if (n == 0)
                break;
            if (const Outcome o = body(n, false); o != Outcome::Done)
                return o;
            // The chunk's data is followed by a line end of its own, read here as an empty line.
            if (const Outcome o = line(text, headBytes); o != Outcome::Done)
                return o;
            if (!text.empty())
                return fail(Outcome::BadAnswer, "The server's answer has a broken chunk.");
        }
        // Trailer fields, up to the empty line.
        headBytes = 0;
        // Reading them keeps the connection in step for the next exchange.
        do {
            if (const Outcome o = line(text, headBytes); o != Outcome::Done)
                return o;
        } while (!text.empty());
        return Outcome::Done;
    }
};

TlsContext::TlsContext() {
    // A failure here does not throw: m_ctx stays null, and exchange() reports m_error when TLS is
    // needed.
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) {
        m_error = "Unable to set up TLS: " + tlsReason();
        return;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // A connection's end without TLS's closing message reads as its end; every answer's length is
    // known from its head, so a cut answer is still seen as one.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
    // OpenSSL otherwise insists that a repeated write comes from the same address as the first
    // try.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // ALPN names carry their length in front: 8 for "http/1.1".
    static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(m_ctx, alpn, sizeof alpn);
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_ctx);
}

Connection::Connection() = default;

Connection::~Connection() {
    close();
}

void Connection::close() {
    // SSL_free() leaves the socket open, since SSL_set_fd() does not hand over its ownership, so
    // it is closed on its own.
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_key.clear();
}

// Each failure is returned in the Result, with the connection closed; the server's error statuses
// are no failures here and go to onHead like a success.
Result Connection::exchange(const Server& server, TlsContext* tls, Exchange& ex) {
    Result res;
    Io io(*this, ex, res);
    const auto started = Clock::now();
    if (ex.totalMs > 0)
        io.deadline = started + std::chrono::milliseconds(ex.totalMs);
    // The scheme is in the key so that a plain connection is never taken for a TLS one to the same
    // port.
    const std::string key = (server.tls ? "s:" : "p:") + server.host + ":" + server.port;

    // A kept connection that the server has closed (or that has anything to say unasked) is not
    // used again.
    if (m_fd >= 0 && m_key == key) {
        pollfd p{m_fd, POLLIN, 0};
        // Ready to read, hung up or failed all give a count other than 0. After close() the set-up
        // below runs as for a new connection.
        if (::poll(&p, 1, 0) != 0)
            close();
    } else if (m_fd >= 0) {
        close();
    }

    if (m_fd < 0) {
        if (io.check() != Outcome::Done)
            return res;
        // The name's addresses, looked up once a run.
        std::shared_ptr<Lookup> lookup;
        {
            std::lock_guard lock(knownMutex);
            if (const auto it = known.find(key); it != known.end())
                lookup = it->second;
        }
        if (!lookup)
            lookup = std::make_shared<Lookup>();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        // Read without the lock: an entry in known is finished, and a new Lookup is not shared
        // yet.
        if (lookup->finished) {
            // Found by an earlier connection.
        } else if (isAddress(server.host)) {
            // A literal address needs no resolver, so it is parsed right here and cannot hold up a
            // stop.
            hints.ai_flags = AI_NUMERICHOST;
            lookup->status =
                ::getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &lookup->result);
            lookup->finished = true;
        } else {
            // Names under "localhost" are this machine's (RFC 6761), whatever a resolver says.
            std::string name = server.host;
            const std::string loopback = ".localhost";
            // Strictly longer, so something must stand before the dot: "s3.localhost" becomes
            // "localhost".
            if (name.size() > loopback.size() &&
                lower(name.substr(name.size() - loopback.size())) == loopback)
                name = "localhost";
            // Everything is captured by value. The caller may give up and return while the thread
            // still runs, and the shared Lookup then lives until the thread has stored its result.
            auto resolve = [lookup, hints, host = name, port = server.port] {
                addrinfo* result = nullptr;
                const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
                const int osErrno = errno;
                std::lock_guard lock(lookup->mutex);
                lookup->status = status;
                // A lookup that could open none of its files says only that the name is unknown.
                lookup->osErrno =
                    status == EAI_SYSTEM || osErrno == EMFILE || osErrno == ENFILE ? osErrno : 0;
                lookup->result = result;
                lookup->finished = true;
                lookup->done.notify_all();
            };
            try {
                std::thread(resolve).detach();
            } catch (const std::system_error&) {
                resolve(); // no thread to be had: the lookup runs here, without a stop
            }
            // Taken only now, as resolve() locks the same mutex when it runs on this thread.
            std::unique_lock lock(lookup->mutex);
            // Lookup, connecting and the TLS handshake share one allowance counted from the start:
            // of 10 seconds, a lookup of 4 leaves 6.
            const auto until = started + std::chrono::seconds(ex.connectSeconds);
            while (!lookup->finished) {
                // check() calls the caller's code, and the resolver thread must be able to store
                // its result meanwhile.
                lock.unlock();
                if (io.check() != Outcome::Done)
                    return res;
                lock.lock();
                if (Clock::now() >= until) {
                    io.fail(Outcome::TimedOut, "Resolving " + server.host + " timed out.");
                    return res;
                }
                lookup->done.wait_for(lock, std::chrono::milliseconds(kSliceMs));
            }
        }
        if (lookup->status != 0 || !lookup->result) {
            res.osErrno = lookup->osErrno;
            io.fail(Outcome::CouldNotResolve, "Could not resolve the server " + server.host + ".");
            return res;
        }
        {
            std::lock_guard lock(knownMutex);
            // If another connection stored the name in the meantime, emplace() keeps that entry
            // and this one serves only this connection.
            known.emplace(key, lookup);
        }

        // The first address that takes the connection, within the time allowed for connecting.
        const auto connectUntil = started + std::chrono::seconds(ex.connectSeconds);
        std::string why;
        for (addrinfo* ai = lookup->result; ai && m_fd < 0; ai = ai->ai_next) {
            // Non-blocking from the start, so that every later call returns at once and the
            // waiting is done in wait().
            const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                    ai->ai_protocol);
            if (fd < 0) {
                res.osErrno = errno;
                why = std::strerror(errno);
                continue;
            }
            m_fd = fd;
            int rc;
            do {
                rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
            } while (rc < 0 && errno == EINTR);
            if (rc < 0 && errno == EINPROGRESS) {
                const Outcome o = io.wait(POLLOUT, connectUntil);
                // An outcome still Done means that the time for connecting ran out. It is shared
                // by all addresses, so the next one is not tried.
                if (o == Outcome::TimedOut && res.outcome == Outcome::Done) {
                    close();
                    io.fail(Outcome::TimedOut, "Connecting to " + server.host + " port " +
                                                   server.port + " timed out after " +
                                                   std::to_string(ex.connectSeconds) + " seconds.");
                    return res;
                }
                if (o != Outcome::Done) {
                    close();
                    return res;
                }
                // A refused connection makes the socket writable too; only SO_ERROR tells. The
                // result goes into rc and errno, so that both kinds of failure take the same way
                // below.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                errno = err;
            }
            if (rc < 0) {
                why = std::strerror(errno);
                close();
            }
        }
        if (m_fd < 0) {
            io.fail(Outcome::CouldNotConnect, "Could not connect to " + server.host + " port " +
                                                  server.port + ": " + why + ".");
            return res;
        }
        // Without this the last small piece of a request could wait for the acknowledgement of the
        // one before it.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        if (server.tls) {
            if (!tls || !tls->get()) {
                close();
                io.fail(Outcome::TlsFailed, tls ? tls->error() : "TLS is not set up.");
                return res;
            }
            m_ssl = SSL_new(tls->get());
            if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
                close();
                io.fail(Outcome::TlsFailed, "Unable to start TLS: " + tlsReason());
                return res;
            }
            X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (lookup->finished) {
                // Found by an earlier connection.
            } else if (isAddress(server.host)) {
                X509_VERIFY_PARAM_set1_ip_asc(param, server.host.c_str());
            } else {
                SSL_set_tlsext_host_name(m_ssl, server.host.c_str());
                SSL_set1_host(m_ssl, server.host.c_str());
            }
            for (;;) {
                ERR_clear_error();
                const int rc = SSL_connect(m_ssl);
                if (rc == 1)
                    break;
                const int err = SSL_get_error(m_ssl, rc);
                short want = 0;
                if (err == SSL_ERROR_WANT_READ)
                    want = POLLIN;
                else if (err == SSL_ERROR_WANT_WRITE)
                    want = POLLOUT;
                if (want == 0) {
                    const long verify = SSL_get_verify_result(m_ssl);
                    std::string text;
                    if (verify != X509_V_OK)
                        text = std::string("The server's certificate is not trusted: ") +
                               X509_verify_cert_error_string(verify) + ".";
                    else if (err == SSL_ERROR_SYSCALL && errno != 0)
                        text =
                            std::string("The TLS handshake failed: ") + std::strerror(errno) + ".";
                    else {
                        const std::string reason = tlsReason();
                        text = "The TLS handshake failed" +
                               (reason.empty() ? std::string(": the server closed the connection.")
                                               : ": " + reason + ".");
                    }
                    close();
                    io.fail(Outcome::TlsFailed, text);
                    return res;
                }
                const Outcome o = io.wait(want, connectUntil);
                if (o == Outcome::TimedOut && res.outcome == Outcome::Done) {
                    close();
                    io.fail(Outcome::TimedOut, "The TLS handshake with " + server.host +
                                                   " timed out after " +
                                                   std::to_string(ex.connectSeconds) + " seconds.");
                    return res;
                }
                if (o != Outcome::Done) {
                    close();
                    return res;
                }
            }
        }
        // Set only when the whole set-up has succeeded; the failures above close the connection
        // and leave no key.
        m_key = key;
    }
    io.startPace();

    // The request.
    std::string head = ex.method + " " + ex.target + " HTTP/1.1\r\n";
    // The lines come without their line end. No Host line is added here, so it has to be among
    // them.
    for (const auto& h : ex.headerLines)
        head += h + "\r\n";
    // A PUT or POST without data still sends "Content-Length: 0", as servers may refuse one
    // without a length.
    const bool withBody = ex.hasBody || ex.method == "PUT" || ex.method == "POST";
    if (withBody)
        head += "Content-Length: " + std::to_string(ex.bodySize) + "\r\n";
    head += "\r\n";

    bool early = false;
    auto ended = [&](Outcome o) {
        // After a failure part of a message may be left on the connection, so it cannot carry
        // another exchange.
        if (o != Outcome::Done || res.outcome != Outcome::Done) {
            close();
            if (res.outcome == Outcome::Done)
                res.outcome = o;
        }
        return res;
    };
    // A small body goes out with the head, in one write.
    if (withBody && ex.body && ex.bodySize <= kBufferSize) {
        head.append(ex.body, static_cast<std::size_t>(ex.bodySize));
        if (const Outcome o = io.write(head.data(), head.size(), &early); o != Outcome::Done)
            return ended(o);
    } else {
        if (const Outcome o = io.write(head.data(), head.size(), &early); o != Outcome::Done)
            return ended(o);
        if (withBody && ex.body && !early) {
            if (const Outcome o = io.write(ex.body, static_cast<std::size_t>(ex.bodySize), &early);
                o != Outcome::Done)
                return ended(o);
        } else if (withBody && ex.read && !early) {
            std::vector<char> buf(kBufferSize);
            std::uint64_t left = ex.bodySize;
            while (left > 0 && !early) {
                // The last piece is cut to what is left: 150,000 bytes go as 65,536, 65,536 and
                // 18,928 when the reader fills the buffer.
                const long n =
                    ex.read(buf.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
                // The head has promised bodySize bytes, so a reader that ends sooner cannot be
                // made good.
                if (n <= 0)
                    return ended(io.fail(Outcome::Refused, "The request's body was refused."));
                left -= static_cast<std::uint64_t>(n);
                if (const Outcome o = io.write(buf.data(), static_cast<std::size_t>(n), &early);
                    o != Outcome::Done)
                    return ended(o);
            }
        }
    }

    // The answer's head, past interim answers.
    Head answer;
    bool http10 = false;
    std::size_t headBytes = 0; // over the interim answers too
    for (;;) {
        std::string text;
        if (const Outcome o = io.line(text, headBytes); o != Outcome::Done)
            return ended(o);
        // "HTTP/1.1 200" is the shortest form taken: version digit at 7, blank at 8, status at 9
        // to 11. The length is tested before the places are looked at.
        if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12 || text[8] != ' ' ||
            !std::isdigit(static_cast<unsigned char>(text[9])) ||
            !std::isdigit(static_cast<unsigned char>(text[10])) ||
            !std::isdigit(static_cast<unsigned char>(text[11])))
            return ended(io.fail(Outcome::BadAnswer, "The server's answer is not HTTP."));
        http10 = text[7] == '0';
        answer.status = std::stol(text.substr(9, 3));
        // Fields of an interim answer must not pass for those of the final one.
        answer.headers.clear();
        for (;;) {
            if (const Outcome o = io.line(text, headBytes); o != Outcome::Done)
                return ended(o);
            if (text.empty())
                break;
            const auto colon = text.find(':');
            if (colon == std::string::npos || colon == 0)
                continue;
            // Names are stored in lower case, as header() below looks them up; of repeated fields
            // the last one stays.
            answer.headers[lower(text.substr(0, colon))] =
                trim(std::string_view(text).substr(colon + 1));
        }
        if (answer.status >= 200 || answer.status < 100)
            break;
    }
    // A success before the server had the whole request is not one: what it stored, if anything,
    // is not what was sent.
    if (early && answer.status >= 200 && answer.status < 300)
        return ended(io.fail(Outcome::BadAnswer,
                             "The server answered success before it had the whole request."));
    if (m_ssl && ex.onTls)
        ex.onTls(m_ssl);
    if (ex.onHead) {
        switch (ex.onHead(answer)) {
        case Verdict::Go:
            break;
        case Verdict::End:
            // The caller has what it wants; the unread body rules out another use of the
            // connection, and the outcome stays Done.
            close();
            return res;
        case Verdict::Abort:
            return ended(io.fail(Outcome::Refused, "The answer was refused."));
        }
    }

    // The answer's body.
    const auto header = [&](const char* name) {
        // Values are lowered too, so that "Close" and "Chunked" match.
        const auto it = answer.headers.find(name);
        return it == answer.headers.end() ? std::string() : lower(it->second);
    };
    // After an early answer the server still expects the rest of the body and would take the next
    // request for it.
    bool keep = !http10 && !early && header("connection").find("close") == std::string::npos;
    Outcome o = Outcome::Done;
    // These have no body even when the head gives a length; waiting for one would hang until a
    // limit.
    if (ex.headOnly || answer.status == 204 || answer.status == 304) {
        // No body.
    } else if (header("transfer-encoding").find("chunked") != std::string::npos) {
        o = io.chunkedBody();
    } else if (const std::string length = header("content-length"); !length.empty()) {
        // 19 digits stay below the 64-bit limit of about 1.8e19, so stoull() cannot overflow.
        if (length.size() > 19 || !std::all_of(length.begin(), length.end(),
                                               [](unsigned char c) { return std::isdigit(c); }))
            return ended(io.fail(Outcome::BadAnswer, "The server's answer has an invalid length."));
        o = io.body(std::stoull(length), false);
    } else {
        // Only the connection's end shows where this body stops, so nothing is left to reuse.
        keep = false;
        o = io.body(0, true);
    }
    if (o != Outcome::Done)
        return ended(o);
    // Bytes past the answer were not asked for: the connection is not in step any more.
    if (!keep || io.inPos != io.in.size())
        close();
    return res;
}

} // namespace ombrix::mc::http
