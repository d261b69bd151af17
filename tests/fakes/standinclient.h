// A storage client for the upload page's tests that needs no server: for
// "cp SRC DST" it writes what the real client writes for a file that went, or
// its error line when the file's name holds "fail". Each argument list goes to
// the program folder's args.log as the window fixture's wrapper notes them.
#pragma once

#include "windowfixture.h"

namespace ombrix::testsupport {

inline void useStandInClient(const ProgramDir& folder) {
    const QByteArray script =
        "#!/bin/sh\n" + noteArguments(folder.argsLog()) +
        "case \"$(basename \"$2\")\" in\n"
        "*fail*) printf 'mc: <ERROR> Failed to copy `%s`. Refused by the stand-in.\\n' \"$2\" >&2;"
        " exit 1;;\n"
        "esac\n"
        "size=$(stat -c %s \"$2\")\n"
        "printf '`%s` -> `%s/%s`\\n' \"$2\" \"$3\" \"$(basename \"$2\")\"\n"
        "printf 'Total: %s B, Transferred: %s B, Speed: %s B/s\\n' $size $size $size\n";
    const QString mc = folder.path() + QStringLiteral("/mc");
    writeBytes(mc, script);
    QFile::setPermissions(mc, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The argument lists the client was started with, in order.
inline QStringList clientRuns(const ProgramDir& folder) {
    return QString::fromUtf8(readBytes(folder.argsLog()))
        .split(QStringLiteral("--\n"), Qt::SkipEmptyParts);
}

} // namespace ombrix::testsupport

#ifdef OMBRIX_STANDIN_MC
#include <QTemporaryDir>

namespace ombrix::testsupport {

// The program folder's client becomes the progress stand-in (tests/fakes/
// standin_mc.cpp), behind the wrapper that notes each argument list. The
// object steers it while it lives: what it reports, when it goes on.
class ProgressStandIn {
public:
    explicit ProgressStandIn(const ProgramDir& folder, const QByteArray& steps = {}) {
        const QByteArray script = "#!/bin/sh\n" + noteArguments(folder.argsLog()) +
                                  "exec '" OMBRIX_STANDIN_MC "' \"$@\"\n";
        const QString mc = folder.path() + QStringLiteral("/mc");
        writeBytes(mc, script);
        QFile::setPermissions(mc, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("OMBRIX_STANDIN_GO", goFile().toUtf8());
        qputenv("OMBRIX_STANDIN_LOG", logFile().toUtf8());
        qputenv("OMBRIX_STANDIN_BEGAN", beganFile().toUtf8());
        qputenv("OMBRIX_STANDIN_STEPS", steps);
    }
    ~ProgressStandIn() {
        qunsetenv("OMBRIX_STANDIN_GO");
        qunsetenv("OMBRIX_STANDIN_LOG");
        qunsetenv("OMBRIX_STANDIN_BEGAN");
        qunsetenv("OMBRIX_STANDIN_STEPS");
    }
    ProgressStandIn(const ProgressStandIn&) = delete;
    ProgressStandIn& operator=(const ProgressStandIn&) = delete;

    // Lets every waiting and later run go on.
    void go() const { writeBytes(goFile(), "go"); }
    // How each run ended, one line each: "done", "stopped" or "timeout".
    QStringList endings() const {
        return QString::fromUtf8(readBytes(logFile())).split(u'\n', Qt::SkipEmptyParts);
    }
    // How many runs have begun and hear a stop.
    int began() const { return int(QString::fromUtf8(readBytes(beganFile())).count(u'\n')); }

private:
    QString beganFile() const { return m_dir.filePath(QStringLiteral("began")); }
    QString goFile() const { return m_dir.filePath(QStringLiteral("go")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("endings")); }
    QTemporaryDir m_dir;
};

} // namespace ombrix::testsupport
#endif
