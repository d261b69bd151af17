/*
 * Describes one run of the client and renders it as shell text, without starting anything. client
 * fills in program, arguments and folder, capturedTo adds the output file, and displayText quotes
 * each part.
 */
#include "core/storage/commandline.h"

#include <QRegularExpression>

namespace ombrix {

CommandLine CommandLine::client(const QString& programFolder, QStringList arguments) {
    CommandLine line;
    line.program = programFolder + QStringLiteral("/mc");
    line.arguments = std::move(arguments);
    line.workingDirectory = programFolder;
    return line;
}

CommandLine& CommandLine::capturedTo(const QString& file, Capture mode) {
    captureFile = file;
    capture = mode;
    return *this;
}

QString shellQuote(const QString& argument) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    // The pattern needs at least one character, so an empty argument is written as '' and stays
    // visible.
    if (safe.match(argument).hasMatch())
        return argument;
    QString quoted = argument;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString CommandLine::displayText() const {
    QStringList parts{shellQuote(program)};
    for (const QString& argument : arguments)
        parts.append(shellQuote(argument));
    QString text = parts.join(u' ');
    // The order matters to a shell: 2>&1 must follow the file redirection, or errors would go to
    // the old output.
    if (capture == Capture::Truncate)
        text += QStringLiteral(" >") + shellQuote(captureFile) + QStringLiteral(" 2>&1");
    else if (capture == Capture::Append)
        text += QStringLiteral(" >>") + shellQuote(captureFile) + QStringLiteral(" 2>&1");
    return text;
}

} // namespace ombrix
