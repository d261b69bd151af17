// The client's output lines as the program splits them, its endpoint parsing and its
// configuration file.
#include "config.hpp"
#include "core/base/commatext.h"
#include "core/download/listing.h"
#include "format.hpp"
#include "s3.hpp"
#include "shared.hpp"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ombrix::mc;

namespace {

// The expiry table is read by comma text, as the connection does.
QStringList split(const std::string& line) {
    // The strings under test are UTF-8 and fromStdString decodes them as such, so Persian text
    // reaches the splitter as letters rather than bytes.
    return ombrix::splitCommaText(QString::fromStdString(line));
}

// Listing lines are read by the download page's listing parser.
ombrix::ListingEntry listed(const std::string& line) {
    const auto entry = ombrix::parseListingLine(QString::fromStdString(line));
    // QVERIFY returns without a value, so it cannot be used in a helper that returns an entry.
    // qFatal ends the whole run instead, and the dereference below is reached only with an entry.
    if (!entry)
        qFatal("listing line not read: %s", line.c_str());
    return *entry;
}

constexpr std::time_t june11 = 1718100000; // 2024-06-11 10:00:00 UTC

} // namespace

// Calls the client's formatting, parsing and configuration functions directly, with no server or
// client process. Qt Test runs each slot that has a _data partner once per row of its table; the
// others run once. A failed QCOMPARE or QVERIFY leaves the slot at once, so later lines may rely
// on earlier checks.
class TestMcOutput : public QObject {
    Q_OBJECT

private slots:
    void sizes_data();
    void sizes();
    void listingLineFields_data();
    void listingLineFields();
    void folderLineFields();
    void listPageFolders();
    void serverDates_data();
    void serverDates();
    void expiryTableTenthField_data();
    void expiryTableTenthField();
    void transferLines();
    void endpoints_data();
    void endpoints();
    void configRoundTripAndModes();
};

void TestMcOutput::sizes_data() {
    // The values streamed into a row must have exactly the column's type, which is why the byte
    // counts below are written as ull.
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("copy");
    QTest::newRow("zero") << 0ull << "0B"
                          << "0 B";
    QTest::newRow("seventeen") << 17ull << "17B"
                               << "17 B";
    // The last count still shown in bytes, without a decimal; one byte more gives 1.0KiB.
    QTest::newRow("just under a KiB") << 1023ull << "1023B"
                                      << "1023 B";
    QTest::newRow("one KiB") << 1024ull << "1.0KiB"
                             << "1.0 KiB";
    // 1229 / 1024 is 1.2002, shown with one decimal as 1.2.
    QTest::newRow("1.2 KiB") << 1229ull << "1.2KiB"
                             << "1.2 KiB";
    QTest::newRow("5 MiB") << 5ull * 1024 * 1024 << "5.0MiB"
                           << "5.0 MiB";
    QTest::newRow("200 MiB") << 200ull * 1024 * 1024 << "200.0MiB"
                             << "200.0 MiB";
    // The ull suffix matters here: 3 shifted by 30 is 3221225472, more than a 32-bit int holds.
    QTest::newRow("3 GiB") << (3ull << 30) << "3.0GiB"
                           << "3.0 GiB";
}

void TestMcOutput::sizes() {
    QFETCH(qulonglong, bytes);
    QFETCH(QString, listing);
    QFETCH(QString, copy);
    // Both functions get the same count, and their results may differ only in the blank before the
    // unit.
    QCOMPARE(QString::fromStdString(lsSize(bytes)), listing);
    QCOMPARE(QString::fromStdString(cpSize(bytes)), copy);
}

