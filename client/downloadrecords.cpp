#include "downloadrecords.hpp"

#include "crypto.hpp"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::mc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = "ombrix-mc download 1";
constexpr std::size_t kFieldCount = 13; // the version, eleven fields, the digest
// What has arrived of the ranges in flight is recorded once this much more is written, and on a
// slow link at least this often: a kill loses at most about that much.
constexpr std::uint64_t kSaveBytes = 16ull << 20;
constexpr auto kSaveEvery = std::chrono::seconds(2);

std::string digestOf(const std::vector<std::string>& fields, std::size_t count) {
    Digest d(Digest::Kind::Md5);
    for (std::size_t i = 0; i < count; ++i) {
        d.update(fields[i].data(), fields[i].size());
        d.update("", 1);
    }
    return d.hex();
}

std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
}

std::optional<std::uint64_t> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0)
        return std::nullopt;
    return n;
}

// Opens the temporary file a record names, without following a link; -1 unless it is the user's
// own regular file, the very one recorded (its device and inode).
FileDescriptor openRecorded(const std::string& path, const std::string& identity, struct stat& st) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || identityOf(st) != identity)
        return FileDescriptor();
    return fd;
}

} // namespace

std::string joinRecordFields(const std::vector<std::string>& fields) {
    std::string text;
    for (const auto& f : fields) {
        text += f;
        text += '\0';
    }
    return text;
}

std::vector<std::string> splitRecordFields(const std::string& text) {
    std::vector<std::string> fields;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    return fields;
}

std::string readRecordText(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::pread(fd, text.data() + got, limit - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

void Spans::add(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end)
        return;
    // Join every span that touches or overlaps [begin, end).
    auto it = m_spans.upper_bound(begin);
    if (it != m_spans.begin() && std::prev(it)->second >= begin)
        --it;
    while (it != m_spans.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = m_spans.erase(it);
    }
    m_spans.emplace(begin, end);
}

std::uint64_t Spans::bytes() const {
    std::uint64_t n = 0;
    for (const auto& [b, e] : m_spans)
        n += e - b;
    return n;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans::gaps(std::uint64_t total,
                                                                 std::uint64_t most) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    const auto cut = [&](std::uint64_t from, std::uint64_t to) {
        for (; from < to; from += std::min(most, to - from))
            out.emplace_back(from, from + std::min(most, to - from));
    };
    std::uint64_t at = 0;
    for (const auto& [b, e] : m_spans) {
        cut(at, std::min(b, total));
        at = std::max(at, e);
    }
    cut(at, total);
    return out;
}

std::string Spans::text() const {
    std::string out;
    for (const auto& [b, e] : m_spans) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(b) + '-' + std::to_string(e);
    }
    return out;
}

std::optional<Spans> Spans::parse(const std::string& text, std::uint64_t total) {
    Spans s;
    std::uint64_t last = 0;
    bool first = true;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos)
            return std::nullopt;
        const auto b = wholeNumber(item.substr(0, dash));
        const auto e = wholeNumber(item.substr(dash + 1));
        if (!b || !e || *b >= *e || *e > total || (!first && *b <= last))
            return std::nullopt;
        s.m_spans.emplace(*b, *e);
        last = *e;
        first = false;
        at = end + 1;
        if (end == text.size())
            break;
        if (at == text.size())
            return std::nullopt; // a blank at the end
    }
    return s;
}

DownloadRecord::DownloadRecord(fs::path dir, std::string endpoint, std::string bucket,
                               std::string key, std::string target)
    : m_dir(std::move(dir)), m_endpoint(std::move(endpoint)), m_bucket(std::move(bucket)),
      m_key(std::move(key)), m_target(std::move(target)) {}

DownloadRecord::~DownloadRecord() {
    stopSaving();
}

