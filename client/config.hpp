#pragma once

#include <filesystem>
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

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path caDir() const { return dir_ / "certs" / "CAs"; }

    // Throws std::runtime_error when the file exists but cannot be read or parsed.
    void load();
    // Written to a temporary file then renamed, so a reader never sees half a file.
    void save() const;

    std::optional<Alias> find(const std::string& name) const;
    void set(const std::string& name, Alias alias) { aliases_[name] = std::move(alias); }
    bool remove(const std::string& name) { return aliases_.erase(name) > 0; }

private:
    std::filesystem::path file() const { return dir_ / "config.json"; }

    std::filesystem::path dir_;
    std::map<std::string, Alias> aliases_;
};

std::string jsonQuote(const std::string& text);

} // namespace ombrix::mc
