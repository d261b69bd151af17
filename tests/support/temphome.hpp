#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <optional>

namespace ombrix::testsupport {

// A temporary folder set as HOME, XDG_CONFIG_HOME (<dir>/.config) and OMBRIX_MC_CONFIG_DIR
// (<dir>/mc) of this process for the object's lifetime; the previous values come back after.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString mcConfigDir() const;

private:
    struct Saved {
        const char* name;
        std::optional<QByteArray> value;
    };
    QTemporaryDir m_dir;
    QList<Saved> m_saved;
};

} // namespace ombrix::testsupport
