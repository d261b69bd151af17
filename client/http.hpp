#pragma once

// The client's own HTTP/1.1 over TCP and OpenSSL: one exchange at a time on a connection that is
// kept for the next exchange to the same server. It does only what the S3 requests need (no
// redirects, no proxies, no compression, no HTTP/2), so that a run of the client loads OpenSSL and
// nothing else: each storage operation is a process start, and a general HTTP library with its
// dozens of libraries cost more than a small file's whole request (bench/RESULTS.md).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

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

struct Exchange {
    std::string method = "GET";
    std::string target = "/";             // path and query as they go on the request line
    std::vector<std::string> headerLines; // "Name: value", the Host header among them

    // The body: bodySize bytes from `body`, or bodySize bytes that `read` fills in (it returns
    // the bytes it put in buf, 0 when it has none left, -1 to refuse to go on). Without either,
    // no body and no Content-Length (except for PUT and POST, which say 0).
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
    // Called once the answer's head has been read over TLS, with the connection's SSL.
    std::function<void(SSL*)> onTls;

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

// What every TLS connection of a client is set up with. Not copied; outlives its connections.
class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return m_ctx; }
    // Why no context could be made (the exchanges over TLS fail with it).
    const std::string& error() const { return m_error; }

private:
    SSL_CTX* m_ctx = nullptr;
    std::string m_error;
};

// One connection, kept between the exchanges of one thread. Not shared between threads.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the request and reads its answer, opening a connection when none is kept for the
    // server (tls: the context of its TLS connections).
    Result exchange(const Server& server, TlsContext* tls, Exchange& ex);
    void close();

private:
    struct Io;
    int m_fd = -1;
    SSL* m_ssl = nullptr;
    std::string m_key; // the server this connection goes to
};

} // namespace ombrix::mc::http
