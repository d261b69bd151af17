/*
 * Points environment variables of the process at a temporary folder and restores them in the
 * destructor. The whole process shares them, so nested objects must end in reverse order.
 */
#include "temphome.hpp"

#include <QDir>

namespace ombrix::testsupport {

TempHome::TempHome() {
    const QString home = m_dir.path();
    const QList<std::pair<const char*, QString>> values{
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"OMBRIX_MC_CONFIG_DIR", home + "/mc"},
    };
    for (const auto& [name, value] : values) {
        // No value marks a variable that was unset; the destructor removes it again, where an
        // empty one is set back to empty.
        m_saved.append({name, qEnvironmentVariableIsSet(name)
                                  ? std::optional<QByteArray>(qgetenv(name))
                                  : std::nullopt});
        qputenv(name, QFile::encodeName(value));
    }
}

TempHome::~TempHome() {
    for (const auto& saved : m_saved) {
        if (saved.value)
            qputenv(saved.name, *saved.value);
        else
            qunsetenv(saved.name);
    }
}

QString TempHome::mcConfigDir() const {
    return m_dir.path() + "/mc";
}

} // namespace ombrix::testsupport
