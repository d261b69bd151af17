// Every run of the storage client the program makes: program, arguments, capture
// file and mode, and what goes to standard input.
#include "core/storage/account.h"
#include "core/storage/commands.h"
#include "core/storage/connection.h"

#include <QTest>

using namespace ombrix;

namespace {
// The literal paths in lines() repeat this folder, so both must change together.
const ProgramFolder kFolder(QStringLiteral("/opt/ombrix"));
using Capture = CommandLine::Capture;
} // namespace

// Lets CommandLine be a column type for addColumn and QFETCH. The macro has to stand at global
// scope, hence the qualified name.
Q_DECLARE_METATYPE(ombrix::CommandLine)

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void lines_data() {
        QTest::addColumn<CommandLine>("line");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("capture"); // empty: none
        QTest::addColumn<int>("mode");

        QTest::newRow("alias rm") << mc::aliasRemove(kFolder)
                                  << QStringList{"alias", "rm", "ombrix"} << QString()
                                  << int(Capture::None);
        QTest::newRow("ilm list") << mc::expiryList(kFolder, "alimain")
                                  << QStringList{"ilm", "rule", "list", "--expiry",
                                                 "ombrix/alimain"}
                                  << "ombrix" << int(Capture::Truncate);
        QTest::newRow("ilm add") << mc::expiryAdd(kFolder, "alimain", 30)
                                 << QStringList{"ilm",           "rule", "add",
                                                "--expiry-days", "30",   "ombrix/alimain"}
                                 << "ombrix" << int(Capture::Truncate);
        QTest::newRow("ls top") << mc::list(kFolder, "alimain", "")
                                << QStringList{"ls", "--encoded-names", "ombrix/alimain/"}
                                << "filename" << int(Capture::Truncate);
        QTest::newRow("ls folder with blanks and a quote")
            << mc::list(kFolder, "alimain", "my \"docs\"/a b/")
            << QStringList{"ls", "--encoded-names", "ombrix/alimain/my \"docs\"/a b/"} << "filename"
            << int(Capture::Truncate);
        QTest::newRow("download") << mc::download(kFolder, "alimain", "docs/گزارش, نهایی.pdf",
                                                  "/home/u/x $(y).pdf")
                                  << QStringList{"cp", "ombrix/alimain/docs/گزارش, نهایی.pdf",
                                                 "/home/u/x $(y).pdf"}
                                  << "ombrix" << int(Capture::Truncate);
        QTest::newRow("upload copy") << mc::upload(kFolder, "/home/u/a  b.txt", "alimain")
                                     << QStringList{"cp", "/home/u/a  b.txt", "ombrix/alimain"}
                                     << "send" << int(Capture::Append);
        QTest::newRow("upload move") << mc::upload(kFolder, "/home/u/a.txt", "alimain", true)
                                     << QStringList{"mv", "/home/u/a.txt", "ombrix/alimain"}
                                     << "send" << int(Capture::Append);
        QTest::newRow("upload batch, second run at once")
            << mc::uploadBatch(kFolder, mc::uploadListFile(kFolder, 2), false, 2)
            << QStringList{"cp", "--list", "/opt/ombrix/log/send2.list"} << "send2"
            << int(Capture::Append);
        QTest::newRow("upload batch move")
            << mc::uploadBatch(kFolder, mc::uploadListFile(kFolder), true)
            << QStringList{"mv", "--list", "/opt/ombrix/log/send.list"} << "send"
            << int(Capture::Append);
        QTest::newRow("automatic sending")
            << mc::syncUpload(kFolder, "/home/u/w/a/b/c.txt", "alimain", "/a/b/c.txt")
            << QStringList{"cp", "/home/u/w/a/b/c.txt", "ombrix/alimain/a/b/c.txt"}
            << "file_dirsync" << int(Capture::Append);
        QTest::newRow("automatic sending batch, third run at once")
            << mc::syncBatch(kFolder, mc::syncListFile(kFolder, 2), 2)
            << QStringList{"cp", "--list", "/opt/ombrix/log/file_dirsync2.list"} << "file_dirsync2"
            << int(Capture::Append);
    }
    void lines() {
        QFETCH(CommandLine, line);
        QFETCH(QStringList, arguments);
        QFETCH(QString, capture);
        QFETCH(int, mode);
        QCOMPARE(line.program, QStringLiteral("/opt/ombrix/mc"));
        QCOMPARE(line.workingDirectory, QStringLiteral("/opt/ombrix"));
        QCOMPARE(line.arguments, arguments);
        QCOMPARE(int(line.capture), mode);
        QCOMPARE(line.captureFile,
                 capture.isEmpty() ? QString() : QStringLiteral("/opt/ombrix/log/") + capture);
        QVERIFY(!line.standardInput);
    }

    void aliasLineKeepsTheKeysOffTheArguments() {
        const CommandLine line =
            mc::aliasSet(ProgramFolder("/opt/ombrix"), storageEndpoint("ali", ".localhost:47444"),
                         accessName("ali"), "pa ss'word");
        QCOMPARE(line.program, QStringLiteral("/opt/ombrix/mc"));
        QCOMPARE(line.arguments,
                 (QStringList{"alias", "set", "ombrix", "https://ali.localhost:47444"}));
        QCOMPARE(line.standardInput.value(), QByteArray("0ali\npa ss'word\n"));
        QCOMPARE(line.captureFile, QStringLiteral("/opt/ombrix/log/ombrix"));
        QVERIFY(!line.displayText().contains("pa ss"));
    }
};

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
