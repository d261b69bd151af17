#pragma once

// TLS sessions kept between runs: the newest session that a server gave, one file per server (host
// and port) in the configuration folder's sessions/, so that the next run to that server resumes
// it and skips the full handshake (the server's certificate chain and its checks).
//
// A session file holds key material and is treated like the secret keys: mode 0600 in a folder of
// mode 0700, never logged, written to a temporary file and renamed so that runs at the same time
// never read half a file. It is offered only to the server it was made with, replaced when the
// server gives a new one, and dropped when it has expired or the server refused it. A file that
// cannot be read, is not the user's own, is readable by others or was made for another server is
// ignored: a run never fails because of it.

#include <filesystem>
#include <mutex>
#include <string>

typedef struct ssl_session_st SSL_SESSION;
typedef struct ssl_st SSL;

namespace ombrix::mc {

class TlsSessions {
public:
    // hostPort: the server as the requests name it ("host" or "host:port"). An empty folder keeps
    // nothing (a server over plain HTTP).
    TlsSessions(std::filesystem::path folder, std::string hostPort);
    ~TlsSessions();
    TlsSessions(const TlsSessions&) = delete;
    TlsSessions& operator=(const TlsSessions&) = delete;

    bool enabled() const { return !m_folder.empty(); }

    // Called with each new connection's SSL_CTX before its handshake: the kept session is offered
    // on its connections.
    void prepare(void* sslCtx);
    // Called once a connection's answer has begun (the server's session tickets came before it):
    // takes the connection's newest session.
    void observe(void* ssl);
    // Writes the newest session the server gave, or drops the file of one that it refused. Called
    // once the run's requests are over (by the destructor too).
    void save();

    // The file that keeps the sessions of hostPort in folder.
    static std::filesystem::path fileFor(const std::filesystem::path& folder,
                                         const std::string& hostPort);

private:
    static void onInfo(const SSL* ssl, int where, int ret);
    void load();
    void handshake(SSL* ssl, int where);

    std::filesystem::path m_folder;
    std::string m_hostPort;
    std::mutex m_mutex;
    SSL_SESSION* m_kept = nullptr;   // read from the file, offered to new connections
    SSL_SESSION* m_newest = nullptr; // the newest resumable session a connection got
    bool m_refused = false;          // a handshake offered the kept session and did not resume it
    bool m_saved = false;
};

} // namespace ombrix::mc
