// The command line: global options, help and version, and the command words.
#include "cli.hpp"

#include "commands.hpp"
#include "config.hpp"
#include "s3.hpp"
#include "shared.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace ombrix::mc {

namespace {

constexpr std::string_view kVersion = "mc version ombrix-1.0";

// run() hands data() to fputs, which reads up to a NUL byte. That holds because the view covers a
// whole string literal; a view of part of a longer text would print past its end.
constexpr std::string_view kHelpText =
    R"(Usage: mc [--config-dir DIR] COMMAND [ARGS]

Commands:
  alias set ALIAS URL [ACCESSKEY SECRETKEY]   define ALIAS; missing keys are read from
                                              standard input, one line each
  alias rm ALIAS                              forget ALIAS
  ls ALIAS[/BUCKET[/PREFIX]]                  list one level of a bucket (or the buckets)
  ls --encoded-names ...                      names with "%" and control characters as %XX
                                              of their bytes, so a program reads back the key
  cp SOURCE TARGET                            upload a file to ALIAS/BUCKET[/KEY] or download
                                              ALIAS/BUCKET/KEY to a file or folder
  cp SOURCE... ALIAS/BUCKET[/FOLDER/]         upload several files, each under its own name
  cp --list FILE                              upload the files that FILE lists ("-": standard
                                              input): a local path and its target, each ended
                                              by a NUL byte, for every file
  mv SOURCE TARGET                            cp, then remove the source (also with several
                                              files or --list)
  ilm rule add --expiry-days N ALIAS/BUCKET   expire objects N days after they were written
  ilm rule list --expiry ALIAS/BUCKET         show the bucket's expiry rules

The configuration folder is --config-dir, else $OMBRIX_MC_CONFIG_DIR, else
$HOME/.config/ombrix/mc. Certificates in its certs/CAs/ folder are trusted as well as the
system's. Every HTTPS server must prove its name or address with a certificate that a trusted
authority signed; nothing of TLS is kept on disk. The proxy variables https_proxy, http_proxy,
all_proxy and no_proxy (or their upper-case names) are honoured as curl honours them.
Transfers need no tuning; these environment values change them (whole numbers):
  OMBRIX_MC_MULTIPART_THRESHOLD  uploads from this many bytes go in parts, several at a time
                                 (default 16 MiB, at least 5 MiB; never above 5 GiB, the most
                                 that one PUT may carry)
  OMBRIX_MC_PART_SIZE            bytes per upload part and per download range (default 16 MiB,
                                 5 MiB to 5 GiB); a file smaller than the parts in flight would
                                 fill is cut into one part per stream, a file too large for
                                 10,000 parts into larger ones
  OMBRIX_MC_PARTS_IN_FLIGHT      upload parts sent at the same time (default 8, 1 to 64)
  OMBRIX_MC_FILES_IN_FLIGHT      files of a run of several sent at the same time (default 8,
                                 1 to 64); a file that goes in parts goes alone
  OMBRIX_MC_RESUME_DAYS          an upload in parts or a download in ranges that a run left
                                 (killed, the link or the server gone) is gone on with by the
                                 next run of the same file for this many days, then aborted or
                                 removed (default 7, 0 to 3650; 0: never)
  OMBRIX_MC_DOWNLOAD_STREAMS     ranges of one download fetched at the same time (default 8,
                                 1 to 64; 1 fetches every object in one GET)
  OMBRIX_MC_LIMIT_UPLOAD         bytes per second for a whole upload or download, all its
  OMBRIX_MC_LIMIT_DOWNLOAD       connections together (default 0: no limit)
  OMBRIX_MC_MIN_RATE             every request fails that moves fewer bytes per second than this
  OMBRIX_MC_RATE_WINDOW          on average over a window of this many seconds (defaults 1024
                                 and 60; 0 bytes: only a request that stalls fails); a transfer
                                 with a limit lowers the floor below each connection's share
  OMBRIX_MC_LIST_PAGES           the most pages that one listing follows (default 10000)
With $OMBRIX_MC_PROGRESS naming a file, cp and mv append "<bytes done> <bytes total>" lines to it
while they transfer (an upload's bytes once the server has stored them). SIGTERM, SIGINT or
SIGHUP stop any command within moments, a transfer cleanly: an upload in parts is aborted on the
server and a download's temporary file removed.
)";

// Picks the command by its leading words and passes on only what follows them. args must not be
// empty, since args[0] is read unchecked; run() makes sure of that. For example, `ilm rule add
// --expiry-days 7 a/b` matches three words, so ilmAdd gets `--expiry-days`, `7` and `a/b`.
int dispatch(Config& cfg, const std::vector<std::string>& args, std::FILE* in) {
    // Copies the arguments from that index to the end. The index may equal args.size(), which
    // gives an empty list, but must not pass it: each size check below covers the words matched,
    // so a bare `alias set` calls aliasSet with no arguments.
    auto rest = [&](std::size_t from) {
        return std::vector<std::string>(args.begin() + static_cast<long>(from), args.end());
    };
    const std::string& cmd = args[0];
    // The size is tested before args[1] is read; a bare `alias` fails this test and the next one
    // and ends at the throw below.
    if (cmd == "alias" && args.size() > 1 && args[1] == "set")
        return aliasSet(cfg, rest(2), in);
    if (cmd == "alias" && args.size() > 1 && (args[1] == "rm" || args[1] == "remove"))
        return aliasRemove(cfg, rest(2));
    if (cmd == "ls")
        return list(cfg, rest(1));
    // cp and mv are one function told apart by the flag. The input stream goes along because a
    // list of files may be read from it.
    if (cmd == "cp")
        return copy(cfg, rest(1), false, in);
    if (cmd == "mv")
        return copy(cfg, rest(1), true, in);
    if (cmd == "ilm" && args.size() > 2 && args[1] == "rule" && args[2] == "add")
        return ilmAdd(cfg, rest(3));
    if (cmd == "ilm" && args.size() > 2 && args[1] == "rule" &&
        (args[2] == "list" || args[2] == "ls"))
        return ilmList(cfg, rest(3));
    // Also reached when the first word is known but its second or third is missing or wrong; the
    // message names just the first word, so `ilm rule drop` reports `ilm`.
    throw CommandError{"Unknown command `" + cmd + "`. See `mc --help`."};
}

} // namespace

