// Downloads: to a temporary file beside the target, checked, then renamed over it.
#include "filewriter.hpp"
#include "progress.hpp"
#include "s3.hpp"
#include "transfer.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>

namespace ombrix::mc {

namespace fs = std::filesystem;

std::string download(Config& cfg, const RemotePath& source, const std::string& target,
                     std::uint64_t& bytes) {
    const std::string src = source.text();
    auto fail = [&](const std::string& why) {
        return CommandError{"Failed to copy `" + src + "`. " + why};
    };
    if (source.bucket.empty() || source.key.empty() || source.key.back() == '/')
        throw fail("It names no object.");

    fs::path dest(target);
    std::error_code ec;
    if (target.back() == '/' || fs::is_directory(dest, ec))
        dest /= fs::path(source.key).filename();
    fs::path folder = dest.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec))
        throw fail("The target folder `" + folder.string() + "` does not exist.");
    if (fs::is_directory(dest, ec))
        throw fail("The target `" + dest.string() + "` is a folder.");

    // The object goes to a temporary file beside the target, renamed over it only when whole.
    std::string tmpl = (folder / ("." + dest.filename().string() + ".mc-partial-XXXXXX")).string();
    FileDescriptor fd(::mkstemp(tmpl.data()));
    if (fd.get() < 0)
        throw fail("Unable to write in `" + folder.string() + "`: " + errnoText() + ".");
    const std::string tmp = tmpl;
    try {
        FileWriter file(fd.get());
        auto writeError = [&] {
            return "Unable to write `" + dest.string() + "`: " + file.error() + ".";
        };
        Request req;
        req.bucket = source.bucket;
        req.key = source.key;
        req.sink = [&](const char* data, std::size_t len) {
            if (file.write(data, len))
                return true;
            req.sinkError = writeError();
            return false;
        };
        req.countsProgress = true;
        req.answerIsTotal = true;
        req.sinkReset = [&] {
            if (!file.restart())
                req.sinkError = writeError();
        };
        auto client = clientFor(cfg, source.alias);
        Progress::instance().begin(0);
        const Response resp = client->perform(req);
        if (!file.finish())
            throw S3Failure(0, "", writeError());
        const std::uint64_t written = file.written();
        const std::string length = resp.header("content-length");
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) != written)
            throw S3Failure(0, "",
                            "The download ended early: " + std::to_string(written) + " of " +
                                length + " bytes arrived.");
        checkEtag(resp, file.md5Hex(), "The download");

        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.get(), 0666 & ~mask);
        if (::fsync(fd.get()) != 0)
            throw S3Failure(0, "", "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
        if (::close(fd.release()) != 0)
            throw S3Failure(0, "", "Unable to write `" + dest.string() + "`: " + errnoText() + ".");
        if (::rename(tmp.c_str(), dest.c_str()) != 0)
            throw S3Failure(0, "",
                            "Unable to replace `" + dest.string() + "`: " + errnoText() + ".");
        bytes = written;
        Progress::instance().end();
    } catch (const S3Failure& e) {
        ::unlink(tmp.c_str());
        throw fail(e.what());
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    return dest.string();
}

} // namespace ombrix::mc
