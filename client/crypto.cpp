/*
 * Turns bytes into the digests the client needs, using OpenSSL. The one-shot functions take data
 * already in memory, while Digest keeps one context across calls for data that arrives in pieces.
 * Its constructor leaves it ready for update(), and sha256Hex goes through it too.
 */
#include "crypto.hpp"

#include <openssl/hmac.h>

#include <stdexcept>

namespace ombrix::mc {

std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so a byte such as 0xe9 gives the indexes 14 and 9 (\"e9\") rather than a negative
    // one.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    Digest d(Digest::Kind::Sha256);
    d.update(data.data(), data.size());
    return d.hex();
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    // The raw 32 bytes, not hex; the length is passed because they may contain zeros.
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string md5Base64(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
    // The 16 MD5 bytes become 24 characters; n leaves out the NUL written after them.
    return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n));
}

Digest::Digest(Kind kind) : m_kind(kind), m_ctx(EVP_MD_CTX_new()) {
    if (!m_ctx)
        throw std::runtime_error("out of memory");
    reset();
}

Digest::~Digest() {
    EVP_MD_CTX_free(m_ctx);
}

void Digest::reset() {
    // Reuses the allocated context, dropping any data hashed so far.
    EVP_DigestInit_ex(m_ctx, m_kind == Kind::Md5 ? EVP_md5() : EVP_sha256(), nullptr);
}

void Digest::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_ctx, data, size);
}

std::string Digest::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx, md, &len);
    return toHex(std::string_view(reinterpret_cast<const char*>(md), len));
}

} // namespace ombrix::mc
