// alias set and alias rm: the aliases file, and the proof that new keys work.
#include "commands.hpp"
#include "shared.hpp"

#include <algorithm>
#include <cctype>

namespace ombrix::mc {

namespace {

// An empty name is refused explicitly because all_of is true on an empty range. The characters are
// taken as unsigned char since isalnum is undefined for negative values, which bytes above 127
// would give where char is signed.
bool validAliasName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// Ends at a newline or at end of input, so exhausted input gives an empty string, which aliasSet
// then refuses as a key. One trailing CR is dropped: "abc\r\n" yields "abc".
std::string readLine(std::FILE* in) {
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

int aliasSet(Config& cfg, const std::vector<std::string>& args, std::FILE* in) {
    if (args.size() < 2 || args.size() > 4)
        throw CommandError{"Usage: mc alias set ALIAS URL [ACCESSKEY SECRETKEY]"};
    const std::string& name = args[0];
    if (!validAliasName(name))
        throw CommandError{"Invalid alias name `" + name +
                           "`. Use letters, digits, '-', '_' and '.' only."};
    std::string why;
    const auto ep = parseEndpoint(args[1], why);
    if (!ep)
        throw CommandError{"Invalid URL. " + why};
    // Keys not given as arguments are read from `in`, the access key's line before the secret's.
    // With three arguments only the secret is read, from the first line.
    std::string access = args.size() > 2 ? args[2] : readLine(in);
    std::string secret = args.size() > 3 ? args[3] : readLine(in);
    if (access.empty())
        throw CommandError{"Invalid access key. The access key must not be empty."};
    if (secret.size() < 8)
        throw CommandError{
            "Invalid secret key. The secret key must be at least 8 characters long."};

    // Runs before the new keys are tried, so it takes effect even if they are then refused.
    cfg.removeKeptSessions();
    S3Client client(*ep, {access, secret, "us-east-1"}, cfg.caDir());
    Request req; // ListBuckets: the cheapest request that every key may sign
    try {
        pugi::xml_document doc;
        parseXml(doc, client.perform(req).body, "ListAllMyBucketsResult");
    } catch (const S3Failure& e) {
        // A refusal of this one operation still proves that the key and signature were accepted.
        if (!(e.status == 403 && e.code == "AccessDenied"))
            throw CommandError{"Unable to initialize new alias from the provided credentials. " +
                               std::string(e.what())};
    }
    // Reached only once the server has accepted the keys; a throw above leaves the alias unset.
    // The URL is stored as typed, not as parsed.
    cfg.update([&](Config& current) {
        current.set(name, {args[1], access, secret});
        return true;
    });
    say("Added `" + name + "` successfully.");
    return 0;
}

int aliasRemove(Config& cfg, const std::vector<std::string>& args) {
    if (args.size() != 1)
        throw CommandError{"Usage: mc alias rm ALIAS"};
    bool removed = false;
    // The assignment's value is also the lambda's result, so update() learns whether an alias was
    // removed, and the check below reads the same flag.
    cfg.update([&](Config& current) { return removed = current.remove(args[0]); });
    if (!removed)
        throw CommandError{"No such alias `" + args[0] + "` found."};
    say("Removed `" + args[0] + "` successfully.");
    return 0;
}

} // namespace ombrix::mc
