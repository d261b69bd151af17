// The connect without a window: its three client runs in order as jobs of a
// scripted client, and how each answer ends it.
#include "core/storage/accountconnect.h"
#include "core/storage/launcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.hpp"

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// The days stand where the client's real table has them: on the sixth line, as the tenth word when
// split at blanks ("│", eight letters, then 30DAYS).
const QByteArray kExpiry30 = "┌───\n│ x\n├───\n│ y\n├───\n│ a b c d e f g h 30DAYS │\n└───\n";

} // namespace

// One folder and one launcher serve all the tests. Qt Test calls init() before each test and each
// data row, so every row begins with empty notes and a fresh client.
class TestAccountConnect : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir; // the program folder, a scripted client in it
    // A member, so it outlives the AccountConnect that a test makes on its stack.
    Launcher m_launcher;

    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // The client: "alias set" notes its standard input and prints "set.reply",
    // "ilm" prints "expiry.reply"; every run notes its arguments in "args".
    void scriptedClient() {
        // The script appends, so several runs add up in "args", one line a run with the arguments
        // joined by blanks. "alias rm" matches no case: it is noted, prints nothing and succeeds.
        // The paths stand in single quotes, so the folder's own path must not hold one.
        const QByteArray script = "#!/bin/sh\necho \"$*\" >>'" + file("args").toUtf8() +
                                  "'\n"
                                  "case \"$1 $2\" in\n"
                                  "'alias set') cat >>'" +
                                  file("stdin").toUtf8() + "'; cat '" + file("set.reply").toUtf8() +
                                  "';;\n"
                                  "'ilm rule') cat '" +
                                  file("expiry.reply").toUtf8() +
                                  "';;\n"
                                  "esac\n";
        QVERIFY(putFile(file("mc"), script));
        // A newly written file is not executable, and without this the client could not be
        // started.
        QFile::setPermissions(file("mc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    // The "log" folder comes first because putFile makes no folders. The notes are emptied because
    // the script only appends: runs left from an earlier row would spoil the counts.
    void init() {
        QVERIFY(QDir(m_dir.path()).mkpath("log"));
        for (const char* name : {"log/ombrix", "args", "stdin"})
            QVERIFY(putFile(file(name), {}));
        scriptedClient();
    }

    // How the alias and expiry answers end the connect: connected with the
    // days [6] day stores, or not, with the message to show (none, 0, where
    // nothing is to be said).
    void answersEndTheConnect_data() {
        // "days" is compared only when connected and "message" only when not. "runs" counts the
        // client's starts: 3 with the expiry query, 2 when the connect ends at "alias set".
        QTest::addColumn<QByteArray>("set");
        QTest::addColumn<QByteArray>("expiry");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("days");
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("runs");
        QTest::newRow("connected, 30 days")
            << QByteArray("Added `ombrix` successfully.\n") << kExpiry30 << true << "30" << 0 << 3;
        // A rule list that cannot be read does not undo the connect; it only makes the days "-1".
        QTest::newRow("connected, no rule read")
            << QByteArray("Added `ombrix` successfully.\n")
            << QByteArray("mc: <ERROR> Unable to read the configuration.\n") << true << "-1" << 0
            << 3;
        QTest::newRow("access key and url: the last marker wins")
            << QByteArray(
                   "mc: <ERROR> Unable to initialize new alias from the provided credentials. "
                   "The Access Key Id you provided does not exist. Invalid URL.\n")
            << QByteArray() << false << "" << int(Msg::WrongStorageAddress) << 2;
        QTest::newRow("server unreachable")
            << QByteArray(
                   "mc: <ERROR> Unable to initialize new alias from the provided credentials. "
                   "connection refused\n")
            << QByteArray() << false << "" << int(Msg::NoServer) << 2;
        QTest::newRow("neither error nor success")
            << QByteArray("something else\n") << QByteArray() << false << "" << 0 << 2;
    }
    void answersEndTheConnect() {
        QFETCH(QByteArray, set);
        QFETCH(QByteArray, expiry);
        QFETCH(bool, connected);
        QFETCH(QString, days);
        QFETCH(int, message);
        QFETCH(int, runs);
        QVERIFY(putFile(file("set.reply"), set));
        QVERIFY(putFile(file("expiry.reply"), expiry));
        AccountConnect connect(ProgramFolder(m_dir.path()), QStringLiteral(".storage.test"),
                               m_launcher);
        QStringList shown;
        // The callback and both spies are in place before start(), so nothing it reports at once
        // is missed.
        connect.commandShown = [&shown](const CommandLine& line) { shown << line.displayText(); };
        QSignalSpy ok(&connect, &AccountConnect::connected);
        QSignalSpy failed(&connect, &AccountConnect::notConnected);
        QVERIFY(connect.start(QStringLiteral("server"), QStringLiteral("u"),
                              QStringLiteral("secret-key")));
        QVERIFY(connect.busy());
        // A second start is refused while the first is under way. The checks of "args" and "stdin"
        // below also show that none of its values reached the client.
        QVERIFY(!connect.start(QStringLiteral("other"), QStringLiteral("v"), QStringLiteral("x")));
        // Waiting for the sum lets either signal end the wait; the next checks tell which one
        // came.
        QTRY_COMPARE_WITH_TIMEOUT(ok.size() + failed.size(), 1, 10000);
        QVERIFY(!connect.busy());
        QCOMPARE(ok.size(), connected ? 1 : 0);
        if (connected) {
            QCOMPARE(ok.at(0).at(0).toString(), days);
            // init() emptied this file, so the word was written during this connect.
            QCOMPARE(fileBytes(file("log/ombrix")).trimmed(), QByteArray("Done"));
        } else {
            QCOMPARE(failed.at(0).at(0).value<Msg>(), Msg(message));
        }
        // The access name 0u, the bucket umain; the secret only on standard input.
        const QList<QByteArray> made = fileBytes(file("args")).split('\n');
        // Each noted line ends with a break, so the split leaves an empty last piece: three runs
        // give four pieces.
        QCOMPARE(made.size() - 1, runs);
        QCOMPARE(made[0], QByteArray("alias rm ombrix"));
        QCOMPARE(made[1], QByteArray("alias set ombrix https://server.storage.test"));
        if (runs == 3)
            QCOMPARE(made[2], QByteArray("ilm rule list --expiry ombrix/umain"));
        // The scripted client notes its input only for "alias set", so this is what that one run
        // was given.
        QCOMPARE(fileBytes(file("stdin")), QByteArray("0u\nsecret-key\n"));
        QCOMPARE(shown.size(), runs);
        // Looking for a part of "secret-key" also catches a key that is shown cut short.
        for (const QString& line : shown)
            QVERIFY(!line.contains(QStringLiteral("secret")));
    }

    // A client that cannot start ends the connect without a message and
    // without a second run.
    void clientThatCannotStart() {
        // Undone by the next init(), which writes the client again.
        QVERIFY(QFile::remove(file("mc")));
        AccountConnect connect(ProgramFolder(m_dir.path()), QStringLiteral(".storage.test"),
                               m_launcher);
        QSignalSpy failed(&connect, &AccountConnect::notConnected);
        QVERIFY(connect.start(QStringLiteral("server"), QStringLiteral("u"),
                              QStringLiteral("secret-key")));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        // The value-initialised Msg equals Msg(0), the same "nothing to say" as the 0 in the table
        // above.
        QCOMPARE(failed.at(0).at(0).value<Msg>(), Msg{});
        QVERIFY(!connect.busy());
    }
};

// No window is needed, but the waits need the event loop of the QCoreApplication made here.
QTEST_GUILESS_MAIN(TestAccountConnect)
#include "tst_accountconnect.moc"
