/*
 * Builds the fixed-size main window and runs the start-up sequence that fills the state other code
 * reaches through FMain. The constructor only stores the folder, the build values and the
 * launcher. FormCreate opens the settings file first, because the bootstrap check, the connection
 * flag and show_language read from it, so none of these may run earlier. The helper methods at the
 * end forward to functions of the same names in the ombrix namespace.
 */
#include "shell/Main.h"

#include "shell/catalog.h"
#include "storage/runner.h"
#include "storage/textfile.h"

#include <QDir>
#include <QThread>

TFMain* FMain = nullptr;

using namespace ombrix;

TFMain::TFMain(ProgramFolder folder, BuildValues values, std::unique_ptr<Launcher> launcher,
               QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_folder(std::move(folder)), m_values(std::move(values)), m_launcher(std::move(launcher)) {
    setObjectName(QStringLiteral("FMain"));
    setFixedSize(936, 648);
    setLayoutDirection(Qt::RightToLeft);
}

TFMain::~TFMain() = default;

void TFMain::FormCreate() {
    ini = std::make_unique<IniFile>(m_folder.settingsFile());
    command = CommandLine{};
    command.program = m_folder.bootstrapScript();
    // Only the exact text "0" starts the bootstrap; the "1" stored after the launch makes later
    // starts skip it.
    if (ini->readString(QStringLiteral("1"), QStringLiteral("mc")) == QStringLiteral("0"))
        runFirstStartBootstrap();
    site = m_values.site;
    QDir().mkpath(m_folder.file(QStringLiteral("pic")));
    connect = ini->readInteger(QStringLiteral("1"), QStringLiteral("done"));
    show_language();
}

// Puts the client's full path into the bootstrap script, runs it once, hidden
// and not waited for, and remembers that it ran.
void TFMain::runFirstStartBootstrap() {
    SearchAndReplace(m_folder.bootstrapScript(), QStringLiteral("replace"), m_folder.client());
    // Blocks the calling thread, so a window shown after FormCreate appears that much later.
    QThread::msleep(static_cast<unsigned long>(bootstrapDelay.count()));
    CommandLine script;
    script.program = QStringLiteral("/bin/sh");
    script.arguments = {m_folder.bootstrapScript()};
    script.workingDirectory = m_folder.path();
    m_launcher->runDetached(script);
    ini->writeString(QStringLiteral("1"), QStringLiteral("mc"), QStringLiteral("1"));
}

QString TFMain::language(int ln_, int numberMessage) const {
    // The qualifier is needed: a bare language(...) would find this member again and recurse
    // without end.
    return ombrix::language(ln_, numberMessage);
}

void TFMain::show_language() {
    ln = ini->readInteger(QStringLiteral("3"), QStringLiteral("lan"));
    setWindowTitle(language(ln, 31));
}

bool TFMain::ExecuteAndWaitForCompletion(const CommandLine& CommandLine, int ShowWindow) {
    return ombrix::ExecuteAndWaitForCompletion(CommandLine, ShowWindow);
}

void TFMain::SearchAndReplace(const QString& FileName, const QString& SearchStr,
                              const QString& ReplaceStr) {
    ombrix::SearchAndReplace(FileName, SearchStr, ReplaceStr);
}

void TFMain::ReadFile(const QString& FileName, QStringList& Data) {
    Data = ombrix::ReadFile(FileName);
}
