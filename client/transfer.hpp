#pragma once

// cp and mv: uploads (whole or in parts) and downloads, and what they share.

#include "shared.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ombrix::mc {

class RateLimit;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The user-metadata header that carries the MD5 of an object sent in parts over plain HTTP (its
// entity tag is not one), checked when it is downloaded.
inline constexpr std::string_view kWholeMd5Header = "x-amz-meta-mc-md5";

// Whether the server stored the object encrypted with a key of its own key service or of the
// user's: its entity tag is then not the MD5 of the body.
bool encryptedWithKey(const Response& resp);
// Throws S3Failure when the answer's entity tag is the MD5 of the body and differs from md5Hex.
// Other tags (parts, encryption with a key, forms of a server's own) are not checked.
void checkEtag(const Response& resp, const std::string& md5Hex, const char* what);

// Sends the local file source to target (a key, or a folder or bucket that takes the file's
// name) through client (the target alias's); returns the remote path written, sets bytes, and
// sets sent to the file's state, which every byte sent was read in. A file that changes while it
// is sent is sent once more; when it changes again, throws CommandError. runLimit: the rate that
// every upload of a run of several shares (their pace is then the run's, set beforehand), from
// any thread; without it the upload has its own.
std::string upload(Config& cfg, S3Client& client, const std::string& source,
                   const RemotePath& target, std::uint64_t& bytes, struct stat& sent,
                   RateLimit* runLimit = nullptr);
// After a move up: removes source while its name still gives the very file that was sent (sent,
// as upload() set it); else, or when it cannot, says why (empty when it was removed).
std::string removeMovedFile(const std::string& source, const struct stat& sent);
// Fetches source into target (a file, or a folder that takes the object's name) through client
// (the source alias's) and a temporary file; returns the local path written and sets bytes.
std::string download(S3Client& client, const RemotePath& source, const std::string& target,
                     std::uint64_t& bytes);

} // namespace ombrix::mc
