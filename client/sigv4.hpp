#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Request signing, one pure function per step so each can be checked on its own.
namespace ombrix::mc::sigv4 {

using Param = std::pair<std::string, std::string>;
struct Header {
    std::string name;
    std::string value;
};

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Percent-encodes UTF-8 bytes; unreserved characters stay, "/" too when keepSlash.
std::string uriEncode(std::string_view text, bool keepSlash);
// The path as sent and signed: "/" + bucket + "/" + key, each segment encoded once.
std::string canonicalUri(std::string_view decodedPath);
std::string canonicalQuery(std::vector<Param> params);
std::string canonicalHeaders(const std::vector<Header>& headers);
std::string signedHeaders(const std::vector<Header>& headers);
std::string canonicalRequest(std::string_view method, std::string_view uri, std::string_view query,
                             const std::vector<Header>& headers, std::string_view payloadHash);
std::string amzDate(std::time_t when); // 20130524T000000Z
std::string credentialScope(std::string_view date, std::string_view region);
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest);
std::string signingKey(std::string_view secret, std::string_view date, std::string_view region);
std::string signature(std::string_view signingKey, std::string_view stringToSign);

struct Credentials {
    std::string accessKey;
    std::string secretKey;
    std::string region = "us-east-1";
};

// Adds x-amz-date and x-amz-content-sha256 to headers and returns the Authorization value.
std::string authorize(std::string_view method, std::string_view decodedPath,
                      const std::vector<Param>& query, std::vector<Header>& headers,
                      std::string_view payloadHash, const Credentials& creds, std::time_t when);

} // namespace ombrix::mc::sigv4
