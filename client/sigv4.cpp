/*
 * Builds an AWS Signature Version 4 Authorization value. The request is first brought into one
 * canonical text, with encoded path, sorted query and lower-case sorted headers; its hash goes
 * into the string to sign, which is signed with a key derived from the secret, date and region.
 * authorize runs these steps in order and adds the date and payload hash to the caller's headers
 * on the way. The server repeats the same computation, so a single byte of difference between what
 * is signed and what is sent makes the request fail.
 */
#include "sigv4.hpp"

#include "crypto.hpp"

#include <algorithm>
#include <cctype>

namespace ombrix::mc::sigv4 {

namespace {

bool unreserved(unsigned char c) {
    // ASCII only: the bytes of UTF-8 letters are always encoded, whatever the locale.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Header values are signed trimmed, with inner runs of blanks folded to one.
std::string foldBlanks(std::string_view v) {
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            // A blank is only remembered here and written before the next other character, so
            // leading and trailing blanks vanish: "  a \t b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<Header> sortedLower(const std::vector<Header>& headers) {
    std::vector<Header> out;
    for (const auto& h : headers)
        out.push_back({lower(h.name), foldBlanks(h.value)});
    // Stable, so that values of a repeated name keep the order in which the caller gave them;
    // canonicalHeaders joins them in that order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Header& a, const Header& b) { return a.name < b.name; });
    return out;
}

} // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned so that the shift yields an index from 0 to 15 for bytes above 0x7F too:
    // 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        if (unreserved(c) || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

std::string canonicalUri(std::string_view decodedPath) {
    if (decodedPath.empty())
        return "/";
    return uriEncode(decodedPath, true);
}

std::string canonicalQuery(std::vector<Param> params) {
    // Encoding comes before sorting because the order is that of the encoded text: "é" turns into
    // "%C3%A9" and sorts before "a", though its raw bytes would sort after it.
    for (auto& [k, v] : params) {
        k = uriEncode(k, false);
        v = uriEncode(v, false);
    }
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty())
            out += '&';
        // The "=" is written even for an empty value, so a bare `acl` parameter is signed as
        // "acl=".
        out += k + '=' + v;
    }
    return out;
}

std::string canonicalHeaders(const std::vector<Header>& headers) {
    std::string out;
    const auto sorted = sortedLower(headers);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Repeated names are joined into one line, values in order.
        if (i > 0 && sorted[i].name == sorted[i - 1].name) {
            // The last character is the newline that ended the previous line; overwriting it turns
            // "a:1\n" into "a:1,2\n" when a second value 2 follows.
            out.back() = ',';
            out += sorted[i].value + '\n';
            continue;
        }
        out += sorted[i].name + ':' + sorted[i].value + '\n';
    }
    return out;
}

std::string signedHeaders(const std::vector<Header>& headers) {
    std::string out;
    std::string last;
    for (const auto& h : sortedLower(headers)) {
        // Sorting has put equal names side by side, so comparing with the previous one is enough
        // to list a repeated name once.
        if (h.name == last)
            continue;
        if (!out.empty())
            out += ';';
        out += h.name;
        last = h.name;
    }
    return out;
}

std::string canonicalRequest(std::string_view method, std::string_view uri, std::string_view query,
                             const std::vector<Header>& headers, std::string_view payloadHash) {
    std::string out(method);
    out += '\n';
    out += uri;
    out += '\n';
    out += query;
    out += '\n';
    out += canonicalHeaders(headers);
    // The header block already ends its last line with a newline; this one makes the empty line
    // that separates it from the list of signed names.
    out += '\n';
    out += signedHeaders(headers);
    out += '\n';
    out += payloadHash;
    return out;
}

std::string amzDate(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    // The stamp takes 16 characters and a terminating NUL for four-digit years.
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

std::string credentialScope(std::string_view date, std::string_view region) {
    return std::string(date) + '/' + std::string(region) + "/s3/aws4_request";
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest) {
    return std::string(kAlgorithm) + '\n' + std::string(amzDate) + '\n' + std::string(scope) +
           '\n' + sha256Hex(canonicalRequest);
}

std::string signingKey(std::string_view secret, std::string_view date, std::string_view region) {
    // Each digest is the key of the next step, so the order of date, region, service and
    // terminator is fixed, and the result holds for one day and one region.
    std::string key = hmacSha256("AWS4" + std::string(secret), date);
    key = hmacSha256(key, region);
    key = hmacSha256(key, "s3");
    return hmacSha256(key, "aws4_request");
}

std::string signature(std::string_view signingKey, std::string_view stringToSign) {
    return toHex(hmacSha256(signingKey, stringToSign));
}

std::string authorize(std::string_view method, std::string_view decodedPath,
                      const std::vector<Param>& query, std::vector<Header>& headers,
                      std::string_view payloadHash, const Credentials& creds, std::time_t when) {
    const std::string stamp = amzDate(when);
    // The scope's date is cut from the stamp itself, "20130524T000000Z" giving "20130524", so the
    // two cannot disagree around midnight.
    const std::string date = stamp.substr(0, 8);
    // Both headers are added before the canonical request is built, so that they are signed too.
    // The caller sends the vector as it is left here; signing the same vector again would add a
    // second pair.
    headers.push_back({"x-amz-date", stamp});
    headers.push_back({"x-amz-content-sha256", std::string(payloadHash)});
    const std::string request = canonicalRequest(method, canonicalUri(decodedPath),
                                                 canonicalQuery(query), headers, payloadHash);
    const std::string scope = credentialScope(date, creds.region);
    const std::string sig = signature(signingKey(creds.secretKey, date, creds.region),
                                      stringToSign(stamp, scope, request));
    return std::string(kAlgorithm) + " Credential=" + creds.accessKey + '/' + scope +
           ",SignedHeaders=" + signedHeaders(headers) + ",Signature=" + sig;
}

} // namespace ombrix::mc::sigv4