void TestMcOutput::listingLineFields_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<QString>("sizeField");
    QTest::addColumn<QString>("storageClass"); // as the server sent it
    QTest::newRow("plain name") << "report.pdf" << 17ull << "17B"
                                << "";
    QTest::newRow("two words") << "annual report.pdf" << 0ull << "0B"
                               << "";
    QTest::newRow("persian name") << "گزارش.pdf" << 5ull * 1024 * 1024 << "5.0MiB"
                                  << "";
    // 1234567890123 / 2^40 is about 1.12, hence 1.1TiB. The size also needs more than 32 bits.
    QTest::newRow("huge") << "x" << 1234567890123ull << "1.1TiB"
                          << "";
    // The two blanks in a row must both survive, so a parser that joins runs of blanks would fail
    // here.
    QTest::newRow("comma and two blanks") << "a,  b.txt" << 1ull << "1B"
                                          << "";
    QTest::newRow("quoted word") << "say \"hi\".txt" << 2ull << "2B"
                                 << "";
    // Whatever a server puts in the storage class, the name is read whole.
    QTest::newRow("class of its own") << "a b.txt" << 1ull << "1B"
                                      << "STANDARD_IA";
    QTest::newRow("class in lower case") << "a b.txt" << 1ull << "1B"
                                         << "glacier";
    QTest::newRow("class with other signs") << "docs/report 1.pdf" << 1ull << "1B"
                                            << "S://aliD";
    // The blank inside the class must not make "cold" the start of the file's name.
    QTest::newRow("class of two words") << "a.txt" << 1ull << "1B"
                                        << "very cold";
    QTest::newRow("class of a digit") << "a.txt" << 1ull << "1B"
                                      << "3";
    // Folder names end in a slash, so this row checks that a slash in the class neither turns the
    // file into a folder nor reaches its name.
    QTest::newRow("class ending in a slash") << "a.txt" << 1ull << "1B"
                                             << "X/";
}

void TestMcOutput::listingLineFields() {
    QFETCH(QString, name);
    QFETCH(qulonglong, size);
    QFETCH(QString, sizeField);
    QFETCH(QString, storageClass);
    const ombrix::ListingEntry e =
        listed(lsObjectLine(june11, size, storageClass.toStdString(), name.toStdString()));
    // The expected date and time are the UTC ones of june11, so the result must not depend on the
    // time zone of the machine.
    QCOMPARE(e.date, QStringLiteral("2024-06-11"));
    QCOMPARE(e.time, QStringLiteral("10:00:00"));
    QCOMPARE(e.size, sizeField);
    QVERIFY(!e.isFolder);
    QCOMPARE(e.name, name);
}

void TestMcOutput::folderLineFields() {
    // The name holds a blank and ends in a slash. Both must come back in the entry, as the slash
    // stays part of a folder's name.
    const ombrix::ListingEntry e = listed(lsFolderLine(june11, "پوشه من/"));
    QCOMPARE(e.date, QStringLiteral("2024-06-11"));
    QCOMPARE(e.size, QStringLiteral("0B"));
    QVERIFY(e.isFolder);
    QCOMPARE(e.name, QStringLiteral("پوشه من/"));
}

// Only a common prefix that ends in the delimiter is a folder of the level; another would be
// printed as a folder line that the program reads as a file.
void TestMcOutput::listPageFolders() {
    const ListPage page = readListPage(
        "<ListBucketResult><IsTruncated>false</IsTruncated>"
        "<Contents><Key>docs/a.txt</Key><Size>3</Size></Contents>"
        "<CommonPrefixes><Prefix>docs/photos/</Prefix></CommonPrefixes>"
        "<CommonPrefixes><Prefix>docs/photos/Pre</Prefix></CommonPrefixes>"
        "<CommonPrefixes><Prefix></Prefix></CommonPrefixes>"
        "<CommonPrefixes><Prefix>STANDARD x</Prefix></CommonPrefixes></ListBucketResult>");
    // Comparing the whole list also proves that the other three prefixes were dropped: one goes on
    // after its last slash, one is empty and one has no slash at all.
    QCOMPARE(page.folders, std::vector<std::string>{"docs/photos/"});
    QCOMPARE(page.objects.size(), std::size_t(1));
    QCOMPARE(page.objects.front().key, std::string("docs/a.txt"));
    QCOMPARE(page.objects.front().size, std::uint64_t(3));
    QVERIFY(!page.truncated);
    // Takes the folder that was kept through printing and parsing, which ties the page reader to
    // the line format. The list is known to have an entry from the comparison above.
    QVERIFY(listed(lsFolderLine(june11, page.folders.front())).isFolder);
}

