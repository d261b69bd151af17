#pragma once

// What the commands share: the error that ends one, the output line, remote paths and the
// client for an alias, and the reading of a server's XML answer.

#include "config.hpp"
#include "format.hpp"
#include "s3.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::mc {

// A failure of the command at hand; its text becomes the one error line.
struct CommandError {
    std::string text;
};

// One line on standard output, flushed at once.
void say(const std::string& line);
// The one error line, "mc: <ERROR> " and the text, on standard error; returns the exit status.
int reportError(const std::string& text);

struct RemotePath {
    std::string alias;
    std::string bucket;
    std::string key;
    std::string text() const {
        std::string out = alias;
        if (!bucket.empty())
            out += "/" + bucket;
        if (!key.empty())
            out += "/" + key;
        return out;
    }
};

std::string firstComponent(const std::string& arg);
// ALIAS[/BUCKET[/KEY]] when the first component is a configured alias.
std::optional<RemotePath> asRemote(const Config& cfg, const std::string& arg);
RemotePath requireRemote(const Config& cfg, const std::string& arg);
std::unique_ptr<S3Client> clientFor(const Config& cfg, const std::string& alias);

std::string stripQuotes(std::string etag);
// A single-part ETag is the body's MD5; other forms (multipart, encrypted) are not checked.
bool isMd5Etag(const std::string& etag);
std::string lowerHex(std::string s);
std::string errnoText();

// The document's root element of that name; throws S3Failure when the answer is not one.
pugi::xml_node parseXml(pugi::xml_document& doc, const std::string& body, const char* root);

// One page of a bucket listing (either version), as the server sent it.
struct ListPage {
    struct Object {
        std::string key;
        std::time_t modified = 0; // 0 when the server's date does not read
        std::uint64_t size = 0;
        std::string storageClass;
    };
    std::vector<Object> objects;
    std::vector<std::string> folders; // common prefixes
    bool truncated = false;
    std::string nextToken;  // version 2
    std::string nextMarker; // version 1
};
// ls.cpp; throws S3Failure when the answer is not a listing.
ListPage readListPage(const std::string& body);

// ilm.cpp: the expiry rules of a lifecycle document (rules without an expiry left out); throws
// S3Failure when the answer is not one.
std::vector<ExpiryRule> readExpiryRules(const std::string& xml);

} // namespace ombrix::mc
