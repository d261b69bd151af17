#pragma once

// The client's HTTP: one exchange at a time on a connection that is kept for the next exchange to
// the same server, carried by libcurl on OpenSSL (TLS, certificate and name checks, proxies from
// the environment, the addresses of a name tried in turn). What is the client's own lies above:
// the strict reading of an answer's head, an answer that comes before the whole request, the pace
// and the stop judged in every wait, and what each failure means to the S3 requests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace ombrix::mc::http {

// Where the requests go.
struct Server {
    bool tls = true;
    std::string host; // a name or an address (an IPv6 address without its brackets)
    std::string port; // digits
};

// How an exchange ended.
enum class Outcome {
    Done,            // a whole answer was read (or the caller ended it after its headers)
    CouldNotResolve, // the name has no address
    CouldNotConnect, // no address took the connection
    TlsFailed,       // the TLS handshake failed or the server's certificate was not trusted
    SendFailed,      // the connection failed while the request went out
    ReceiveFailed,   // the connection failed while the answer came in
    GotNothing,      // the server closed the connection before any byte of an answer
    Partial,         // the connection closed before the answer's end
    BadAnswer,       // what came back is not an HTTP answer
    TooSlow,         // fewer bytes than the pace asks for moved over a window
    TimedOut,        // connecting, or the whole exchange, took longer than allowed
    Stopped,         // the caller's stop check said so
    Refused,         // a caller's callback refused to go on
};

// What the callback that sees an answer's head decides.
enum class Verdict {
    Go,    // read the body
    End,   // the answer is complete with its head: end the exchange here (the connection closes)
    Abort, // fail the exchange (Refused)
};

struct Head {
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case
};

// Reads an answer's head line by line as the connection gives it: interim 1xx answers, then the
// final answer's status line and headers up to its blank line; what follows that (the trailers of
// a chunked body) is no part of it. The reading is strict: a head that is not HTTP/1.1, too long,
// or with a length that is not one number is refused.
class HeadReader {
public:
    enum class Step {
        More, // the head goes on (or the line was a trailer)
        Done, // this line ended the final answer's head
        Bad,  // the answer is refused: why() says why
    };

    // One line, its line end included or not.
    Step line(std::string_view raw);

    const Head& head() const { return m_head; }
    bool done() const { return m_done; }
    // The final answer's Content-Length as it came (digits), or empty.
    const std::string& contentLength() const { return m_contentLength; }
    const std::string& why() const { return m_why; }

private:
    Step bad(std::string why);

    Head m_head;
    bool m_awaitStatus = true; // the next line is a status line
    bool m_done = false;
    std::size_t m_bytes = 0;
    std::string m_contentLength;
    std::string m_why;
};

struct Exchange {
    std::string method = "GET";
    std::string target = "/";             // path and query as they go on the request line
    std::vector<std::string> headerLines; // "Name: value", the Host header among them

    // The body: bodySize bytes from `body`, or bodySize bytes that `read` fills in (it returns
    // the bytes it put in buf, 0 when it has none to give now, -1 to refuse to go on). Without
    // either, no body and no Content-Length (except for PUT and POST, which say 0).
    const char* body = nullptr;
    std::uint64_t bodySize = 0;
    std::function<long(char* buf, std::size_t size)> read;
    bool hasBody = false;

    // A HEAD: the answer has a head only.
    bool headOnly = false;
    // Sees the answer's head (after interim 1xx answers); called before any body byte.
    std::function<Verdict(const Head&)> onHead;
    // Receives the answer's body; returning false refuses it.
    std::function<bool(const char*, std::size_t)> onBody;
    // Asked at least every quarter of a second while the exchange waits; true stops it.
    std::function<bool()> stop;
    // While the request's body goes out and no answer has begun: the body bytes the peer has
    // acknowledged, handed to the connection and no longer waiting in the socket's send queue.
    // Told when the figure grows, at most every tenth of a second; it never goes down within an
    // exchange and never exceeds the body bytes handed over.
    std::function<void(std::uint64_t)> onAcknowledged;

    long connectSeconds = 10;
    // Fewer than minRate bytes moved (both ways) on average over each window of windowSeconds
    // ends the exchange (TooSlow).
    std::uint64_t minRate = 1;
    long windowSeconds = 60;
    // The whole exchange is over within this (0: no limit).
    long totalMs = 0;
};

struct Result {
    Outcome outcome = Outcome::Done;
    std::string text; // why, for a failure
    int osErrno = 0;  // the system's error when a socket could not be opened
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    bool answerBegan = false; // some of the answer had arrived
};

// What the connections of one client share, within this run only: the TLS sessions that servers
// gave (never written to disk) and the addresses of names. Its trust callback sets up each new TLS
// connection's authorities. Outlives its connections' exchanges; used from several threads.
class Shared {
public:
    explicit Shared(std::function<void(SSL_CTX*)> trust = {});
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    struct Impl;
    Impl* impl() const { return m_impl.get(); }

private:
    std::unique_ptr<Impl> m_impl;
};

// One connection, kept between the exchanges of one thread. Not shared between threads.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the request and reads its answer, opening a connection when none is kept for the
    // server.
    Result exchange(const Server& server, Shared& shared, Exchange& ex);
    void close();

    struct Sockets;

private:
    void* m_multi = nullptr; // the kept connection lives in its pool
    std::string m_key;       // the server it goes to
    std::unique_ptr<Sockets> m_sockets;
};

} // namespace ombrix::mc::http
