// ilm rule add / list: the bucket's lifecycle expiry rules.
#include "commands.hpp"
#include "format.hpp"
#include "shared.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace ombrix::mc {

namespace {

// The ID that marks this command's own rule. lifecycleXml drops rules with this ID before
// appending a new one, so a changed value would leave the old rule in place beside the new.
constexpr std::string_view kRuleId = "ombrix-expiry";
constexpr long kMaxExpiryDays = 2147483647;

// Builds the whole configuration to send, since S3's lifecycle PUT replaces what the bucket had.
// Rules with other IDs are carried over from `existing`, which is empty when the bucket has no
// configuration yet.
std::string lifecycleXml(const std::string& existing, long days) {
    pugi::xml_document doc;
    pugi::xml_node root;
    if (!existing.empty() && doc.load_buffer(existing.data(), existing.size()))
        root = doc.child("LifecycleConfiguration");
    if (!root) {
        doc.reset();
        root = doc.append_child("LifecycleConfiguration");
        root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
    }
    for (auto rule = root.child("Rule"); rule;) {
        // The next sibling is taken first, because remove_child destroys the node that `rule`
        // refers to.
        const auto next = rule.next_sibling("Rule");
        if (std::string_view(rule.child_value("ID")) == kRuleId)
            root.remove_child(rule);
        rule = next;
    }
    auto rule = root.append_child("Rule");
    rule.append_child("ID").text() = std::string(kRuleId).c_str();
    rule.append_child("Status").text() = "Enabled";
    // An empty prefix makes the rule cover every object in the bucket.
    rule.append_child("Filter").append_child("Prefix");
    rule.append_child("Expiration").append_child("Days").text() = days;
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    return out.str();
}

// Gives nullopt only when the server says that no configuration exists. Other failures must go on
// to the caller: ilmAdd would otherwise take them for an empty configuration and overwrite the
// bucket's rules with its own alone.
std::optional<std::string> getLifecycle(S3Client& client, const std::string& bucket) {
    Request req;
    req.bucket = bucket;
    req.query = {{"lifecycle", ""}};
    try {
        return client.perform(req).body;
    } catch (const S3Failure& e) {
        if (e.code == "NoSuchLifecycleConfiguration")
            return std::nullopt;
        throw;
    }
}

RemotePath bucketArgument(Config& cfg, const std::string& arg) {
    RemotePath p = requireRemote(cfg, arg);
    // `ALIAS` alone and `ALIAS/BUCKET/KEY` are both refused, as lifecycle rules belong to a whole
    // bucket.
    if (p.bucket.empty() || !p.key.empty())
        throw CommandError{"`" + arg + "` must name a bucket: ALIAS/BUCKET."};
    return p;
}

} // namespace

std::vector<ExpiryRule> readExpiryRules(const std::string& xml) {
    pugi::xml_document doc;
    const auto root = parseXml(doc, xml, "LifecycleConfiguration");
    std::vector<ExpiryRule> rules;
    for (auto r : root.children("Rule")) {
        // Where an element is absent pugixml gives a null node, whose child_value is an empty
        // string, so the lookups below need no checks.
        const auto exp = r.child("Expiration");
        std::string expiry = exp.child_value("Days");
        // A rule may expire on a date instead; its first ten characters are the day, so
        // 2030-01-31T00:00:00Z becomes 2030-01-31.
        if (expiry.empty())
            expiry = std::string(exp.child_value("Date")).substr(0, 10);
        // Rules with neither days nor a date, such as those that only move objects to another
        // storage class, are left out.
        if (expiry.empty())
            continue;
        std::string prefix = r.child("Filter").child_value("Prefix");
        // The prefix sits under And when a filter has several conditions, and directly in the rule
        // in the older form without Filter.
        if (prefix.empty())
            prefix = r.child("Filter").child("And").child_value("Prefix");
        if (prefix.empty())
            prefix = r.child_value("Prefix");
        rules.push_back({r.child_value("ID"), r.child_value("Status"), prefix, expiry});
    }
    return rules;
}

int ilmAdd(Config& cfg, const std::vector<std::string>& args) {
    std::optional<long> days;
    std::string target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // As the last argument the option has no value and falls through to the usage error. Given
        // twice, the later value wins.
        if (args[i] == "--expiry-days" && i + 1 < args.size()) {
            char* end = nullptr;
            // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a
            // good number.
            errno = 0;
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            // The whole argument must be a number: `30d` stops at the d, and an empty one gives 0.
            if (*end != '\0' || n <= 0 || args[i].empty())
                throw CommandError{"Invalid expiry days `" + args[i] +
                                   "`: give a positive whole number."};
            // S3 keeps the days in 32 bits; a number past them is not stored as asked.
            if (errno == ERANGE || n > kMaxExpiryDays)
                throw CommandError{"Invalid expiry days `" + args[i] + "`: give at most " +
                                   std::to_string(kMaxExpiryDays) + "."};
            days = n;
        } else if (target.empty() && args[i].rfind("--", 0) != 0) {
            target = args[i];
        } else {
            throw CommandError{"Usage: mc ilm rule add --expiry-days N ALIAS/BUCKET"};
        }
    }
    if (!days || target.empty())
        throw CommandError{"Usage: mc ilm rule add --expiry-days N ALIAS/BUCKET"};
    const RemotePath path = bucketArgument(cfg, target);
    auto client = clientFor(cfg, path.alias);
    try {
        Request req;
        req.method = "PUT";
        req.bucket = path.bucket;
        req.query = {{"lifecycle", ""}};
        // The current rules are read before the PUT, inside the same try, so a failure of either
        // request is reported as a failed add.
        req.body = lifecycleXml(getLifecycle(*client, path.bucket).value_or(""), *days);
        client->perform(req);
    } catch (const S3Failure& e) {
        throw CommandError{"Unable to add the lifecycle rule to `" + path.text() + "`. " +
                           e.what()};
    }
    say("Lifecycle configuration rule added with ID `" + std::string(kRuleId) + "` to " +
        path.text() + ".");
    return 0;
}

int ilmList(Config& cfg, const std::vector<std::string>& args) {
    std::string target;
    for (const auto& a : args) {
        // Accepted but not needed: expiry rules are what is listed either way.
        if (a == "--expiry")
            continue;
        if (!target.empty() || a.rfind("--", 0) == 0)
            throw CommandError{"Usage: mc ilm rule list --expiry ALIAS/BUCKET"};
        target = a;
    }
    if (target.empty())
        throw CommandError{"Usage: mc ilm rule list --expiry ALIAS/BUCKET"};
    const RemotePath path = bucketArgument(cfg, target);
    auto client = clientFor(cfg, path.alias);
    std::vector<ExpiryRule> rules;
    try {
        const auto xml = getLifecycle(*client, path.bucket);
        // A bucket without a configuration leaves `rules` empty and gets the same message as one
        // whose rules have no expiry; neither is an error.
        if (xml)
            rules = readExpiryRules(*xml);
    } catch (const S3Failure& e) {
        throw CommandError{"Unable to get the lifecycle rules of `" + path.text() + "`. " +
                           e.what()};
    }
    if (rules.empty()) {
        say("No lifecycle expiry rules are set on `" + path.text() + "`.");
        return 0;
    }
    for (const auto& line : expiryTable(rules))
        say(line);
    return 0;
}

} // namespace ombrix::mc
