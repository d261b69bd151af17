#include "core/base/loginstart.h"

#include "core/base/error.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ombrix {

namespace {

// The key that marks the entry as the program's own.
const QString kOurs = QStringLiteral("X-Ombrix-LoginStart");
// More than any entry of ours: a file this long is someone else's.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// An XDG base folder: the variable's value when it is an absolute path, else
// the default below HOME.
QString baseFolder(const char* variable, const QString& underHome) {
    const QString value = qEnvironmentVariable(variable);
    if (value.startsWith(u'/'))
        return value;
    return QDir::homePath() + u'/' + underHome;
}

// The path as written, or with links resolved when it exists.
QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace

QString loginStartFile() {
    return baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
           QStringLiteral("/autostart/ombrix.desktop");
}

QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString quoted;
    if (quote)
        quoted += u'"';
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    if (quote)
        quoted += u'"';
    // The value's own escapes, read before the quoting.
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString loginStartExec(const QString& program, const QString& launcher) {
    const QString& command =
        startedByLauncher(QFileInfo(program).absolutePath(), launcher) ? launcher : program;
    // Other control characters have no way into an entry: nothing is written.
    for (const QChar c : command)
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\t' && c != u'\r')
            return {};
    return execArgument(command) + u' ' + QString::fromLatin1(kHiddenOption);
}

bool startedByLauncher(const QString& programFolder, const QString& launcher) {
    if (::access(QFile::encodeName(launcher).constData(), X_OK) != 0 ||
        !QFileInfo(launcher).isFile())
        return false;
    const QString copy =
        baseFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/ombrix");
    return resolved(programFolder) == resolved(copy);
}

QString loginStartEntry(const QString& exec) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Ombrix\n"
                          "Name[fa]=امبریکس\n"
                          "Name[ar]=Ombrix\n"
                          "Comment=Sends the watched folder's new files from login on\n"
                          "Comment[fa]=ارسال اتوماتیک فایل های تازه پوشه از زمان ورود به سیستم\n"
                          "Comment[ar]=إرسال الملفات الجديدة في المجلد تلقائيًا منذ تسجيل الدخول\n"
                          "Exec=%1\n"
                          "Icon=ombrix\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
               .arg(exec) +
           kOurs + QStringLiteral("=true\n");
}

LoginStartState loginStartState(const QString& path) {
    QFile file(path);
    if (!file.exists() && !QFileInfo(path).isSymLink())
        return LoginStartState::Absent;
    if (!QFileInfo(path).isFile() || file.size() > kMaxEntryBytes ||
        !file.open(QIODevice::ReadOnly))
        return LoginStartState::Foreign;
    bool ours = false;
    bool enabled = true;
    QString group;
    for (const QString& line : decodeText(file.readAll()).lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            group = trimmed;
            continue;
        }
        if (group != QStringLiteral("[Desktop Entry]"))
            continue;
        const QString key = trimmed.section(u'=', 0, 0).trimmed();
        const QString value = trimmed.section(u'=', 1).trimmed();
        if (key == kOurs)
            ours = value == QStringLiteral("true");
        else if (key == QStringLiteral("Hidden") && value == QStringLiteral("true"))
            enabled = false;
        else if (key == QStringLiteral("X-GNOME-Autostart-enabled") &&
                 value == QStringLiteral("false"))
            enabled = false;
    }
    if (!ours)
        return LoginStartState::Foreign;
    return enabled ? LoginStartState::On : LoginStartState::Off;
}

void addLoginStart(const QString& path, const QString& exec) {
    if (exec.isEmpty() || loginStartState(path) == LoginStartState::Foreign)
        throw Error(Msg::CannotWrite, path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(Msg::CannotWrite, folder);
    replaceFileContent(path, loginStartEntry(exec).toUtf8(), 0644);
}

void removeLoginStart(const QString& path) {
    const LoginStartState state = loginStartState(path);
    if (state == LoginStartState::Absent || state == LoginStartState::Foreign)
        return;
    if (!QFile::remove(path))
        throw Error(Msg::CannotWrite, path);
}

} // namespace ombrix