// Global options count only before the command word. The first argument that is none of them ends
// the loop, and everything from there on belongs to the command, so in `mc ls --help` it is list()
// that receives `--help`. What the configuration or a command throws is turned into a message and
// an exit status here.
int run(const std::vector<std::string>& args, std::FILE* in) {
    std::filesystem::path configDir;
    std::size_t i = 0;
    // Options are taken from left to right: --version and --help return at once, before any
    // configuration is read, and a later --config-dir replaces an earlier one. i ends at the
    // command word, or at args.size() when there is none.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--version") {
            say(std::string(kVersion));
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kHelpText.data(), stdout);
            return 0;
        }
        // Without a value after it, the option does not match here; it then ends the loop as if it
        // were the command word, and dispatch() reports it as unknown.
        if ((a == "--config-dir" || a == "-C") && i + 1 < args.size()) {
            // This steps onto the value, and the loop's own increment then steps past it.
            configDir = args[++i];
        } else if (a.rfind("--config-dir=", 0) == 0) {
            // 13 is the length of `--config-dir=`, so `--config-dir=/tmp/mc` gives `/tmp/mc`. An
            // empty value leaves the path empty, which selects the default folder below.
            configDir = a.substr(13);
        } else {
            break;
        }
    }
    // Covers an empty command line as well as one with nothing but global options; past this point
    // args[i] exists.
    if (i >= args.size())
        return reportError("No command given. See `mc --help`.");
    try {
        Config cfg(configDir.empty() ? Config::defaultDir() : configDir);
        try {
            // A missing file is no error and leaves no aliases. A failed load leaves none either,
            // because load() fills the map only after the whole text has parsed.
            cfg.load();
        } catch (const std::runtime_error&) {
            // Defining or removing an alias replaces a file that cannot be read; the rest need it.
            if (args[i] != "alias")
                throw;
        }
        // The list starts at the command word, so it holds at least one element and dispatch()
        // finds the command at index 0.
        return dispatch(
            cfg, std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()), in);
    } catch (const CommandError& e) {
        // The first handler that fits is the one that runs, so the specific types stand before
        // std::exception.
        return reportError(e.text);
    } catch (const S3Failure& e) {
        return reportError(e.what());
    } catch (const std::exception& e) {
        // The errors of Config arrive here, among them a failed load that was thrown again above
        // for commands other than alias.
        return reportError(e.what());
    } catch (...) {
        // A thrown object of another type has no message to show, but still ends as a status
        // instead of leaving run().
        return reportError("An unexpected failure ended the command.");
    }
}

} // namespace ombrix::mc
