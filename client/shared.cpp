/*
 * Small helpers that the commands share: they print results and errors, split an argument into
 * alias, bucket and key, make a client for an alias, and read ETags and XML answers. An argument
 * is remote when its first component is found in the configuration. Bad arguments or settings are
 * thrown as CommandError, an unreadable answer as S3Failure, so a caller can tell them apart.
 */
#include "shared.hpp"

#include "format.hpp"
#include "settings.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace ombrix::mc {

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int reportError(const std::string& text) {
    // Flushed first, so that earlier output stays ahead of the error when both streams end up in
    // one terminal or log.
    std::fflush(stdout);
    std::string line = "mc: <ERROR> " + text;
    // One line per error, whatever a server put in its message.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    // Nor does anything in it (a key, a server's message) speak to a terminal.
    line = oneLine(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return 1;
}

std::string firstComponent(const std::string& arg) {
    return arg.substr(0, arg.find('/'));
}

std::optional<RemotePath> asRemote(const Config& cfg, const std::string& arg) {
    const std::string alias = firstComponent(arg);
    // A path such as `/tmp/x` has an empty first component and so is local. With `s3` configured,
    // `s3/pics/2024/a.jpg` gives bucket `pics` and key `2024/a.jpg`, while `s3/pics/` leaves the
    // key empty.
    if (alias.empty() || !cfg.find(alias))
        return std::nullopt;
    RemotePath p{alias, {}, {}};
    if (arg.size() > alias.size()) {
        const std::string rest = arg.substr(alias.size() + 1);
        const auto slash = rest.find('/');
        p.bucket = rest.substr(0, slash);
        if (slash != std::string::npos)
            p.key = rest.substr(slash + 1);
    }
    return p;
}

RemotePath requireRemote(const Config& cfg, const std::string& arg) {
    if (auto p = asRemote(cfg, arg))
        return *p;
    throw CommandError{"Unknown alias `" + firstComponent(arg) + "` in `" + arg +
                       "`. Define it with `mc alias set`."};
}

std::unique_ptr<S3Client> clientFor(const Config& cfg, const std::string& alias) {
    // Precondition: the alias is configured, as one taken from asRemote is; the result of find is
    // used without a test.
    const Alias a = *cfg.find(alias);
    std::string why;
    const auto ep = parseEndpoint(a.url, why);
    if (!ep)
        throw CommandError{"Invalid URL. " + why};
    auto client = std::make_unique<S3Client>(
        *ep, sigv4::Credentials{a.accessKey, a.secretKey, "us-east-1"}, cfg.caDir());
    cfg.removeKeptSessions();
    client->setPace(requestPace());
    return client;
}

std::string stripQuotes(std::string etag) {
    etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
    return etag;
}

bool isMd5Etag(const std::string& etag) {
    return etag.size() == 32 && std::all_of(etag.begin(), etag.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

std::string lowerHex(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string errnoText() {
    // Call it straight after the failing call, as a later library call may overwrite errno.
    return std::strerror(errno);
}

pugi::xml_node parseXml(pugi::xml_document& doc, const std::string& body, const char* root) {
    if (!doc.load_buffer(body.data(), body.size()) || !doc.child(root))
        throw S3Failure(0, "", "The server's answer could not be read.");
    // The node points into doc, so doc must outlive it.
    return doc.child(root);
}

} // namespace ombrix::mc
