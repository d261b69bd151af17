#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace ombrix::mc {

std::string toHex(std::string_view bytes);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string md5Base64(std::string_view data);

// Incremental digest for data that streams through (uploads, downloads).
class Digest {
public:
    enum class Kind { Md5, Sha256 };
    explicit Digest(Kind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void reset();
    void update(const void* data, std::size_t size);
    std::string hex(); // finishes the digest; reset() before reuse

private:
    Kind m_kind;
    EVP_MD_CTX* m_ctx;
};

} // namespace ombrix::mc
