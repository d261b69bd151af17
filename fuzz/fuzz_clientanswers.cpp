// What the storage client reads of a server's answers without a connection: the
// error document, the listings (objects and folders, uploads in parts), the
// lifecycle rules, the dates and the content range; and then how the program
// reads the lines the client prints from them (a listing line, the expiry table).
#include "core/download/listing.h"
#include "core/storage/account.h"
#include "format.hpp"
#include "fuzzinput.h"
#include "s3.hpp"
#include "shared.hpp"

#include <QStringList>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// The document's root, or nothing when the answer is not one.
template <typename Walk>
void walkAnswer(const std::string& body, const char* root, Walk walk) {
    pugi::xml_document doc;
    try {
        walk(mc::parseXml(doc, body, root));
    } catch (const mc::S3Failure&) {
    }
}

bool digitsOnly(const std::string& text) {
    return !text.empty() && text.size() < 12 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// A listing line as the client prints it, read back by the program: the name
// comes back whole, whatever the server put in the other fields.
void listedAndRead(const std::string& line, const std::string& key, bool folder) {
    const auto entry = parseListingLine(QString::fromUtf8(line));
    fuzz::check(entry.has_value());
    const QString name = QString::fromUtf8(mc::oneLine(key));
    fuzz::check(entry->name == name);
    fuzz::check(entry->isFolder == folder);
    fuzz::check(entry->date.size() == 10 && entry->time.size() == 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);

    std::string code, message, region;
    (void)mc::parseError(body, code, message, &region);
    (void)mc::emptyObjectRange(body);
    (void)mc::parseHttpDate(body);
    (void)mc::parseIsoTime(body);
    (void)mc::oneLine(body);
    std::string why;
    (void)mc::parseEndpoint(body, why);

    try {
        const mc::ListPage page = mc::readListPage(body);
        // An object whose key ends in "/" is read as a folder of that name (a folder's marker).
        for (const mc::ListPage::Object& o : page.objects)
            if (!o.key.empty() && o.key.back() != '/')
                listedAndRead(mc::lsObjectLine(o.modified, o.size, o.storageClass, o.key), o.key,
                              false);
        for (const std::string& prefix : page.folders)
            if (!prefix.empty())
                listedAndRead(mc::lsFolderLine(0, prefix), prefix, true);
    } catch (const mc::S3Failure&) {
    }
    walkAnswer(body, "ListAllMyBucketsResult", [](pugi::xml_node root) {
        for (auto b : root.child("Buckets").children("Bucket")) {
            const auto when = mc::parseIsoTime(b.child_value("CreationDate")).value_or(0);
            (void)mc::lsFolderLine(when, std::string(b.child_value("Name")) + "/");
        }
    });
    walkAnswer(body, "ListMultipartUploadsResult", [](pugi::xml_node root) {
        for (auto upload : root.children("Upload"))
            (void)mc::parseIsoTime(upload.child_value("Initiated"));
    });
    walkAnswer(body, "InitiateMultipartUploadResult",
               [](pugi::xml_node root) { (void)std::string(root.child_value("UploadId")); });
    try {
        const std::vector<mc::ExpiryRule> rules = mc::readExpiryRules(body);
        if (!rules.empty()) {
            QStringList capture;
            for (const std::string& line : mc::expiryTable(rules))
                capture << QString::fromUtf8(line);
            const QString days = expiryDaysFromCapture(capture);
            if (digitsOnly(rules.front().expiry))
                fuzz::check(days == QString::fromStdString(rules.front().expiry));
        }
    } catch (const mc::S3Failure&) {
    }
    return 0;
}