// A server's date as the listing line shows it: four-digit years, and a date out of its
// ranges not read (the entry gets the listing's default).
void TestMcOutput::serverDates_data() {
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("listed"); // empty: not read
    QTest::newRow("plain") << "2024-06-11T10:00:00.000Z"
                           << "[2024-06-11 10:00:00 UTC]";
    // Second 60 is accepted and carried over: 23:59:60 on the last day of 2016 becomes midnight of
    // the next day.
    QTest::newRow("leap second") << "2016-12-31T23:59:60Z"
                                 << "[2017-01-01 00:00:00 UTC]";
    // The year must be padded to four digits. The time lies before 1970, so its time_t is negative
    // and cannot serve as a sign of failure.
    QTest::newRow("year of two digits") << "0051-06-11T10:00:00.000Z"
                                        << "[0051-06-11 10:00:00 UTC]";
    // The C library's time functions would carry month 13 into January of the next year; the
    // parser has to refuse it instead. Day 0 and hour 24 below are the same case.
    QTest::newRow("month 13") << "2024-13-01T00:00:00Z"
                              << "";
    QTest::newRow("day 0") << "2024-06-00T00:00:00Z"
                           << "";
    QTest::newRow("hour 24") << "2024-06-11T24:00:00Z"
                             << "";
    QTest::newRow("all nines") << "9999-99-99T99:99:99Z"
                               << "";
    // The sign and three digits fill the four places of the year, so checking the length alone
    // would let this through. The minute in the next row does the same in two places.
    QTest::newRow("negative year") << "-999-01-01T00:00:00Z"
                                   << "";
    QTest::newRow("negative minute") << "2024-06-11T10:-1:00Z"
                                     << "";
}

void TestMcOutput::serverDates() {
    QFETCH(QString, iso);
    // Within this slot the name means the expected text and hides the helper function listed().
    QFETCH(QString, listed);
    const auto when = parseIsoTime(iso.toStdString());
    QCOMPARE(when.has_value(), !listed.isEmpty());
    // Refused rows are finished with the comparison above, as there is no time to print.
    if (when)
        QCOMPARE(QString::fromStdString(lsTimestamp(*when)), listed);
}

void TestMcOutput::expiryTableTenthField_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("days");
    QTest::newRow("our rule") << "ombrix-expiry"
                              << ""
                              << "30";
    // The blanks and the comma in the id must not shift the fields after it, or the tenth would no
    // longer be the days.
    QTest::newRow("id with blanks and comma") << "keep for, a while"
                                              << ""
                                              << "7";
    QTest::newRow("rule with a prefix") << "x"
                                        << "logs/old \"files\""
                                        << "365";
    QTest::newRow("persian id") << "قانون"
                                << ""
                                << "1";
}

void TestMcOutput::expiryTableTenthField() {
    QFETCH(QString, id);
    QFETCH(QString, prefix);
    QFETCH(QString, days);
    // The second rule has 999 days, a value no row uses, so reading the wrong rule's line cannot
    // pass by chance.
    const auto lines =
        expiryTable({{id.toStdString(), "Enabled", prefix.toStdString(), days.toStdString()},
                     {"second", "Enabled", "", "999"}});
    QVERIFY(lines.size() >= 6);
    // Index 5 is the line of the first rule; the size check above must come before it.
    const QStringList f = split(lines[5]);
    QVERIFY2(f.size() >= 10, lines[5].c_str());
    QCOMPARE(f[9], days);
    // Every line of the box has the same width, so the table reads as one.
    const auto width = QString::fromStdString(lines[0]).size();
    for (const auto& l : lines)
        QCOMPARE(QString::fromStdString(l).size(), width);
}

void TestMcOutput::transferLines() {
    QCOMPARE(QString::fromStdString(copyLine("/tmp/a b.txt", "ombrix/bkt/a b.txt")),
             QStringLiteral("`/tmp/a b.txt` -> `ombrix/bkt/a b.txt`"));
    // 5 MiB in 2.0 seconds gives 2.5 MiB/s.
    QCOMPARE(QString::fromStdString(transferLine(5 * 1024 * 1024, 2.0)),
             QStringLiteral("Total: 5.0 MiB, Transferred: 5.0 MiB, Speed: 2.5 MiB/s"));
    // With no time elapsed the speed is given as 0 B/s, not as the result of a division by zero.
    QCOMPARE(QString::fromStdString(transferLine(17, 0)),
             QStringLiteral("Total: 17 B, Transferred: 17 B, Speed: 0 B/s"));
}

