#include "tlssessions.hpp"

#include "crypto.hpp"
#include "transfer.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::mc {

namespace {

// The first line of every session file; the second names the server it was made with.
constexpr std::string_view kMagic = "ombrix-mc tls session 1\n";
// A session with its certificate chain is a few KiB; anything much larger is not one of ours.
constexpr off_t kMostBytes = 64 * 1024;

// Where each SSL_CTX keeps its TlsSessions, and where each SSL notes that it was offered the kept
// session.
int ctxIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}
int sslIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool expired(const SSL_SESSION* s) {
    return static_cast<std::time_t>(SSL_SESSION_get_time(s)) +
               static_cast<std::time_t>(SSL_SESSION_get_timeout(s)) <=
           std::time(nullptr);
}

// Reads the whole file behind fd (at most kMostBytes); false when it is not a private file of the
// user's own.
bool readPrivate(int fd, std::string& text) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size > kMostBytes)
        return false;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

TlsSessions::TlsSessions(std::filesystem::path folder, std::string hostPort)
    : m_folder(std::move(folder)), m_hostPort(std::move(hostPort)) {
    if (enabled())
        load();
}

TlsSessions::~TlsSessions() {
    save();
    SSL_SESSION_free(m_kept);
    SSL_SESSION_free(m_newest);
}

std::filesystem::path TlsSessions::fileFor(const std::filesystem::path& folder,
                                           const std::string& hostPort) {
    return folder / sha256Hex(hostPort).substr(0, 32);
}

void TlsSessions::load() {
    const auto path = fileFor(m_folder, m_hostPort);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::string text;
    const std::string header = std::string(kMagic) + m_hostPort + "\n";
    if (fd.get() < 0 || !readPrivate(fd.get(), text) || text.compare(0, header.size(), header) != 0)
        return;
    const auto* der = reinterpret_cast<const unsigned char*>(text.data() + header.size());
    SSL_SESSION* s = d2i_SSL_SESSION(nullptr, &der, static_cast<long>(text.size() - header.size()));
    ERR_clear_error();
    if (!s)
        return;
    if (!SSL_SESSION_is_resumable(s) || expired(s)) {
        SSL_SESSION_free(s);
        // Of no more use to any run.
        ::unlink(path.c_str());
        return;
    }
    m_kept = s;
}

void TlsSessions::prepare(void* sslCtx) {
    if (!enabled())
        return;
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    SSL_CTX_set_ex_data(ctx, ctxIndex(), this);
    SSL_CTX_set_info_callback(ctx, &TlsSessions::onInfo);
}

void TlsSessions::onInfo(const SSL* constSsl, int where, int) {
    if (!(where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)))
        return;
    // The callback is handed the connection it is running for; it sets that connection's session.
    SSL* ssl = const_cast<SSL*>(constSsl);
    if (auto* self = static_cast<TlsSessions*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctxIndex())))
        self->handshake(ssl, where);
}

void TlsSessions::handshake(SSL* ssl, int where) {
    std::lock_guard lock(m_mutex);
    if (where & SSL_CB_HANDSHAKE_START) {
        // Before the first message: a session that the connection does not have yet (the library
        // resumes its own within one run) is offered.
        if (m_kept && !SSL_get_session(ssl) && SSL_set_session(ssl, m_kept) == 1)
            SSL_set_ex_data(ssl, sslIndex(), this);
        return;
    }
    if (SSL_get_ex_data(ssl, sslIndex()) == this) {
        SSL_set_ex_data(ssl, sslIndex(), nullptr);
        if (!SSL_session_reused(ssl))
            m_refused = true;
    }
}

void TlsSessions::observe(void* sslPtr) {
    if (!enabled() || !sslPtr)
        return;
    SSL_SESSION* s = SSL_get1_session(static_cast<SSL*>(sslPtr));
    std::lock_guard lock(m_mutex);
    if (!s || s == m_newest || s == m_kept || !SSL_SESSION_is_resumable(s)) {
        SSL_SESSION_free(s);
        return;
    }
    SSL_SESSION_free(m_newest);
    m_newest = s;
}

void TlsSessions::save() {
    std::lock_guard lock(m_mutex);
    if (!enabled() || m_saved)
        return;
    m_saved = true;
    const auto path = fileFor(m_folder, m_hostPort);
    if (!m_newest) {
        // Refused, and the server gave none in its place: no run should offer it again.
        if (m_kept && m_refused)
            ::unlink(path.c_str());
        return;
    }
    const int length = i2d_SSL_SESSION(m_newest, nullptr);
    if (length <= 0)
        return;
    std::string text = std::string(kMagic) + m_hostPort + "\n";
    const std::size_t at = text.size();
    text.resize(at + static_cast<std::size_t>(length));
    auto* out = reinterpret_cast<unsigned char*>(text.data() + at);
    if (i2d_SSL_SESSION(m_newest, &out) != length)
        return;
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    ::chmod(m_folder.c_str(), 0700);
    // mkstemp makes the file 0600; it is renamed over the old one only when written whole.
    std::string tmp = (m_folder / ".session-XXXXXX").string();
    FileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return;
    bool written = ::fchmod(fd.get(), 0600) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0)
        ::unlink(tmp.c_str());
}

} // namespace ombrix::mc
