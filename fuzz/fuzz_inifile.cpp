// The settings file as a user or another program may leave it: every read of
// the program's keys, then a write of one, which must read back as written and
// leave the other keys as they were.
#include "core/base/error.h"
#include "core/base/inifile.h"
#include "fuzzinput.h"

#include <QStringList>
#include <array>
#include <utility>

using namespace ombrix;

namespace {

const std::array<std::pair<const char*, const char*>, 12> kKeys{{
    {"1", "mc"},
    {"1", "done"},
    {"2", "sync"},
    {"3", "lan"},
    {"4", "link"},
    {"5", "buc"},
    {"6", "day"},
    {"7", "dir"},
    {"10", "size"},
    {"10", "runs"},
    {"12", "help"},
    {"13", "1"},
}};

QStringList readAll(const IniFile& ini) {
    QStringList values;
    for (const auto& [section, key] : kKeys)
        values << ini.readString(QString::fromLatin1(section), QString::fromLatin1(key));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> pieces = fuzz::parts(fuzz::bytes(data, size));
    IniFile ini(fuzz::scratchFile(QStringLiteral("ombrix.ini"), pieces.first()));
    const QStringList before = readAll(ini);
    for (const auto& [section, key] : kKeys) {
        try {
            (void)ini.readInteger(QString::fromLatin1(section), QString::fromLatin1(key));
        } catch (const Error&) {
        }
    }
    // The value written is the input's second piece, one line of at most the longest value.
    const QString value = pieces.size() > 1 ? QString::fromUtf8(pieces.at(1)) : QStringLiteral("1");
    if (value.contains(u'\n') || value.contains(u'\r') || value.size() > IniFile::kMaxValueLength)
        return 0;
    // One key written per input (each write rewrites the file), chosen by the value.
    const std::size_t k = static_cast<std::size_t>(value.size()) % kKeys.size();
    const QString section = QString::fromLatin1(kKeys[k].first);
    const QString key = QString::fromLatin1(kKeys[k].second);
    ini.writeString(section, key, value);
    fuzz::check(ini.readString(section, key) == value);
    QStringList expected = before;
    expected[static_cast<qsizetype>(k)] = value;
    fuzz::check(readAll(ini) == expected);
    return 0;
}
