#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ombrix::mc {

struct Alias {
    std::string url;
    std::string accessKey;
    std::string secretKey;
};

// The configuration folder: aliases file and extra CA certificates.
class Config {
public:
    explicit Config(std::filesystem::path dir);

    // --config-dir, else $OMBRIX_MC_CONFIG_DIR, else $HOME/.config/ombrix/mc.
    static std::filesystem::path defaultDir();

    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path caDir() const { return m_dir / "certs" / "CAs"; }
    // Earlier versions kept TLS sessions (key material) in sessions/ here; each run removes what
    // is left of it. Nothing of TLS is written to disk any more.
    void removeKeptSessions() const;

    // Throws std::runtime_error when the file exists but cannot be read or parsed.
    void load();
    // Changes the aliases as they are on disk now and writes them back when change returns
    // true, all under a lock on the folder, so that writers running at once neither mix their
    // files nor undo each other's changes. The file is written to a temporary file of its own,
    // then renamed, so a reader never sees half a file. A file that cannot be parsed is kept
    // beside it as "config.json.broken" and the change starts from no aliases. Throws
    // std::runtime_error when the folder or the file cannot be written.
    void update(const std::function<bool(Config&)>& change);
    // Writes the aliases held now, without the lock: for a single writer.
    void save() const;

    std::optional<Alias> find(const std::string& name) const;
    void set(const std::string& name, Alias alias) { m_aliases[name] = std::move(alias); }
    bool remove(const std::string& name) { return m_aliases.erase(name) > 0; }

private:
    std::filesystem::path file() const { return m_dir / "config.json"; }
    void makeDir() const; // with mode 0700

    std::filesystem::path m_dir;
    std::map<std::string, Alias> m_aliases;
};

std::string jsonQuote(const std::string& text);

} // namespace ombrix::mc
