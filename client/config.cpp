/*
 * Keeps the server aliases in one JSON file and in a map in memory. load() reads the whole file
 * and has JsonReader turn it into the map, find() answers from the map, and save() writes the map
 * out through a temporary file. Neither load() nor save() takes a lock; update() does, and runs
 * load, change and save under it, so a change that must not undo another process's work goes
 * through update(). The parser reads what save() writes, so a change to the format on one side
 * needs the other to follow.
 */
#include "config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::mc {

namespace {

// Reads the small JSON subset the aliases file is written in: objects, strings and
// scalars (scalars are skipped).
class JsonReader {
public:
    explicit JsonReader(std::string text) : m_s(std::move(text)) {}

    std::map<std::string, Alias> aliases() {
        std::map<std::string, Alias> out;
        object([&](const std::string& key) {
            if (key != "aliases")
                return skipValue();
            object([&](const std::string& name) {
                Alias a;
                object([&](const std::string& field) {
                    if (peek() != '"')
                        return skipValue();
                    // The value is read before the field name is compared, so that the value of an
                    // unknown field is consumed too.
                    std::string v = string();
                    if (field == "url")
                        a.url = v;
                    else if (field == "accessKey")
                        a.accessKey = v;
                    else if (field == "secretKey")
                        a.secretKey = v;
                });
                // When a name occurs twice, the later entry replaces the earlier one.
                out[name] = a;
            });
        });
        return out;
    }

private:
    // Reads one object and calls member after each key and colon. member must consume exactly the
    // value, since the next character has to be a comma or the closing brace.
    template <typename F> void object(F&& member) {
        expect('{');
        // The loop below demands a key first, so an empty object is handled here. For the same
        // reason a comma before the closing brace is refused.
        if (peek() == '}') {
            ++m_i;
            return;
        }
        for (;;) {
            std::string key = string();
            expect(':');
            member(key);
            if (peek() == ',') {
                ++m_i;
                continue;
            }
            expect('}');
            return;
        }
    }

    void skipValue() {
        const char c = peek();
        if (c == '"') {
            string();
        } else if (c == '{') {
            object([&](const std::string&) { skipValue(); });
        } else {
            // A number, true, false or null ends at the first delimiter, which is left for
            // object() to judge. Arrays are outside the subset: `[1]` stops at its bracket, and
            // object() then fails.
            while (m_i < m_s.size() && std::strchr(",}] \t\r\n", m_s[m_i]) == nullptr)
                ++m_i;
        }
    }

    // Returns the text with its escapes resolved. The loop also stops at the end of the text,
    // where the closing expect() fails, so an unterminated string is an error.
    std::string string() {
        expect('"');
        std::string out;
        while (m_i < m_s.size() && m_s[m_i] != '"') {
            char c = m_s[m_i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size())
                fail();
            c = m_s[m_i++];
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                out += unicode();
                break;
            default:
                // The quote, the backslash and the slash stand for themselves after a backslash.
                out += c;
            }
        }
        expect('"');
        return out;
    }

    std::string unicode() {
        // substr() would quietly return fewer than four characters at the end of the text.
        if (m_i + 4 > m_s.size())
            fail();
        unsigned cp = static_cast<unsigned>(std::stoul(m_s.substr(m_i, 4), nullptr, 16));
        m_i += 4;
        std::string out;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return out;
    }

    // Skips blanks and shows the next character without consuming it; '\0' means the end of the
    // text. strchr also finds the terminating NUL of its list, so a NUL byte in the file is passed
    // over as a blank.
    char peek() {
        while (m_i < m_s.size() && std::strchr(" \t\r\n", m_s[m_i]) != nullptr)
            ++m_i;
        return m_i < m_s.size() ? m_s[m_i] : '\0';
    }

    void expect(char c) {
        if (peek() != c)
            fail();
        ++m_i;
    }

    [[noreturn]] void fail() { throw std::runtime_error("malformed JSON"); }

    std::string m_s;
    std::size_t m_i = 0;
};

} // namespace

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

Config::Config(std::filesystem::path dir) : m_dir(std::move(dir)) {}

// A variable that is set but empty counts as not set. Without HOME the folder lies below the
// current directory.
std::filesystem::path Config::defaultDir() {
    if (const char* env = std::getenv("OMBRIX_MC_CONFIG_DIR"); env && *env)
        return env;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".config" / "ombrix" / "mc";
}

// Errors go into ec and are ignored, so a failed removal does not stop the run.
void Config::removeKeptSessions() const {
    std::error_code ec;
    const std::filesystem::path old = m_dir / "sessions";
    // A link is removed itself, never what it points to.
    if (std::filesystem::exists(std::filesystem::symlink_status(old, ec)))
        std::filesystem::remove_all(old, ec);
}