void TestMcOutput::endpoints_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::newRow("https with port")
        << "https://demo.localhost:47444" << true << "demo.localhost:47444";
    // Port 443 is the default of https and is left out of the host, and a lone slash at the end is
    // accepted. A longer path is refused further down.
    QTest::newRow("default port dropped")
        << "https://s3.example.com:443/" << true << "s3.example.com";
    QTest::newRow("plain http") << "http://127.0.0.1:9000" << true << "127.0.0.1:9000";
    // The brackets stay in the host, since they separate the colons of the address from the one
    // before the port.
    QTest::newRow("ipv6") << "https://[::1]:9000" << true << "[::1]:9000";
    QTest::newRow("no scheme") << "demo.localhost:47444" << false << "";
    QTest::newRow("other scheme") << "ftp://host" << false << "";
    QTest::newRow("empty host") << "https://:9000" << false << "";
    QTest::newRow("blank in host") << "https://de mo.localhost" << false << "";
    // Ports end at 65535.
    QTest::newRow("port out of range") << "https://host:70000" << false << "";
    // The leading 9 must not be taken as the port with the rest ignored.
    QTest::newRow("port not a number") << "https://host:9x" << false << "";
    QTest::newRow("empty port") << "https://host:" << false << "";
    QTest::newRow("path") << "https://host/bucket" << false << "";
    QTest::newRow("user info") << "https://user@host" << false << "";
}

void TestMcOutput::endpoints() {
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    std::string why;
    // A refused address gives no endpoint and puts the reason in why, which must quote the address
    // as it was given.
    const auto ep = parseEndpoint(url.toStdString(), why);
    QCOMPARE(ep.has_value(), valid);
    if (valid)
        QCOMPARE(QString::fromStdString(ep->host), host);
    else
        QVERIFY(why.find(url.toStdString()) != std::string::npos);
}

void TestMcOutput::configRoundTripAndModes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Neither a nor a/mc exists yet, so save() has to create both levels.
    const std::filesystem::path cfgDir = dir.filePath("a/mc").toStdString();
    {
        Config cfg(cfgDir);
        cfg.load(); // no file yet: no aliases, no error
        QVERIFY(!cfg.find("ombrix"));
        // The quote, backslash, line break and tab in the secret key all need escaping in JSON,
        // and the Persian letters must survive as UTF-8.
        cfg.set("ombrix", {"https://demo.localhost:47444", "0user", "se\"cr\\et\n\tفارسی"});
        cfg.set("other", {"http://127.0.0.1:1", "k", "s"});
        cfg.save();
    }
    struct stat st {};
    QCOMPARE(::stat(cfgDir.c_str(), &st), 0);
    // The mask leaves only the permission bits, without the file type. The usual umask of 022
    // would give 0755 here and 0644 for the file, so these modes have to be set on purpose; the
    // file holds secret keys.
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat((cfgDir / "config.json").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    // A new object, so the values compared below come from the file and not from the memory of the
    // one that saved them.
    Config again(cfgDir);
    again.load();
    const auto a = again.find("ombrix");
    QVERIFY(a);
    QCOMPARE(QString::fromStdString(a->secretKey), QStringLiteral("se\"cr\\et\n\tفارسی"));
    QCOMPARE(QString::fromStdString(a->accessKey), QStringLiteral("0user"));
    QVERIFY(again.remove("other"));
    again.save();
    // Loaded afresh to show that the removal reached the file and left the other alias in place.
    Config third(cfgDir);
    third.load();
    QVERIFY(!third.find("other"));
    QVERIFY(third.find("ombrix"));

    QFile broken(QString::fromStdString((cfgDir / "config.json").string()));
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The JSON breaks off after a key. Unlike a missing file, which loads as no aliases, this must
    // throw, so that damage is not mistaken for an empty configuration.
    broken.write("{\"aliases\": {\"x\": ");
    // Closing flushes the buffered text to disk before load() reads the file.
    broken.close();
    Config bad(cfgDir);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, bad.load());
}

// Provides a main with a QCoreApplication, so no display is needed. The moc file included after it
// is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMcOutput)
#include "tst_mcoutput.moc"
