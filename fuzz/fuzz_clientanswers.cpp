// What the storage client reads of a server's answers without a connection: the
// answer's head (status line and headers, line by line as the connection gives
// them), the error document, the listings (objects and folders, uploads in parts), the
// lifecycle rules, the dates and the content range; and then how the program
// reads the lines the client prints from them (a listing line, the expiry table).
#include "core/download/listing.h"
#include "core/storage/account.h"
#include "format.hpp"
#include "fuzzinput.h"
#include "http.hpp"
#include "s3.hpp"
#include "shared.hpp"

#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// The document's root, or nothing when the answer is not one.
template <typename Walk> void walkAnswer(const std::string& body, const char* root, Walk walk) {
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

// A listing line as the client prints it for the program (names encoded), read
// back by the program: the name comes back whole, whatever the server put in
// the other fields.
void listedAndRead(const std::string& line, const std::string& key, bool folder) {
    const auto entry = parseListingLine(QString::fromUtf8(line));
    fuzz::check(entry.has_value());
    const QString name = QString::fromUtf8(key);
    fuzz::check(entry->name == name);
    fuzz::check(entry->isFolder == folder);
    fuzz::check(entry->date.size() == 10 && entry->time.size() == 8);
}

// The input read as an answer's head, a line at a time up to each "\n": a head
// that is taken has a final status and, when it says one, a length of digits.
void readHead(const std::string& input) {
    mc::http::HeadReader reader;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t end = std::min(input.find('\n', at), input.size() - 1) + 1;
        const auto step = reader.line(std::string_view(input).substr(at, end - at));
        at = end;
        if (step == mc::http::HeadReader::Step::Bad) {
            fuzz::check(!reader.why().empty() && !reader.done());
            return;
        }
        if (step == mc::http::HeadReader::Step::Done) {
            const mc::http::Head& head = reader.head();
            fuzz::check(reader.done() && head.status >= 200 && head.status <= 999);
            const std::string& length = reader.contentLength();
            fuzz::check(length.size() <= 19 &&
                        length.find_first_not_of("0123456789") == std::string::npos);
            if (!length.empty())
                fuzz::check(head.headers.at("content-length") == length);
            for (const auto& [name, value] : head.headers)
                fuzz::check(!name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
                    return c >= 'A' && c <= 'Z';
                }));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    readHead(body);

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
                listedAndRead(mc::lsObjectLine(o.modified, o.size, o.storageClass, o.key,
                                               mc::NameForm::Encoded),
                              o.key, false);
        for (const std::string& prefix : page.folders)
            if (!prefix.empty())
                listedAndRead(mc::lsFolderLine(0, prefix, mc::NameForm::Encoded), prefix, true);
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
