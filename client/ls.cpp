// ls: one level of a bucket, or the buckets, every page followed.
#include "commands.hpp"
#include "format.hpp"
#include "settings.hpp"
#include "shared.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace ombrix::mc {

namespace {

// Lists one level under prefix, calling back per entry; follows every page, up to maxPages. Each
// page must bring entries past those before it (S3 lists in key order): a server that answers
// "truncated" for ever with the same entries, or with more than maxPages, ends the listing (pages
// without entries, which S3 may give, count toward maxPages only).
template <typename OnObject, typename OnFolder>
void listLevel(S3Client& client, const std::string& bucket, const std::string& prefix,
               std::uint64_t maxPages, OnObject onObject, OnFolder onFolder) {
    bool v2 = true;
    std::string token;
    std::string lastBefore; // the greatest entry of the pages before
    for (std::uint64_t page = 1;; ++page) {
        Request req;
        req.bucket = bucket;
        // Keys come URL-encoded: XML cannot carry most control characters, and its parser turns a
        // carriage return into a line feed.
        req.query = {{"delimiter", "/"}, {"encoding-type", "url"}, {"prefix", prefix}};
        if (v2) {
            req.query.push_back({"list-type", "2"});
            if (!token.empty())
                req.query.push_back({"continuation-token", token});
        } else if (!token.empty()) {
            req.query.push_back({"marker", token});
        }
        Response resp;
        try {
            resp = client.perform(req);
        } catch (const S3Failure& e) {
            // Servers that predate the second listing version refuse it outright.
            if (v2 && token.empty() && (e.status == 400 || e.status == 501) &&
                e.code != "NoSuchBucket") {
                v2 = false;
                continue;
            }
            throw;
        }
        const ListPage listed = readListPage(resp.body);
        std::string last;
        for (const ListPage::Object& o : listed.objects) {
            last = std::max(last, o.key);
            onObject(o.key, o.modified, o.size, o.storageClass);
        }
        for (const std::string& p : listed.folders) {
            last = std::max(last, p);
            onFolder(p);
        }
        if (!listed.truncated)
            return;
        if (!last.empty() && last <= lastBefore)
            throw S3Failure(0, "", "The server's listing does not advance.");
        lastBefore = last;
        if (page >= maxPages)
            throw S3Failure(0, "",
                            "The listing goes on past " + std::to_string(maxPages) +
                                " pages; it was cut off there (OMBRIX_MC_LIST_PAGES).");
        std::string next = v2 ? listed.nextToken : "";
        if (next.empty()) {
            // The server ignored the version-2 request, or answers version 1: go on by marker.
            v2 = false;
            next = listed.nextMarker;
            if (next.empty())
                next = last;
        }
        if (next.empty() || next == token)
            throw S3Failure(0, "", "The server's listing does not advance.");
        token = next;
    }
}

int listBuckets(S3Client& client) {
    Request req;
    const Response resp = client.perform(req);
    pugi::xml_document doc;
    const auto root = parseXml(doc, resp.body, "ListAllMyBucketsResult");
    for (auto b : root.child("Buckets").children("Bucket")) {
        const auto when = parseIsoTime(b.child_value("CreationDate")).value_or(std::time(nullptr));
        say(lsFolderLine(when, std::string(b.child_value("Name")) + "/"));
    }
    return 0;
}

} // namespace

ListPage readListPage(const std::string& body) {
    pugi::xml_document doc;
    const auto root = parseXml(doc, body, "ListBucketResult");
    // Keys are asked for URL-encoded, so that control characters come through XML whole; a
    // server that ignores the encoding answers them as they are.
    const bool encoded = std::string(root.child_value("EncodingType")) == "url";
    const auto value = [encoded](pugi::xml_node node, const char* name) {
        const std::string text = node.child_value(name);
        return encoded ? urlDecoded(text) : text;
    };
    ListPage page;
    for (auto c : root.children("Contents"))
        page.objects.push_back(
            {value(c, "Key"), parseIsoTime(c.child_value("LastModified")).value_or(0),
             std::strtoull(c.child_value("Size"), nullptr, 10), c.child_value("StorageClass")});
    // A folder ends in the delimiter; a server's prefix that does not is no folder of the level
    // (printed, it would read as a file of that name).
    for (auto c : root.children("CommonPrefixes")) {
        const std::string folder = value(c, "Prefix");
        if (!folder.empty() && folder.back() == '/')
            page.folders.push_back(folder);
    }
    page.truncated = std::string(root.child_value("IsTruncated")) == "true";
    page.nextToken = root.child_value("NextContinuationToken");
    page.nextMarker = value(root, "NextMarker");
    return page;
}

int list(Config& cfg, const std::vector<std::string>& given) {
    std::vector<std::string> args;
    NameForm form = NameForm::Shown;
    for (const std::string& a : given) {
        if (a == "--encoded-names")
            form = NameForm::Encoded;
        else
            args.push_back(a);
    }
    if (args.size() != 1)
        throw CommandError{"Usage: mc ls [--encoded-names] ALIAS[/BUCKET[/PREFIX]]"};
    const RemotePath path = requireRemote(cfg, args[0]);
    auto client = clientFor(cfg, path.alias);
    const std::uint64_t maxPages = listPages();
    try {
        if (path.bucket.empty())
            return listBuckets(*client);
        const std::time_t now = std::time(nullptr);
        auto printLevel = [&](const std::string& prefix, const std::string* only) {
            bool any = false;
            listLevel(
                *client, path.bucket, prefix, maxPages,
                [&](const std::string& key, std::time_t when, std::uint64_t size,
                    const std::string& cls) {
                    if (only && key != *only)
                        return;
                    any = true;
                    // A folder's own marker object (made by other tools) is not an entry of it.
                    if (!only && key == prefix)
                        return;
                    const auto cut = key.rfind('/', key.size() - 1);
                    const std::size_t base =
                        only ? (cut == std::string::npos ? 0 : cut + 1) : prefix.size();
                    say(lsObjectLine(when, size, cls, key.substr(base), form));
                },
                [&](const std::string& folder) {
                    if (only)
                        return;
                    any = true;
                    say(lsFolderLine(now, folder.substr(prefix.size()), form));
                });
            return any;
        };
        if (path.key.empty() || path.key.back() == '/') {
            printLevel(path.key, nullptr);
            return 0;
        }
        // A name without a trailing slash is the object itself, or else the folder of that name.
        if (printLevel(path.key, &path.key))
            return 0;
        if (!printLevel(path.key + "/", nullptr))
            throw S3Failure(404, "NoSuchKey", "Object does not exist.");
        return 0;
    } catch (const S3Failure& e) {
        throw CommandError{"Unable to list `" + path.text() + "`. " + e.what()};
    }
}

} // namespace ombrix::mc
