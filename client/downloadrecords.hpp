#pragma once

// What a download in ranges leaves for the next run of the same download: its temporary file
// (beside the target, private, never under the target's name) and a record of it in the
// configuration folder's downloads/, with the object's entity tag, Last-Modified and size and the
// spans of the file already written. The next run goes on with it (If-Match and a range for
// each span still missing); an expired, damaged or mismatched one is removed.

#include "transfer.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix::mc {

// Fields of a record in uploads/ or downloads/: each ended by a NUL (no field holds one).
std::string joinRecordFields(const std::vector<std::string>& fields);
std::vector<std::string> splitRecordFields(const std::string& text);
// Up to limit bytes of fd from its start.
std::string readRecordText(int fd, std::size_t limit = 1 << 20);

// The spans of a file that are written: begin -> end, merged, none empty.
class Spans {
public:
    void add(std::uint64_t begin, std::uint64_t end);
    std::uint64_t bytes() const;
    // What is missing of [0, total), each piece at most `most` bytes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps(std::uint64_t total,
                                                              std::uint64_t most) const;
    const std::map<std::uint64_t, std::uint64_t>& all() const { return m_spans; }
    // "BEGIN-END BEGIN-END ..."; parse() takes only spans in order, apart, inside [0, total].
    std::string text() const;
    static std::optional<Spans> parse(const std::string& text, std::uint64_t total);

private:
    std::map<std::uint64_t, std::uint64_t> m_spans;
};

// The object a download's temporary file holds part of.
struct PartialObject {
    std::string etag;
    std::string lastModified;
    std::uint64_t size = 0;
};

// A temporary file of an earlier run that this one goes on with: open, locked, of the recorded
// size.
struct KeptPartial {
    FileDescriptor fd;
    std::string path;
    PartialObject object;
    Spans written;
};

// The record of one download's temporary file. Records are written only for downloads in
// ranges; each is locked for as long as its run goes on and rewritten in place, its last field a
// digest of the others so that one cut off or damaged is known as such.
class DownloadRecord {
public:
    // dir: the configuration folder's downloads/; target: the absolute path of the file the
    // download makes.
    DownloadRecord(std::filesystem::path dir, std::string endpoint, std::string bucket,
                   std::string key, std::string target);
    ~DownloadRecord();
    DownloadRecord(const DownloadRecord&) = delete;
    DownloadRecord& operator=(const DownloadRecord&) = delete;

    // Looks at the records of earlier runs that no run holds: the one of this very download,
    // younger than maxAgeSeconds, whose temporary file is still the one recorded, of the
    // recorded size, is held by this run and returned. Every other record of this target, and
    // any record older than maxAgeSeconds, goes with its temporary file; a record whose file is
    // gone or was replaced goes alone.
    std::optional<KeptPartial> takeOver(long maxAgeSeconds);

    // The download into the temporary file fd (at path) has begun, of that object, with written
    // already in it (from the run before, or nothing): the record is written (or kept, when it
    // is the one taken over) and then brought up to date as bytes are written. Without a folder
    // to write it in, the download goes on unrecorded.
    void begun(int fd, const std::string& path, const PartialObject& object, const Spans& written);
    // [begin, end) of the file is written, from any thread.
    void written(std::uint64_t begin, std::uint64_t end);
    // Brings the record up to what is written, once the file holds it on disk.
    void save();
    // No more saves: the download is whole and about to take the target's place.
    void stop() { stopSaving(); }
    // Whether a record is written and held by this run.
    bool held() const { return !m_path.empty(); }
    // The download ended (whole, or for good): the record goes.
    void ended();
    // The run ends without the download, which the next run goes on with: the record is
    // brought up to date and let go.
    void left();

private:
    void keepSaving();
    void stopSaving();

    std::filesystem::path m_dir;
    std::string m_endpoint;
    std::string m_bucket;
    std::string m_key;
    std::string m_target;

    std::string m_path; // the record's own
    FileDescriptor m_fd;
    int m_partialFd = -1;
    std::string m_partialPath;
    std::string m_partialId;
    PartialObject m_object;
    long long m_begun = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Spans m_written;
    std::uint64_t m_unsaved = 0;
    bool m_stop = false;
    std::mutex m_saveMutex; // one save at a time
    std::thread m_saver;
};

} // namespace ombrix::mc
