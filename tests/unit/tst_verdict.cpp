#include "core/storage/verdict.h"

#include <QTest>

using ombrix::FileVerdict;

namespace {

QString copied(const QString& name) {
    return "`/home/u/" + name + "` -> `ombrix/alimain/" + name + "`";
}
// One size fills all three fields, so "0 B" gives a line that reports zero bytes throughout. The
// unit has to be part of the argument.
QString transferred(const QString& size) {
    return "Total: " + size + ", Transferred: " + size + ", Speed: " + size + "/s";
}

} // namespace

// An upload's verdict from its own command's output, as the client writes it.
class TestVerdict : public QObject {
    Q_OBJECT
private slots:
    void judgesOneCommandsOutput_data() {
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("localFileEmpty");
        QTest::addColumn<FileVerdict>("verdict");

        QTest::newRow("sent") << QStringList{copied("a.txt"), transferred("17 B")} << "a.txt"
                              << false << FileVerdict::Sent;
        QTest::newRow("persian name sent")
            << QStringList{copied("گزارش سالانه.pdf"), transferred("1.2 MiB")} << "گزارش سالانه.pdf"
            << false << FileVerdict::Sent;
        QTest::newRow("client error on the naming line")
            << QStringList{"mc: <ERROR> Failed to copy `/home/u/a.txt`. Connection refused."}
            << "a.txt" << false << FileVerdict::Failed;
        QTest::newRow("ERROR before Transferred: the error line decides")
            << QStringList{"mc: <ERROR> Failed to copy `/home/u/a.txt`. Slow down.",
                           transferred("4 B")}
            << "a.txt" << false << FileVerdict::Failed;
        QTest::newRow("an error after the transfer overrides it")
            << QStringList{copied("a.txt"), transferred("4 B"),
                           "mc: <ERROR> Failed to remove `/home/u/a.txt` after moving it."}
            << "a.txt" << false << FileVerdict::Failed;
        QTest::newRow("ERROR inside a name is no error")
            << QStringList{copied("ERROR report.txt"), transferred("4 B")} << "ERROR report.txt"
            << false << FileVerdict::Sent;
        QTest::newRow("zero bytes for a file that has some")
            << QStringList{copied("a.txt"), transferred("0 B")} << "a.txt" << false
            << FileVerdict::Failed;
        QTest::newRow("zero bytes for an empty file")
            << QStringList{copied("empty.txt"), transferred("0 B")} << "empty.txt" << true
            << FileVerdict::Sent;
        QTest::newRow("an empty file's error still fails")
            << QStringList{"mc: <ERROR> Failed to copy `/home/u/empty.txt`. Access Denied."}
            << "empty.txt" << true << FileVerdict::Failed;
        QTest::newRow("naming line last")
            << QStringList{copied("a.txt")} << "a.txt" << false << FileVerdict::None;
        QTest::newRow("naming line followed by something else")
            << QStringList{copied("a.txt"), "something else"} << "a.txt" << false
            << FileVerdict::None;
        QTest::newRow("no naming line")
            << QStringList{"mc version 1"} << "a.txt" << false << FileVerdict::None;
        QTest::newRow("no output at all") << QStringList{} << "a.txt" << false << FileVerdict::None;
        QTest::newRow("client error naming no file")
            << QStringList{"mc: <ERROR> Unable to read the configuration."} << "a.txt" << false
            << FileVerdict::Failed;
        QTest::newRow("names are case-sensitive")
            << QStringList{copied("A.TXT"), transferred("4 B")} << "a.txt" << false
            << FileVerdict::None;
    }
    void judgesOneCommandsOutput() {
        QFETCH(QStringList, output);
        QFETCH(QString, name);
        QFETCH(bool, localFileEmpty);
        QFETCH(FileVerdict, verdict);
        QCOMPARE(ombrix::fileVerdict(output, name, localFileEmpty), verdict);
    }

    // The prefix counts only at the very start of the line and in its exact case: one leading
    // blank or "<error>" is enough to miss it.
    void errorLinesStartWithTheClientsPrefix_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("error");
        QTest::newRow("client error") << "mc: <ERROR> Failed to copy `a`." << true;
        QTest::newRow("ERROR in a path") << "`/home/ERROR/a` -> `ombrix/b/a`" << false;
        QTest::newRow("indented") << " mc: <ERROR> x" << false;
        QTest::newRow("lower case") << "mc: <error> x" << false;
    }
    void errorLinesStartWithTheClientsPrefix() {
        QFETCH(QString, line);
        QFETCH(bool, error);
        QCOMPARE(ombrix::isClientErrorLine(line), error);
        // The line under test comes second, so an error has to be found beyond the first line.
        QCOMPARE(ombrix::hasClientError({"first", line}), error);
    }
};

// Runs the slots without an application object, which these string checks do not need.
QTEST_APPLESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
