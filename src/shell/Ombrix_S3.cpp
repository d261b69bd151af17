#include "shell/Main.h"
#include "shell/application.h"

#include <QFileInfo>

int main(int argc, char* argv[]) {
    ombrix::OmbrixApplication app(argc, argv);
    // The application's title is the executable's name up to its first dot,
    // every letter after the first in lower case.
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString stem = base.section(u'.', 0, 0);
    app.setApplicationName((stem.left(1) + stem.mid(1).toLower()).left(127));

    TFMain window(ombrix::ProgramFolder::ofExecutable(), ombrix::BuildValues::ofThisBuild());
    FMain = &window;
    ombrix::OmbrixApplication::guarded([&] { window.FormCreate(); });
    window.show();
    const int code = app.exec();
    FMain = nullptr;
    return code;
}
