#include "core/base/commatext.h"
#include "core/base/error.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/storage/commands.h"
#include "core/storage/runner.h"
#include "core/upload/uploadlist.h"
#include "core/upload/uploadrun.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ombrix;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
bool put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

UploadEntry entry(const QString& path, const QString& status = kStatusWaiting,
                  const QString& type = QStringLiteral("cp")) {
    UploadEntry e = newUploadEntry(path, type == QStringLiteral("mv"));
    e.status = status;
    e.type = type;
    return e;
}

} // namespace

class TestUpload : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString record() const { return m_dir.filePath("log/file_sync"); }
    QString send() const { return m_dir.filePath("log/send"); }

    // A stand-in client that prints the file "reply" of the program folder and
    // notes its arguments in "args".
    void standInClient() {
        const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" +
                                  m_dir.filePath("args").toUtf8() + "'\ncat '" +
                                  m_dir.filePath("reply").toUtf8() + "'\n";
        QVERIFY(put(m_dir.filePath("mc"), script));
        QFile::setPermissions(m_dir.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A stand-in client that answers "cp|mv SRC DST" as the real one does: the
    // file went, or its error line when the name holds "fail". Each run adds a
    // line to "args".
    void judgingClient() {
        const QByteArray script =
            "#!/bin/sh\necho \"$@\" >>'" + m_dir.filePath("args").toUtf8() +
            "'\n"
            "case \"$(basename \"$2\")\" in\n"
            "*fail*) printf 'mc: <ERROR> Failed to copy `%s`. Refused.\\n' \"$2\"; exit 1;;\n"
            "esac\n"
            "size=$(stat -c %s \"$2\")\n"
            "printf '`%s` -> `%s/%s`\\n' \"$2\" \"$3\" \"$(basename \"$2\")\"\n"
            "printf 'Total: %s B, Transferred: %s B, Speed: %s B/s\\n' $size $size $size\n";
        QVERIFY(put(m_dir.filePath("mc"), script));
        QFile::setPermissions(m_dir.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    int clientRuns() const { return static_cast<int>(bytesOf(m_dir.filePath("args")).count('\n')); }

    // The judging client, slowed: a file whose name holds "slow" takes five
    // seconds (and notes "<name>.done" once through), the others a moment. Each
    // run notes in "peaks" how many runs it saw in flight, its own included, and
    // a file of 16 MiB or more notes it in "alone".
    void slowJudgingClient() {
        judgingClient();
        const QByteArray runs = m_dir.filePath("running").toUtf8();
        QByteArray script = bytesOf(m_dir.filePath("mc"));
        // The stop's trap is set before the mark is made: a stop that comes first leaves none.
        script.replace("case \"$(basename",
                       "trap 'rm -f \"" + runs +
                           "\"/$$; exit 143' TERM\n"
                           "mkdir -p '" +
                           runs + "'; touch '" + runs +
                           "'/$$\n"
                           "sleep 0.3\n"
                           "ls '" +
                           runs + "' | wc -l >>'" + m_dir.filePath("peaks").toUtf8() +
                           "'\n"
                           "if [ $(stat -c %s \"$2\") -ge 16777216 ]; then ls '" +
                           runs + "' | wc -l >>'" + m_dir.filePath("alone").toUtf8() +
                           "'; fi\n"
                           "case \"$2\" in *slow*) sleep 5 & wait $!; touch \"$2.done\";; esac\n"
                           "rm -f '" +
                           runs +
                           "'/$$\n"
                           "case \"$(basename");
        QVERIFY(put(m_dir.filePath("mc"), script));
    }
    // The most runs a run saw in flight at once.
    int peak(const char* file = "peaks") const {
        int most = 0;
        for (const QByteArray& line : bytesOf(m_dir.filePath(file)).split('\n'))
            most = std::max(most, line.trimmed().toInt());
        return most;
    }
    // Starts the run and waits for its end.
    static UploadRun::End runToEnd(UploadRun& run) {
        QSignalSpy finished(&run, &UploadRun::finished);
        run.start();
        if (!finished.wait(60000) && finished.isEmpty())
            return UploadRun::End::Failed;
        return finished.at(0).at(0).value<UploadRun::End>();
    }

    // A local file of a few bytes under x/.
    QString local(const QString& name) {
        QDir(m_dir.path()).mkpath("x");
        const QString path = m_dir.filePath("x/" + name);
        put(path, "content");
        return path;
    }

    static QStringList statuses(const UploadList& list) {
        QStringList all;
        for (const UploadEntry& e : list.entries())
            all << e.status;
        return all;
    }

    // What a run told, in order.
    struct Told {
        int reached = 0;
        QStringList started; // "number/count name"
        QStringList shown;   // "index:status"
        QList<Msg> messages;
    };

    std::unique_ptr<UploadRun> makeRun(UploadList& list, Told& told, std::function<bool()> online) {
        auto made =
            std::make_unique<UploadRun>(list, ProgramFolder(m_dir.path()), "b", std::move(online));
        UploadRun& run = *made;
        run.events.reached = [&told](qsizetype) { ++told.reached; };
        run.events.fileStarted = [&told](qsizetype number, qsizetype count, const QString& name) {
            told.started << QStringLiteral("%1/%2 %3").arg(number).arg(count).arg(name);
        };
        run.events.statusShown = [&told](qsizetype k, const QString& status) {
            told.shown << QString::number(k) + u':' + status;
        };
        run.events.message = [&told](Msg message) { told.messages << message; };
        return made;
    }

private slots:
    void init() {
        QVERIFY(QDir(m_dir.path()).mkpath("log"));
        QVERIFY(put(record(), {}));
        QVERIFY(put(send(), {}));
        QFile::remove(m_dir.filePath("args"));
        for (const char* name : {"peaks", "alone"})
            QFile::remove(m_dir.filePath(name));
        // A slow client killed by an earlier case's cancel (after its grace) leaves its mark
        // of a run in flight behind: it would count as one more run at once.
        QDir(m_dir.filePath("running")).removeRecursively();
    }

    // The bar says the whole only once every file's result has come, however
    // many bytes are stored; a run of empty files goes by its files.
    void progressBarPlace_data() {
        QTest::addColumn<qsizetype>("filesDone");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("permille");
        QTest::newRow("nothing yet") << qsizetype(0) << qint64(0) << qint64(4000) << 0;
        QTest::newRow("half the bytes") << qsizetype(1) << qint64(2000) << qint64(4000) << 500;
        QTest::newRow("all bytes, a result missing")
            << qsizetype(3) << qint64(4000) << qint64(4000) << 999;
        QTest::newRow("every result") << qsizetype(4) << qint64(4000) << qint64(4000) << 1000;
        QTest::newRow("every result, one failed")
            << qsizetype(4) << qint64(3000) << qint64(4000) << 750;
        QTest::newRow("empty files, by files") << qsizetype(2) << qint64(0) << qint64(0) << 500;
        QTest::newRow("empty files, all") << qsizetype(4) << qint64(0) << qint64(0) << 1000;
    }
    void progressBarPlace() {
        QFETCH(qsizetype, filesDone);
        QFETCH(qint64, stored);
        QFETCH(qint64, bytes);
        QFETCH(int, permille);
        UploadRunProgress p;
        p.files = 4;
        p.filesDone = filesDone;
        p.bytesStored = stored;
        p.bytes = bytes;
        QCOMPARE(uploadProgressPermille(p), permille);
    }

    // The caption counts what is done and names the file in flight apart.
    void progressCaption() {
        UploadRunProgress p;
        p.files = 8;
        p.filesDone = 7;
        p.sending = QStringLiteral("گزارش.pdf");
        const QString going = uploadProgressCaption(2, p);
        QVERIFY(going.contains(QStringLiteral("7 of 8 files done")));
        QVERIFY(going.contains(QChar(0x2068) + p.sending + QChar(0x2069)));
        p.filesDone = 8;
        p.sending.clear();
        const QString done = uploadProgressCaption(2, p);
        QVERIFY(done.contains(QStringLiteral("8 of 8 files done")));
        QVERIFY(!done.contains(QChar(0x2068)));
    }

    void newEntries_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("copy") << "/home/u/a.txt" << false << "a.txt"
                              << "cp";
        QTest::newRow("move") << "/home/u/a.txt" << true << "a.txt"
                              << "mv";
        QTest::newRow("persian with blanks")
            << "/home/u/اسناد/گزارش  سال.pdf" << false << "گزارش  سال.pdf"
            << "cp";
        QTest::newRow("no extension") << "/home/u/Makefile" << false << "Makefile"
                                      << "cp";
    }
    void newEntries() {
        QFETCH(QString, path);
        QFETCH(bool, move);
        QFETCH(QString, name);
        QFETCH(QString, type);
        const UploadEntry e = newUploadEntry(path, move);
        QCOMPARE(e.path, path);
        QCOMPARE(e.name, name);
        QCOMPARE(e.status, kStatusWaiting);
        QCOMPARE(e.type, type);
    }

    // Written whole and read back: the same entries in the same order.
    void recordFileRoundTrip_data() {
        QTest::addColumn<QList<UploadEntry>>("entries");
        QTest::newRow("persian, comma and two blanks, double quote") << QList<UploadEntry>{
            entry("/home/u/گزارش سالانه.pdf"), entry("/home/u/a,b  c.txt", kStatusFailed),
            entry("/home/u/say \"hi\".txt", kStatusSent)};
        QTest::newRow("status outside 0 to 2 kept as read")
            << QList<UploadEntry>{entry("/tmp/x.txt", "7"), entry("/tmp/y.txt", "", "mv")};
        QTest::newRow("the same path twice")
            << QList<UploadEntry>{entry("/tmp/x"), entry("/tmp/x")};
        QTest::newRow("no entry") << QList<UploadEntry>{};
    }
    void recordFileRoundTrip() {
        QFETCH(QList<UploadEntry>, entries);
        writeUploadRecords(record(), entries);
        QCOMPARE(readUploadRecords(record()), entries);
        const QByteArray bytes = bytesOf(record());
        QCOMPARE(bytes.count("\r\n"), entries.size());
        QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // UTF-8 as written
    }

    void recordLineForm() {
        const UploadEntry e = entry("/home/u/a \"b\".txt", kStatusSent);
        QCOMPARE(uploadRecordLine(e),
                 SiteTag + ",2,cp,\"/home/u/a \"\"b\"\".txt\",\"a \"\"b\"\".txt\"");
    }

    // Lines the program never writes are left out and counted, never read with a
    // field taken for another; a good line among them still reads.
    void damagedLinesAreLeftOut_data() {
        QTest::addColumn<QByteArray>("line");
        const QByteArray tag = SiteTag.toUtf8();
        QTest::newRow("an empty field shifts the rest") << tag + ",,0,cp,,\"/home/u/x\",\"x\"";
        QTest::newRow("a field short") << tag + ",0,cp,\"/a/short\"";
        QTest::newRow("a field too many") << tag + ",2,cp,\"/a/two\",\"two\",extra";
        QTest::newRow("another tag") << QByteArray("X,2,cp,\"/a/two\",\"two\"");
        QTest::newRow("a quote left open") << tag + ",0,cp,\"/home/u/x,\"x\"";
        QTest::newRow("a command word never written") << tag + ",0,rm,\"/home/u/x\",\"x\"";
        QTest::newRow("a name that is not the path's") << tag + ",0,cp,\"/home/u/x\",\"y\"";
        QTest::newRow("an empty path") << tag + ",0,cp,\"\",\"\"";
        QTest::newRow("blanks between fields") << tag + ", 0, cp, \"/home/u/x\", \"x\"";
        // Megabytes with no line break (a file overwritten): never held whole.
        QTest::newRow("a line longer than any record")
            << tag + ",0,cp,\"" + QByteArray(4 * 1024 * 1024, 'x');
    }
    void damagedLinesAreLeftOut() {
        QFETCH(QByteArray, line);
        const QByteArray good = SiteTag.toUtf8() + ",1,mv,\"/a/one two\",\"one two\"";
        QVERIFY(put(record(), good + "\r\n" + line + "\r\n\r\n" + good + "\r\n"));
        int leftOut = -1;
        const QList<UploadEntry> read = readUploadRecords(record(), &leftOut);
        QCOMPARE(read, (QList<UploadEntry>{entry("/a/one two", kStatusFailed, "mv"),
                                           entry("/a/one two", kStatusFailed, "mv")}));
        QCOMPARE(leftOut, 1); // the empty line is no damage
    }

    void missingFilesAreErrorsNamingThem() {
        const QString missing = m_dir.filePath("log/none");
        const auto names = [&](const std::function<void()>& work) {
            try {
                work();
            } catch (const Error& e) {
                return e.text().contains(missing);
            }
            return false;
        };
        QVERIFY(names([&] { emptyExistingFile(missing); }));
        QVERIFY(names([&] { rewriteRecordLine(missing, "a", "b"); }));
        QVERIFY(!QFile::exists(missing));
    }

    // Only whole lines equal to the old record change; both copies of a path
    // listed twice do, a longer line that contains the old text does not.
    void rewriteReplacesEqualLinesOnly() {
        const UploadEntry a = entry("/tmp/a.txt");
        UploadEntry longer = entry("/tmp/a.txt");
        longer.name = "a.txt\",\"x"; // its line starts with the whole of a's line minus the end
        const QString aLine = uploadRecordLine(a);
        const QString wrapped = "prefix " + aLine + " suffix";
        QVERIFY(put(record(), (aLine + "\r\n" + wrapped + "\r\n" + aLine + "\r\n").toUtf8()));
        UploadEntry sent = a;
        sent.status = kStatusSent;
        rewriteRecordLine(record(), aLine, uploadRecordLine(sent));
        QCOMPARE(ReadFile(record()),
                 (QStringList{uploadRecordLine(sent), wrapped, uploadRecordLine(sent)}));
    }

    // The same rule whatever the file's line breaks and byte-order mark, and when
    // the new line is longer than the old one.
    void rewriteKeepsTheFilesForm_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("newLine");
        QTest::addColumn<QByteArray>("after");
        const QString old = QStringLiteral("T,0,cp,\"/a/سند.txt\",\"سند.txt\"");
        const QByteArray o = old.toUtf8();
        const QString sent = QStringLiteral("T,2,cp,\"/a/سند.txt\",\"سند.txt\"");
        const QByteArray s = sent.toUtf8();
        QTest::newRow("crlf") << o + "\r\nx\r\n" + o + "\r\n"
                              << sent << s + "\r\nx\r\n" + s + "\r\n";
        QTest::newRow("lf, no break at the end") << "x\n" + o << sent << "x\n" + s;
        QTest::newRow("cr") << o + "\r" + o + "x\r" << sent << s + "\r" + o + "x\r";
        QTest::newRow("utf-8 bom") << "\xEF\xBB\xBF" + o + "\r\n"
                                   << sent << "\xEF\xBB\xBF" + s + "\r\n";
        QTest::newRow("longer new line") << o + "\r\n" + o + "x\r\n"
                                         << sent + "!" << s + "!\r\n" + o + "x\r\n";
        QTest::newRow("empty lines around") << "\r\n" + o + "\r\n\r\n"
                                            << sent << "\r\n" + s + "\r\n\r\n";
    }
    void rewriteKeepsTheFilesForm() {
        QFETCH(QByteArray, before);
        QFETCH(QString, newLine);
        QFETCH(QByteArray, after);
        QVERIFY(put(record(), before));
        rewriteRecordLine(record(), QStringLiteral("T,0,cp,\"/a/سند.txt\",\"سند.txt\""), newLine);
        QCOMPARE(bytesOf(record()), after);
    }

    // A verdict rewrites the line where its entry's line began, and only when
    // that line is still the old one; else the equal lines as above, and a
    // file emptied meanwhile is never grown back.
    void rewriteAtItsOwnLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("after");
        const QByteArray o = "T,0,cp,\"/a/سند.txt\",\"سند.txt\"";
        const QByteArray s = "T,2,cp,\"/a/سند.txt\",\"سند.txt\"";
        const qint64 second = o.size() + 2;
        QTest::newRow("the second of two equal lines") << o + "\r\n" + o + "\r\n"
                                                       << second << o + "\r\n" + s + "\r\n";
        QTest::newRow("the first line") << o + "\r\n" + o + "\r\n"
                                        << qint64(0) << s + "\r\n" + o + "\r\n";
        QTest::newRow("the last line, no break after it")
            << "xy\r\n" + o << qint64(4) << "xy\r\n" + s;
        QTest::newRow("moved: the equal lines instead") << "x\r\n" + o + "\r\n"
                                                        << qint64(0) << "x\r\n" + s + "\r\n";
        QTest::newRow("inside a longer line: nothing") << "pre" + o + "\r\n"
                                                       << qint64(3) << "pre" + o + "\r\n";
        QTest::newRow("a longer line there: nothing") << o + "x\r\n" << qint64(0) << o + "x\r\n";
        QTest::newRow("emptied meanwhile") << QByteArray() << second << QByteArray();
    }
    void rewriteAtItsOwnLine() {
        QFETCH(QByteArray, before);
        QFETCH(qint64, offset);
        QFETCH(QByteArray, after);
        QVERIFY(put(record(), before));
        rewriteRecordLineAt(record(), offset, QStringLiteral("T,0,cp,\"/a/سند.txt\",\"سند.txt\""),
                            QStringLiteral("T,2,cp,\"/a/سند.txt\",\"سند.txt\""));
        QCOMPARE(bytesOf(record()), after);
    }

    void rewriteOfAUtf16File() {
        const QString old = QStringLiteral("T,0,cp,\"/a\",\"a\"");
        writeTextFile(record(), {old, "x"}, TextEncoding::Utf16LE);
        rewriteRecordLine(record(), old, QStringLiteral("T,2,cp,\"/a\",\"a\""));
        const TextContent content = readTextFile(record());
        QCOMPARE(content.lines, (QStringList{"T,2,cp,\"/a\",\"a\"", "x"}));
        QCOMPARE(content.encoding, TextEncoding::Utf16LE);
    }

    void emptyingTruncatesWithoutCreating() {
        QVERIFY(put(send(), "old output\n"));
        emptyExistingFile(send());
        QVERIFY(QFile::exists(send()));
        QCOMPARE(QFileInfo(send()).size(), 0);
    }

    void listTypeFollowsTheOption() {
        UploadList list;
        list.append(newUploadEntry("/a"));
        list.append(newUploadEntry("/b"));
        list.setTransferType(true);
        QCOMPARE(list.at(0).type, QStringLiteral("mv"));
        QCOMPARE(list.at(1).type, QStringLiteral("mv"));
        list.setTransferType(false);
        QCOMPARE(list.at(1).type, QStringLiteral("cp"));
        list.removeAt(0);
        QCOMPARE(list.at(0).path, QStringLiteral("/b"));
    }

    // The command of one file: the path as one argument, the bucket's top as the
    // target, output appended to log/send.
    void stepCommand_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("copy") << "cp"
                              << "alimain"
                              << QStringList{"cp", "/home/u/a \"b\".txt", "ombrix/alimain"};
        QTest::newRow("move") << "mv"
                              << "alimain"
                              << QStringList{"mv", "/home/u/a \"b\".txt", "ombrix/alimain"};
        QTest::newRow("another word copies")
            << "rm"
            << "alimain" << QStringList{"cp", "/home/u/a \"b\".txt", "ombrix/alimain"};
        QTest::newRow("no bucket stored")
            << "cp"
            << "null" << QStringList{"cp", "/home/u/a \"b\".txt", "ombrix/null"};
    }
    void stepCommand() {
        QFETCH(QString, type);
        QFETCH(QString, bucket);
        QFETCH(QStringList, arguments);
        const CommandLine command = uploadCommand(ProgramFolder(m_dir.path()),
                                                  entry("/home/u/a \"b\".txt", "0", type), bucket);
        QCOMPARE(command.arguments, arguments);
        QCOMPARE(command.captureFile, send());
        QCOMPARE(command.capture, CommandLine::Capture::Append);
        QCOMPARE(command.program, m_dir.filePath("mc"));
    }

    // Each file is judged on what its own command added: "a.txt" is not judged
    // on the lines of an earlier "data.txt", though the capture holds both.
    void stepJudgesItsOwnOutput_data() {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<FileVerdict>("verdict");
        const QByteArray dataSent = "`/w/data.txt` -> `ombrix/b/data.txt`\n"
                                    "Total: 4 B, Transferred: 4 B, Speed: 4 B/s\n";
        QTest::newRow("a.txt failed after data.txt was sent")
            << dataSent << QByteArray("mc: <ERROR> Failed to copy `/w/x/a.txt`. Refused.\n")
            << false << FileVerdict::Failed;
        // The whole capture would judge a.txt on data.txt's lines, and call it sent.
        QTest::newRow("a.txt says nothing after data.txt was sent")
            << dataSent << QByteArray() << false << FileVerdict::None;
        QTest::newRow("a.txt sent after data.txt failed")
            << QByteArray("mc: <ERROR> Failed to copy `/w/data.txt`. Refused.\n")
            << QByteArray("`/w/x/a.txt` -> `ombrix/b/a.txt`\nTotal: 9 B, Transferred: 9 B, "
                          "Speed: 9 B/s\n")
            << false << FileVerdict::Sent;
        QTest::newRow("empty file, zero bytes")
            << QByteArray()
            << QByteArray("`/w/x/a.txt` -> `ombrix/b/a.txt`\nTotal: 0 B, "
                          "Transferred: 0 B, Speed: 0 B/s\n")
            << true << FileVerdict::Sent;
        QTest::newRow("file with bytes, zero bytes")
            << QByteArray()
            << QByteArray("`/w/x/a.txt` -> `ombrix/b/a.txt`\nTotal: 0 B, "
                          "Transferred: 0 B, Speed: 0 B/s\n")
            << false << FileVerdict::Failed;
    }
    void stepJudgesItsOwnOutput() {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, reply);
        QFETCH(bool, empty);
        QFETCH(FileVerdict, verdict);
        standInClient();
        QVERIFY(QDir(m_dir.path()).mkpath("x"));
        const QString local = m_dir.filePath("x/a.txt");
        QVERIFY(put(local, empty ? QByteArray() : QByteArray("content")));
        QVERIFY(put(send(), earlier));
        QVERIFY(put(m_dir.filePath("reply"), reply));
        UploadEntry e = newUploadEntry(local);
        e.name = "a.txt";
        const RunResult run =
            ExecuteAndWaitForCompletion(uploadCommand(ProgramFolder(m_dir.path()), e, "b"));
        QVERIFY(run);
        QCOMPARE(bytesOf(send()), earlier + reply); // the capture still holds the whole run
        QCOMPARE(fileVerdict(run.output, e.name, empty), verdict);
    }

    // A capture emptied while the client ran (a cancel does that) holds nothing
    // of the run's: what the client wrote afterwards is not judged as the file's.
    void stepAfterTheCaptureWasEmptied() {
        const QByteArray script = "#!/bin/sh\n: >'" + send().toUtf8() + "'\ncat '" +
                                  m_dir.filePath("reply").toUtf8() + "'\n";
        QVERIFY(put(m_dir.filePath("mc"), script));
        QFile::setPermissions(m_dir.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(put(send(), "old lines of an earlier run, longer than what follows them\n"));
        QVERIFY(put(m_dir.filePath("reply"), "`/w/a.txt` -> `ombrix/b/a.txt`\n"));
        const RunResult run = ExecuteAndWaitForCompletion(
            uploadCommand(ProgramFolder(m_dir.path()), entry("/w/a.txt"), "b"));
        QVERIFY(run);
        QCOMPARE(run.output, QStringList{});
        QCOMPARE(fileVerdict(run.output, "a.txt", false), FileVerdict::None);
    }

    // A step whose capture was deleted by hand makes it again and is judged on it.
    void stepWithoutCaptureMakesItAgain() {
        standInClient();
        QVERIFY(QFile::remove(send()));
        QVERIFY(put(m_dir.filePath("reply"),
                    "`/w/a.txt` -> `ombrix/b/a.txt`\nTotal: 4 B, Transferred: 4 B\n"));
        const RunResult run = ExecuteAndWaitForCompletion(
            uploadCommand(ProgramFolder(m_dir.path()), entry("/w/a.txt"), "b"));
        QVERIFY(run);
        QCOMPARE(fileVerdict(run.output, "a.txt", false), FileVerdict::Sent);
        QVERIFY(QFile::exists(m_dir.filePath("args")));
    }

    // The whole run over a list: a sent entry passed over, each other file sent
    // and judged on its own output, the statuses written back into the list and
    // into the record file, the closing messages.
    void runSendsJudgesAndRecords() {
        judgingClient();
        UploadList list;
        list.append(entry(local("old.txt"), kStatusSent));
        list.append(entry(local("a.txt")));
        list.append(entry(local("fail.txt")));
        list.append(entry(local("b.txt"), kStatusFailed));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->record();
        QCOMPARE(readUploadRecords(record()), list.entries());
        QCOMPARE(runToEnd(*run), UploadRun::End::Finished);
        QCOMPARE(statuses(list), (QStringList{"2", "2", "1", "2"}));
        QCOMPARE(readUploadRecords(record()), list.entries());
        QCOMPARE(told.shown, (QStringList{"0:2", "1:2", "2:1", "3:2"}));
        QCOMPARE(told.started, (QStringList{"2/4 a.txt", "3/4 fail.txt", "4/4 b.txt"}));
        QCOMPARE(told.messages, QList<Msg>{Msg::SomeFilesFailed});
        QCOMPARE(clientRuns(), 3);
        QCOMPARE(told.reached, 4);
    }

    // Without the internet no file goes: each says so, and so does the end.
    void runOfflineSendsNothing() {
        judgingClient();
        UploadList list;
        list.append(entry(local("a.txt")));
        list.append(entry(local("b.txt")));
        Told told;
        auto run = makeRun(list, told, [] { return false; });
        run->record();
        QCOMPARE(runToEnd(*run), UploadRun::End::Finished);
        QCOMPARE(statuses(list), (QStringList{"0", "0"}));
        QCOMPARE(told.messages, (QList<Msg>{Msg::NoInternet, Msg::NoInternet, Msg::NoInternet}));
        QCOMPARE(clientRuns(), 0);
    }

    // A cancel while a file goes: the run ends after that client's run, its
    // capture emptied (the stopped client wrote its line after the cancel), no
    // further file goes, no status changes and nothing closing is told.
    void runCancelledDuringAFile() {
        slowJudgingClient();
        UploadList list;
        list.append(entry(local("slow-a.txt")));
        list.append(entry(local("b.txt")));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->record();
        QSignalSpy finished(run.get(), &UploadRun::finished);
        run->start();
        // The first client is under way: it has noted its arguments.
        QTRY_COMPARE_WITH_TIMEOUT(clientRuns(), 1, 10000);
        run->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.at(0).at(0).value<UploadRun::End>(), UploadRun::End::Cancelled);
        QVERIFY(!run->running());
        QCOMPARE(clientRuns(), 1);
        QVERIFY(!QFile::exists(m_dir.filePath("x/slow-a.txt.done")));
        QCOMPARE(bytesOf(send()), QByteArray());
        QCOMPARE(statuses(list), (QStringList{"0", "0"}));
        QVERIFY(told.messages.isEmpty());
        QVERIFY(told.shown.isEmpty());
    }

    // A client that cannot be started fails each file's run with its own
    // message, changes no status, and the run never ends on "sent".
    void runWithAClientThatCannotStart() {
        QVERIFY(put(m_dir.filePath("mc"), "not a program"));
        UploadList list;
        list.append(entry(local("a.txt")));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->record();
        QCOMPARE(runToEnd(*run), UploadRun::End::Finished);
        QCOMPARE(told.messages, (QList<Msg>{Msg::ClientNotStarted, Msg::ClientNotStarted}));
        QCOMPARE(statuses(list), QStringList{"0"});
        QCOMPARE(readUploadRecords(record()), list.entries());
    }

    // Several files at once: each judged on its own run's output (a failure
    // among successes stays its own), statuses and record lines written as the
    // runs end, never more runs in flight than asked, and a file the client
    // sends in parts alone.
    void severalAtOnce_data() {
        QTest::addColumn<int>("atOnce");
        QTest::newRow("two") << 2;
        QTest::newRow("four") << 4;
        QTest::newRow("more than files") << 12;
    }
    void severalAtOnce() {
        QFETCH(int, atOnce);
        slowJudgingClient();
        QDir(m_dir.path()).mkpath("running");
        UploadList list;
        list.append(entry(local("old.txt"), kStatusSent));
        for (const char* name : {"a.txt", "fail.txt", "b.txt", "c.txt", "fail2.txt", "d.txt"})
            list.append(entry(local(name)));
        const QString large = local("large.bin");
        QFile grown(large);
        QVERIFY(grown.resize(qint64(16) << 20)); // sent in parts by the client
        list.append(entry(large));
        list.append(entry(local("e.txt"), kStatusFailed));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->setAtOnce(atOnce);
        run->record();
        QCOMPARE(runToEnd(*run), UploadRun::End::Finished);
        const QStringList expected{"2", "2", "1", "2", "2", "1", "2", "2", "2"};
        QCOMPARE(statuses(list), expected);
        QCOMPARE(readUploadRecords(record()), list.entries());
        QStringList shown = told.shown;
        shown.sort();
        QCOMPARE(shown,
                 (QStringList{"0:2", "1:2", "2:1", "3:2", "4:2", "5:1", "6:2", "7:2", "8:2"}));
        QCOMPARE(told.started.size(), 8);
        QCOMPARE(told.started.constFirst(), QStringLiteral("2/9 a.txt"));
        QCOMPARE(told.messages, QList<Msg>{Msg::SomeFilesFailed});
        QCOMPARE(clientRuns(), 8);
        // Every run's output ends up in "log/send", the failures' error lines included.
        QCOMPARE(bytesOf(send()).count("Transferred"), 6);
        QCOMPARE(bytesOf(send()).count("<ERROR>"), 2);
        QVERIFY2(peak() <= atOnce, qPrintable(QString::number(peak())));
        QVERIFY2(peak() >= 2, "no two runs were ever in flight at once");
        QCOMPARE(peak("alone"), 1);
    }

    // A cancel with several runs in flight stops every one of them (none goes
    // through to its end), starts no more, empties their captures, and leaves
    // the statuses and record lines of the files that ended before it.
    void cancelWithSeveralInFlight() {
        slowJudgingClient();
        UploadList list;
        for (const char* name :
             {"quick1.txt", "slow1.txt", "slow2.txt", "quick2.txt", "slow3.txt", "after.txt"})
            list.append(entry(local(name)));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->setAtOnce(3);
        run->record();
        QSignalSpy finished(run.get(), &UploadRun::finished);
        run->start();
        // The quick ones have gone; the three slow ones are in flight.
        QTRY_COMPARE_WITH_TIMEOUT(clientRuns(), 5, 10000);
        run->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.at(0).at(0).value<UploadRun::End>(), UploadRun::End::Cancelled);
        QCOMPARE(statuses(list), (QStringList{"2", "0", "0", "2", "0", "0"}));
        QCOMPARE(readUploadRecords(record()), list.entries());
        QCOMPARE(clientRuns(), 5);
        for (const char* name : {"slow1.txt", "slow2.txt", "slow3.txt"})
            QVERIFY2(!QFile::exists(m_dir.filePath(QStringLiteral("x/%1.done").arg(name))), name);
        for (int slot = 0; slot <= 3; ++slot) {
            const QString capture = mc::uploadCapture(ProgramFolder(m_dir.path()), slot);
            QVERIFY(!QFile::exists(capture) || bytesOf(capture).isEmpty());
        }
        QVERIFY(told.messages.isEmpty());
    }

    // Small files go together in one client run with a list, the user's alone
    // and removed after the run; each file is judged on the lines that name
    // it by its path: a name inside another's is not judged on the other's, an
    // error line naming no file fails the files the client told nothing of, a
    // move whose source was kept fails, and a file nothing was told of keeps
    // its status.
    void batchJudgesEachFileOnItsOwnLines_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("reply"); // %1 a.txt, %2 data.txt, %3 empty.txt
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<Msg>("message");
        const QString a = "`%1` -> `ombrix/b/a.txt`";
        const QString data = "`%2` -> `ombrix/b/data.txt`";
        const QString empty = "`%3` -> `ombrix/b/empty.txt`";
        const QString sent = "Total: 7 B, Transferred: 7 B, Speed: 7 B/s";
        const QString none = "Total: 0 B, Transferred: 0 B, Speed: 0 B/s";
        QTest::newRow("each told") << "cp" << QStringList{a, sent, data, sent, empty, none}
                                   << QStringList{"2", "2", "2"} << Msg::SentSuccessfully;
        QTest::newRow("a failure among successes")
            << "cp"
            << QStringList{data, sent, "mc: <ERROR> Failed to copy `%1`. Gone.", empty, none}
            << QStringList{"1", "2", "2"} << Msg::SomeFilesFailed;
        QTest::newRow("a name inside another's, not told")
            << "cp" << QStringList{data, sent, empty, none} << QStringList{"0", "2", "2"}
            << Msg::SomeFilesFailed;
        QTest::newRow("an error naming no file")
            << "cp" << QStringList{a, sent, "mc: <ERROR> Unable to reach the server `x`."}
            << QStringList{"2", "1", "1"} << Msg::SomeFilesFailed;
        QTest::newRow("the copy line last") << "cp" << QStringList{a, sent, data}
                                            << QStringList{"2", "0", "0"} << Msg::SomeFilesFailed;
        QTest::newRow("zero bytes of a file with content")
            << "cp" << QStringList{a, none, data, sent, empty, none} << QStringList{"1", "2", "2"}
            << Msg::SomeFilesFailed;
        QTest::newRow("a move whose source was kept")
            << "mv" << QStringList{a,
                                   sent,
                                   "mc: <ERROR> Failed to remove `%1` after moving it. Changed.",
                                   data,
                                   sent,
                                   empty,
                                   none}
            << QStringList{"1", "2", "2"} << Msg::SomeFilesFailed;
    }
    void batchJudgesEachFileOnItsOwnLines() {
        QFETCH(QString, type);
        QFETCH(QStringList, reply);
        QFETCH(QStringList, after);
        QFETCH(Msg, message);
        // Notes its arguments, keeps a copy of the list and its mode, prints "reply".
        const QByteArray script = "#!/bin/sh\necho \"$@\" >>'" + m_dir.filePath("args").toUtf8() +
                                  "'\ncp \"$3\" '" + m_dir.filePath("listcopy").toUtf8() +
                                  "'\nstat -c %a \"$3\" >'" + m_dir.filePath("listmode").toUtf8() +
                                  "'\ncat '" + m_dir.filePath("reply").toUtf8() + "'\n";
        QVERIFY(put(m_dir.filePath("mc"), script));
        QFile::setPermissions(m_dir.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UploadList list;
        const QStringList paths{local("a.txt"), local("data.txt"), m_dir.filePath("x/empty.txt")};
        QVERIFY(put(paths[2], {}));
        for (const QString& path : paths)
            list.append(entry(path, kStatusWaiting, type));
        QString text = reply.join(u'\n') + u'\n';
        for (int k = 0; k < paths.size(); ++k)
            text.replace(QStringLiteral("%%1").arg(k + 1), paths[k]);
        QVERIFY(put(m_dir.filePath("reply"), text.toUtf8()));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->setBatching(50, kBatchBytes);
        run->record();
        QCOMPARE(runToEnd(*run), UploadRun::End::Finished);

        const QString listFile = m_dir.filePath("log/send.list");
        QCOMPARE(bytesOf(m_dir.filePath("args")), (type + " --list " + listFile + "\n").toUtf8());
        QByteArray expectedList;
        for (const QString& path : paths)
            expectedList += path.toUtf8() + '\0' + "ombrix/b" + '\0';
        QCOMPARE(bytesOf(m_dir.filePath("listcopy")), expectedList);
        QCOMPARE(bytesOf(m_dir.filePath("listmode")), QByteArray("600\n"));
        QVERIFY(!QFile::exists(listFile));
        QCOMPARE(statuses(list), after);
        QCOMPARE(readUploadRecords(record()), list.entries());
        QCOMPARE(told.messages, QList<Msg>{message});
        QCOMPARE(told.started, QStringList{"1/3 a.txt"});
    }

    // A run that goes (the window closed) while a batch is in flight kills
    // its client and leaves no list behind.
    void aRunThatGoesLeavesNoList() {
        QVERIFY(put(m_dir.filePath("mc"), "#!/bin/sh\necho \"$@\" >>'" +
                                              m_dir.filePath("args").toUtf8() +
                                              "'\nexec sleep 60\n"));
        QFile::setPermissions(m_dir.filePath("mc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UploadList list;
        list.append(entry(local("a.txt")));
        list.append(entry(local("b.txt")));
        Told told;
        auto run = makeRun(list, told, [] { return true; });
        run->setBatching(50, kBatchBytes);
        run->record();
        run->start();
        QTRY_COMPARE_WITH_TIMEOUT(clientRuns(), 1, 10000);
        QVERIFY(QFile::exists(m_dir.filePath("log/send.list")));
        run.reset();
        QVERIFY(!QFile::exists(m_dir.filePath("log/send.list")));
    }

    // A cancel empties the list, its record file and the run's capture.
    void cancelEmptiesListAndFiles() {
        UploadList list;
        list.append(entry("/a"));
        writeUploadRecords(record(), list.entries());
        QVERIFY(put(send(), "output\n"));
        cancelUploads(list, ProgramFolder(m_dir.path()));
        QVERIFY(list.isEmpty());
        QCOMPARE(bytesOf(record()), QByteArray());
        QCOMPARE(bytesOf(send()), QByteArray());
    }

    // A record file or capture deleted by hand is made again, the user's
    // alone, and the run or the cancel goes on as with the shipped file.
    void aDeletedRecordFileIsMadeAgainPrivate_data() {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("record, run") << "log/file_sync" << false;
        QTest::newRow("record, cancel") << "log/file_sync" << true;
        QTest::newRow("capture, cancel") << "log/send" << true;
        QTest::newRow("record, page opened") << "log/file_sync" << false;
    }
    void aDeletedRecordFileIsMadeAgainPrivate() {
        QFETCH(QString, deleted);
        QFETCH(bool, cancel);
        judgingClient();
        UploadList list;
        list.append(entry(local("a.txt")));
        QVERIFY(QFile::remove(m_dir.filePath(deleted)));
        if (QTest::currentDataTag() == QLatin1String("record, page opened")) {
            QCOMPARE(readUploadRecords(record()), QList<UploadEntry>{});
        } else if (cancel) {
            cancelUploads(list, ProgramFolder(m_dir.path()));
            QCOMPARE(bytesOf(record()), QByteArray());
        } else {
            Told told;
            auto run = makeRun(list, told, [] { return true; });
            run->record();
            QCOMPARE(runToEnd(*run), UploadRun::End::Finished);
            QCOMPARE(readUploadRecords(record()), list.entries());
            QCOMPARE(statuses(list), QStringList{"2"});
        }
        QCOMPARE(QFile::permissions(m_dir.filePath(deleted)),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    void statusFromVerdict_data() {
        QTest::addColumn<FileVerdict>("verdict");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("sent") << FileVerdict::Sent << "0"
                              << "2";
        QTest::newRow("failed") << FileVerdict::Failed << "0"
                                << "1";
        QTest::newRow("failed again sent") << FileVerdict::Sent << "1"
                                           << "2";
        QTest::newRow("no verdict keeps waiting") << FileVerdict::None << "0"
                                                  << "0";
        QTest::newRow("no verdict keeps failed") << FileVerdict::None << "1"
                                                 << "1";
    }
    void statusFromVerdict() {
        QFETCH(FileVerdict, verdict);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(statusAfter(verdict, before), after);
    }
};

QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