void Config::load() {
    std::ifstream in(file(), std::ios::binary);
    if (!in) {
        // With no file the map stays as it was, not emptied; update() clears it beforehand for
        // that reason.
        if (errno == ENOENT)
            return;
        throw std::runtime_error("Unable to read `" + file().string() +
                                 "`: " + std::strerror(errno));
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        // The map is assigned only once the parser has returned, so malformed text leaves the
        // aliases held before. An empty file counts as malformed.
        m_aliases = JsonReader(text.str()).aliases();
    } catch (const std::exception&) {
        throw std::runtime_error("Unable to parse `" + file().string() + "`.");
    }
}

// The mode is set on a folder that already existed too, since the file in it holds secret keys.
void Config::makeDir() const {
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    if (ec)
        throw std::runtime_error("Unable to create `" + m_dir.string() + "`: " + ec.message());
    ::chmod(m_dir.c_str(), 0700);
}

// change runs while the lock is held and must not call update() for the same folder: that would
// open the lock file a second time and wait for ever for the first.
void Config::update(const std::function<bool(Config&)>& change) {
    makeDir();

    // The lock has a file of its own because save() replaces config.json by renaming, and a lock
    // on the replaced file would not stop a process that opens the new one.
    const std::filesystem::path lockPath = m_dir / ".config.lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        throw std::runtime_error("Unable to lock `" + lockPath.string() +
                                 "`: " + std::strerror(errno));
    int locked;
    // A signal can interrupt the wait for another holder; the wait then starts again.
    do
        locked = ::flock(lock, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // close() may change errno, so it is kept for the message.
        const int err = errno;
        ::close(lock);
        throw std::runtime_error("Unable to lock `" + lockPath.string() +
                                 "`: " + std::strerror(err));
    }
    try {
        // Aliases from an earlier load would otherwise survive if the file has since been removed,
        // and be written back.
        m_aliases.clear();
        try {
            load();
        } catch (const std::runtime_error&) {
            // Kept for the user; what can be read of it is not guessed at.
            const std::filesystem::path broken = m_dir / "config.json.broken";
            // If the file cannot be moved aside, the error of load() is thrown on and nothing is
            // overwritten. An older config.json.broken is replaced.
            if (::rename(file().c_str(), broken.c_str()) != 0)
                throw;
            m_aliases.clear();
        }
        // When change returns false nothing is written, though a broken file has already been
        // moved aside.
        if (change(*this))
            save();
    } catch (...) {
        ::close(lock); // releases the lock
        throw;
    }
    ::close(lock);
}

// Writes the entries in the order of their names, as the map holds them. Only what is in the map
// and the fixed fields go out, so other fields in the old file are lost.
void Config::save() const {
    makeDir();
    std::string text = "{\n  \"version\": \"1\",\n  \"aliases\": {";
    bool first = true;
    for (const auto& [name, a] : m_aliases) {
        text += first ? "\n" : ",\n";
        first = false;
        text += "    " + jsonQuote(name) + ": {\n      \"url\": " + jsonQuote(a.url) +
                ",\n      \"accessKey\": " + jsonQuote(a.accessKey) +
                ",\n      \"secretKey\": " + jsonQuote(a.secretKey) +
                ",\n      \"api\": \"s3v4\"," + "\n      \"path\": \"on\"\n    }";
    }
    text += "\n  }\n}\n";

    // The temporary file lies in the same folder so that the rename stays within one file system.
    // mkostemp writes the name it chose into pattern.
    std::string pattern = (m_dir / ".config.json.XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Unable to write `" + pattern + "`: " + std::strerror(errno));
    const std::filesystem::path tmp = pattern;
    ::fchmod(fd, 0600);
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    // write() may take only part of the text, so the rest is offered again. A result of 0 counts
    // as a failure, or the loop might never end.
    while (left > 0 && ok) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    const int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), file().c_str()) != 0) {
        // If ok still holds, it was the rename that failed, and errno is read before unlink() can
        // change it.
        const int saved = ok ? errno : err;
        ::unlink(tmp.c_str());
        throw std::runtime_error("Unable to write `" + file().string() +
                                 "`: " + std::strerror(saved));
    }
}

// Gives a copy, which stays valid when the map changes later.
std::optional<Alias> Config::find(const std::string& name) const {
    const auto it = m_aliases.find(name);
    if (it == m_aliases.end())
        return std::nullopt;
    return it->second;
}

} // namespace ombrix::mc