std::optional<KeptPartial> DownloadRecord::takeOver(long maxAgeSeconds) {
    std::optional<KeptPartial> found;
    const long long now = static_cast<long long>(std::time(nullptr));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
        if (entry.path().filename().string().rfind("download-", 0) != 0)
            continue;
        FileDescriptor fd(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a run that goes on holds it
        const std::vector<std::string> f = splitRecordFields(readRecordText(fd.get()));
        // A record cut off or damaged says nothing that can be trusted: it goes, and the
        // temporary file it named is left over for the run of its own target to remove.
        if (f.size() < kFieldCount || f[0] != kVersion || f[12] != digestOf(f, 12)) {
            fs::remove(entry.path(), ec);
            continue;
        }
        const std::string& partialPath = f[5];
        const std::string& identity = f[6];
        const auto size = wholeNumber(f[9]);
        const auto begun = wholeNumber(f[10]);
        const bool young = begun && static_cast<long long>(*begun) <= now + 60 &&
                           now - static_cast<long long>(*begun) < maxAgeSeconds;
        const bool sameTarget = f[4] == m_target;
        const bool same = sameTarget && f[1] == m_endpoint && f[2] == m_bucket && f[3] == m_key;

        struct stat st {};
        FileDescriptor partial = openRecorded(partialPath, identity, st);
        if (partial.get() >= 0 && ::flock(partial.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its download runs, under a record of its own
        if (partial.get() >= 0 && same && young && !found && size &&
            static_cast<std::uint64_t>(st.st_size) == *size) {
            if (auto written = Spans::parse(f[11], *size)) {
                found = KeptPartial{
                    std::move(partial), partialPath, {f[7], f[8], *size}, std::move(*written)};
                m_path = entry.path().string();
                m_fd = std::move(fd);
                m_partialId = identity;
                m_begun = static_cast<long long>(*begun);
                continue;
            }
        }
        // Another file than the one recorded stays; so does the file of a young record of
        // another target.
        if (partial.get() < 0 || sameTarget || !young) {
            if (partial.get() >= 0)
                ::unlink(partialPath.c_str());
            fs::remove(entry.path(), ec);
        }
    }
    return found;
}

void DownloadRecord::begun(int fd, const std::string& path, const PartialObject& object,
                           const Spans& written) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_partialFd = fd;
        m_partialPath = path;
        m_partialId = identityOf(st);
        m_object = object;
        m_written = written;
        m_unsaved = 0;
        m_stop = false;
    }
    if (m_path.empty()) {
        std::error_code ec;
        fs::create_directories(m_dir, ec);
        std::string name = (m_dir / "download-XXXXXX").string();
        FileDescriptor rec(::mkostemp(name.data(), O_CLOEXEC));
        if (rec.get() < 0)
            return;
        if (::flock(rec.get(), LOCK_EX) != 0) {
            ::unlink(name.c_str());
            return;
        }
        m_path = name;
        m_fd = std::move(rec);
        m_begun = static_cast<long long>(std::time(nullptr));
    }
    save();
    if (!m_saver.joinable()) {
        try {
            m_saver = std::thread([this] { keepSaving(); });
        } catch (const std::system_error&) {
            // Without the thread, what is written is recorded as each range ends.
        }
    }
}

void DownloadRecord::written(std::uint64_t begin, std::uint64_t end) {
    {
        std::lock_guard lock(m_mutex);
        if (m_path.empty())
            return;
        m_written.add(begin, end);
        m_unsaved += end - begin;
        if (m_unsaved < kSaveBytes)
            return;
    }
    m_changed.notify_all();
}

void DownloadRecord::save() {
    // One save at a time, each taking what is written when its turn comes: a record never goes
    // back to less than an earlier save wrote.
    std::lock_guard saving(m_saveMutex);
    std::unique_lock lock(m_mutex);
    if (m_path.empty() || m_partialFd < 0)
        return;
    m_unsaved = 0;
    std::vector<std::string> f{kVersion,
                               m_endpoint,
                               m_bucket,
                               m_key,
                               m_target,
                               m_partialPath,
                               m_partialId,
                               m_object.etag,
                               m_object.lastModified,
                               std::to_string(m_object.size),
                               std::to_string(m_begun),
                               m_written.text()};
    f.push_back(digestOf(f, f.size()));
    const std::string text = joinRecordFields(f);
    const int partialFd = m_partialFd;
    const int recordFd = m_fd.get();
    lock.unlock();
    // The bytes recorded are on the disk before the record says so. A record rewritten in place
    // and cut off by a crash fails its digest, and the download starts anew.
    if (::fdatasync(partialFd) == 0 &&
        ::pwrite(recordFd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)::ftruncate(recordFd, static_cast<off_t>(text.size()));
}

void DownloadRecord::keepSaving() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_changed.wait_for(lock, kSaveEvery, [&] { return m_stop || m_unsaved >= kSaveBytes; });
        if (!m_stop && m_unsaved > 0) {
            lock.unlock();
            save();
            lock.lock();
        }
    }
}

void DownloadRecord::stopSaving() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_saver.joinable())
        m_saver.join();
}

void DownloadRecord::ended() {
    stopSaving();
    std::lock_guard saving(m_saveMutex);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
    m_fd = FileDescriptor();
    m_partialFd = -1;
}

void DownloadRecord::left() {
    stopSaving();
    save();
    std::lock_guard saving(m_saveMutex);
    m_path.clear();
    m_fd = FileDescriptor();
    m_partialFd = -1;
}

} // namespace ombrix::mc
