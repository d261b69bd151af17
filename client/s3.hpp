#pragma once

#include "crypto.hpp"
#include "http.hpp"
#include "sigv4.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace ombrix::mc {

class RateLimit;

struct Endpoint {
    bool tls = true;
    std::string host; // as it goes into the Host header (with a port that is not the default)
    std::string base; // scheme://host[:port]
    std::string name; // the server's name or address (an IPv6 address without brackets)
    std::string port; // digits, the default one when the URL has none
};

// Parses http(s)://host[:port][/]; on failure returns nullopt and says why.
std::optional<Endpoint> parseEndpoint(std::string_view url, std::string& why);

// A request that failed for good: a server's error (status, Code, Message) or, with
// status 0, a local or connection failure.
class S3Failure : public std::runtime_error {
public:
    S3Failure(long status, std::string code, const std::string& message)
        : std::runtime_error(message), status(status), code(std::move(code)) {}
    long status;
    std::string code;
};

struct Response;

struct Request {
    std::string method = "GET";
    std::string bucket;
    std::string key;
    std::vector<sigv4::Param> query;
    std::vector<sigv4::Header> headers;
    std::string body;

    // A body streamed from a file range instead of `body`, hashed on the way.
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    Digest* sentMd5 = nullptr;
    // The rate that the body streamed from the file is held to (shared by a transfer's requests).
    RateLimit* sendLimit = nullptr;

    // Receives a successful response's body; returning false stops the transfer and
    // sinkError says why. Without it the body is kept in the response.
    std::function<bool(const char*, std::size_t)> sink;
    std::function<void()> sinkReset; // before each attempt (a retry starts the body again)
    // Sees a success answer's status and headers before its first body byte reaches the sink;
    // returning false stops the transfer as the sink does.
    std::function<bool(const Response&)> onHeaders;
    std::string sinkError;

    // The request carries the object's bytes: they count in the transfer's progress (a retried
    // attempt gives its bytes back), and a stop request cuts it off instead of retrying it.
    bool countsProgress = false;
    // The answer's length is the whole transfer's size (one GET of the whole object).
    bool answerIsTotal = false;

    // The request cleans up after a stop (aborting an upload in parts): it is still sent once a
    // stop was asked for, then without retries and within stopGraceMs.
    bool afterStop = false;
    // A file that the streamed body must come from unchanged: its state when the command began.
    // Once the body is read, the file is looked at again; a change fails the request (code
    // "FileChanged") before the server has the whole body.
    const struct stat* unchangedFile = nullptr;

    // A success status may still carry an error document (S3 answers a completion so): then the
    // answer is that error, retried like any other.
    bool errorInSuccess = false;
    // Set by perform: attempts that were sent and then retried, any of which the server may
    // have carried out without its answer arriving. A retried request that is not safe to repeat
    // (starting a multipart upload) leaves traces to clean up when this is not zero.
    int retriedAfterSending = 0;
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
};

// The connection of one thread, kept between its requests.
using Connection = http::Connection;

// What every request of a client is held to: the least bytes per second that must move, on
// average over each window of that many seconds, or the request fails (a server answering two
// bytes a second ends a request, not a day).
struct RequestPace {
    std::uint64_t minRate = 1024;
    long windowSeconds = 60;
};

// A stopped command's clean-up requests end within this.
inline constexpr long kStopGraceMs = 1500;

class S3Client {
public:
    // caDir: extra authorities to trust besides the system's, one or more PEM files.
    S3Client(Endpoint endpoint, sigv4::Credentials creds, const std::filesystem::path& caDir);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // Signs and sends, retrying what a retry can fix; throws S3Failure otherwise. Over the
    // client's own connection on the thread that made the client, over one kept for the calling
    // thread on any other.
    Response perform(Request& req);
    Response perform(Request& req, Connection& conn);

    const Endpoint& endpoint() const { return m_endpoint; }
    // The least pace of every request from now on (set before requests are made).
    void setPace(RequestPace pace) { m_pace = pace; }
    const RequestPace& pace() const { return m_pace; }

private:
    struct Attempt;
    void send(Attempt& a, Connection& conn);
    std::string pathOf(const Request& req) const;
    std::string payloadHash(Request& req) const;
    bool heardWithin(long seconds) const;

    Endpoint m_endpoint;
    std::mutex m_credsMutex;
    sigv4::Credentials m_creds;
    std::atomic<long long> m_clockOffset{0};
    // When an answer of the server last began to arrive (steady clock, ns; 0: never in this run).
    std::atomic<long long> m_lastHeardNs{0};
    struct Trust;
    std::unique_ptr<Trust> m_trust; // outlives the connections, whose TLS set-up points to it
    http::Shared m_shared;
    Connection m_main;
    std::thread::id m_owner = std::this_thread::get_id();
    RequestPace m_pace;
};

// The digest of length bytes of fd from offset; throws S3Failure when they cannot all be read or a
// stop is asked for.
std::string fileDigest(Digest::Kind kind, int fd, std::uint64_t offset, std::uint64_t length);

// Whether a Content-Range value is that of an empty object ("bytes 0-0/0", total 0).
bool emptyObjectRange(const std::string& contentRange);

// The same file, unchanged: same device, inode, size and modification time.
bool sameFile(const struct stat& a, const struct stat& b);

// Code and Message of an S3 error document, if the text is one.
bool parseError(const std::string& xml, std::string& code, std::string& message,
                std::string* region = nullptr);

} // namespace ombrix::mc
