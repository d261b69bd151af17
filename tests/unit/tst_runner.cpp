#include "core/base/error.h"
#include "core/storage/commandline.h"
#include "core/storage/runner.h"
#include "core/base/textfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using ombrix::CommandLine;

namespace {

// What the stand-in client reported.
struct Report {
    QStringList arguments;
    QString cwd;
    QByteArray standardInput;
    QStringList otherLines;
};

Report parse(const QStringList& lines) {
    Report r;
    for (const QString& line : lines) {
        const QByteArray value = QByteArray::fromHex(line.section(u' ', 1).toLatin1());
        if (line.startsWith("ARG "))
            r.arguments.append(QString::fromUtf8(value));
        else if (line.startsWith("CWD "))
            r.cwd = QString::fromUtf8(value);
        else if (line.startsWith("STDIN "))
            r.standardInput = value;
        else
            r.otherLines.append(line);
    }
    return r;
}

} // namespace

class TestRunner : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder; // a program folder with the stand-in as its client
    QString capture() const { return m_folder.filePath("log/ombrix"); }

private slots:
    void initTestCase() {
        QVERIFY(QDir(m_folder.path()).mkpath("log"));
        QVERIFY(QFile::copy(QStringLiteral(ARGV_DUMP), m_folder.filePath("mc")));
        QFile::setPermissions(m_folder.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void init() {
        QFile f(capture());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

    // Names taken from the user's files reach the client as one argument each,
    // unchanged, and nothing in them is ever run.
    void argumentsReachTheClientUnchanged_data() {
        QTest::addColumn<QString>("argument");
        QTest::newRow("double quotes") << R"(a "quoted" name.txt)";
        QTest::newRow("blanks") << "  two  blanks  ";
        QTest::newRow("cmd specials") << "100% done! ^caret & | < > x";
        QTest::newRow("command substitution") << "$(touch SUBST)";
        QTest::newRow("backticks") << "`touch BACKTICK`";
        QTest::newRow("semicolon") << "a; touch SEMI";
        QTest::newRow("newline") << "first\ntouch NEWLINE";
        QTest::newRow("variables") << "$HOME ${PATH} %PATH%";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("persian") << "ombrix/alimain/گزارش سال ۱۴۰۳.pdf";
        QTest::newRow("empty") << "";
        QTest::newRow("glob") << "*";
        QTest::newRow("redirection") << "1>log/filename 2>&1";
    }
    void argumentsReachTheClientUnchanged() {
        QFETCH(QString, argument);
        const CommandLine line =
            CommandLine::client(m_folder.path(), {"cp", argument, "ombrix/bucket"})
                .capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        const Report r = parse(ombrix::ReadFile(capture()));
        QCOMPARE(r.arguments, (QStringList{"cp", argument, "ombrix/bucket"}));
        for (const char* made : {"SUBST", "BACKTICK", "SEMI", "NEWLINE"})
            QVERIFY2(!QFile::exists(m_folder.filePath(made)), made);
    }

    // A client that reports an error still counts as run: only the capture
    // tells how it went. Its error output lands in the same capture, in the
    // program folder as working directory.
    void clientFailureStillReturnsTrue() {
        const CommandLine line = CommandLine::client(m_folder.path(), {"ls", "ombrix/b/"})
                                     .capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        const QStringList lines = ombrix::ReadFile(capture());
        QVERIFY(ombrix::containsMarker(lines, "ERROR"));
        QCOMPARE(parse(lines).cwd, QDir(m_folder.path()).canonicalPath());
    }

    void truncateAndAppend() {
        CommandLine line = CommandLine::client(m_folder.path(), {"first"})
                               .capturedTo(capture(), CommandLine::Capture::Append);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        line.arguments = {"second"};
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).arguments, (QStringList{"first", "second"}));

        line.capture = CommandLine::Capture::Truncate;
        line.arguments = {"third"};
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).arguments, QStringList{"third"});
    }

    void standardInputIsHandedOver() {
        CommandLine line = CommandLine::client(m_folder.path(), {"alias", "set", "ombrix", "https://x"})
                               .capturedTo(capture(), CommandLine::Capture::Truncate);
        line.standardInput = QByteArray("0ali\nsecret-key\n");
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).standardInput, QByteArray("0ali\nsecret-key\n"));
        QVERIFY(!line.displayText().contains("secret"));
    }

    void withoutStandardInputTheClientSeesEndOfFile() {
        const CommandLine line = CommandLine::client(m_folder.path(), {})
                                     .capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(ombrix::ExecuteAndWaitForCompletion(line));
        QCOMPARE(parse(ombrix::ReadFile(capture())).standardInput, QByteArray());
    }

    void programThatCannotStart_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << "/nonexistent/folder/mc";
        QTest::newRow("relative name is never looked up") << "mc";
        QTest::newRow("not executable") << "NOEXEC";
        QTest::newRow("empty") << "";
    }
    void programThatCannotStart() {
        QFETCH(QString, program);
        if (program == "NOEXEC") {
            program = m_folder.filePath("noexec");
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\n");
        }
        CommandLine line;
        line.program = program;
        line.workingDirectory = m_folder.path();
        line.capturedTo(capture(), CommandLine::Capture::Truncate);
        QVERIFY(!ombrix::ExecuteAndWaitForCompletion(line));
    }

    void missingCaptureIsAnErrorAndIsNotCreated() {
        const QString missing = m_folder.filePath("log/filename");
        const CommandLine line = CommandLine::client(m_folder.path(), {"ls"})
                                     .capturedTo(missing, CommandLine::Capture::Truncate);
        try {
            ombrix::ExecuteAndWaitForCompletion(line);
            QFAIL("no error");
        } catch (const ombrix::Error& e) {
            QVERIFY(e.text().contains(missing));
        }
        QVERIFY(!QFile::exists(missing));
    }

    void displayTextQuotesForAPosixShell_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::newRow("plain") << QStringList{"ls", "ombrix/alimain/"}
                               << "/opt/ombrix/mc ls ombrix/alimain/ >/opt/ombrix/log/filename 2>&1";
        QTest::newRow("blank and quote")
            << QStringList{"cp", "/home/u/it's a file.txt", "ombrix/b"}
            << R"(/opt/ombrix/mc cp '/home/u/it'\''s a file.txt' ombrix/b >/opt/ombrix/log/filename 2>&1)";
        QTest::newRow("empty and dollar") << QStringList{"", "$(x)"}
                                          << "/opt/ombrix/mc '' '$(x)' >/opt/ombrix/log/filename 2>&1";
    }
    void displayTextQuotesForAPosixShell() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        const CommandLine line = CommandLine::client("/opt/ombrix", arguments)
                                     .capturedTo("/opt/ombrix/log/filename", CommandLine::Capture::Truncate);
        QCOMPARE(line.displayText(), display);
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
