// How a reply of the provider's web service is stored (the HTTPS side is
// tested against the local provider in the end-to-end tests).
#include "core/base/error.h"
#include "core/base/inifile.h"
#include "core/base/programfolder.h"
#include "core/webservice/linkexchange.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;

class TestWebServiceReply : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Settings> m_ini;
    std::unique_ptr<ProgramFolder> m_folder;
    QStringList m_fetched; // addresses asked for, in order
    QStringList m_failing; // addresses whose download fails
    const QString m_site = "https://www.provider.example/";

    PictureDownload download() {
        return [this](const QUrl& address, const QString& target) {
            m_fetched << address.toString();
            if (m_failing.contains(address.toString()))
                return false;
            QFile f(target);
            return f.open(QIODevice::WriteOnly) && f.write(address.toString().toUtf8()) > 0;
        };
    }
    QString store(const QString& reply) {
        try {
            storeWebServiceReply(reply, m_site, *m_ini, *m_folder, download());
        } catch (const Error& e) {
            return e.text();
        }
        return {};
    }
    QString read(const char* section, const char* key) {
        return m_ini->file().readString(section, key);
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // The directory is deleted and recreated under the same path, so m_dir still removes it at
        // the end.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_folder = std::make_unique<ProgramFolder>(m_dir.path());
        m_ini = std::make_unique<Settings>(m_folder->settingsFile());
        // This is the path webServicePage appends to the site address.
        m_ini->file().writeString("4", "link", "api/v1/dashboard.json");
        m_fetched.clear();
        m_failing.clear();
    }

    void requestAddress() {
        QCOMPARE(webServicePage(m_site, *m_ini) + kWebServiceQuery,
                 QString("https://www.provider.example/api/v1/dashboard.json?value=1"));
        QFile::remove(m_folder->settingsFile());
        QCOMPARE(webServicePage(m_site, *m_ini), QString("https://www.provider.example/null"));
    }

    void pagesAndPictures() {
        QCOMPARE(store("{\"help\":\"https://www.provider.example/help.html\", "
                       "\"buy\":\"https://www.provider.example/shop/buy.html\", "
                       "\"rules\":\"https://elsewhere.example/terms\", "
                       "\"del\":\"https://www.provider.example/del.html\", "
                       "\"1\":\"https://cdn.example/a.png\",\"2\":\"https://cdn.example/b.png\", "
                       "\"3\":\"https://cdn.example/c.png\"}"),
                 QString());
        QCOMPARE(read("12", "help"), QString("help.html"));
        QCOMPARE(read("12", "buy"), QString("shop/buy.html"));
        QCOMPARE(read("12", "rules"), QString("https://elsewhere.example/terms"));
        QCOMPARE(read("12", "del"), QString("del.html"));
        QCOMPARE(m_fetched, (QStringList{"https://cdn.example/a.png", "https://cdn.example/b.png",
                                         "https://cdn.example/c.png"}));
        for (const char* n : {"1", "2", "3"}) {
            QCOMPARE(read("13", n), QString("/pic/%1.png").arg(n));
            QVERIFY(QFile::exists(m_folder->file(QString("pic/%1.png").arg(n))));
        }
    }

    void siteRemovalIsCaseSensitiveAndEverywhere() {
        QCOMPARE(store("{\"help\":\"HTTPS://WWW.PROVIDER.EXAMPLE/h\", "
                       "\"buy\":\"https://www.provider.example/a?back=https://www.provider.example/"
                       "b\", \"rules\":\"r\",\"del\":\"d\"}"),
                 QString());
        QCOMPARE(read("12", "help"), QString("HTTPS://WWW.PROVIDER.EXAMPLE/h"));
        QCOMPARE(read("12", "buy"), QString("a?back=b"));
    }

    void exactlyFourPagesLeaveThePicturesAlone() {
        m_ini->file().writeString("13", "1", "/pic/1.png");
        QCOMPARE(store("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\"}"), QString());
        QVERIFY(m_fetched.isEmpty());
        QCOMPARE(read("13", "1"), QString("/pic/1.png"));
    }

    void emptyMembersChangeNothing() {
        m_ini->file().writeString("12", "help", "old-help");
        m_ini->file().writeString("13", "2", "/pic/2.png");
        QCOMPARE(store("{\"help\":\"\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\",\"1\":\"https://"
                       "x/1.png\",\"2\":\"\"}"),
                 QString());
        QCOMPARE(read("12", "help"), QString("old-help"));
        QCOMPARE(read("13", "2"), QString("/pic/2.png"));
        QCOMPARE(m_fetched, QStringList{"https://x/1.png"});
    }

    void gapInThePicturesFailsAfterTheFirst() {
        QCOMPARE(store("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\", "
                       "\"1\":\"https://x/1.png\",\"3\":\"https://x/3.png\"}"),
                 QString("Value '2' not found"));
        QCOMPARE(read("12", "del"), QString("d"));
        QCOMPARE(read("13", "1"), QString("/pic/1.png"));
        QCOMPARE(read("13", "3"), QString("null"));
        QCOMPARE(m_fetched, QStringList{"https://x/1.png"});
    }

    void failedDownloadKeepsTheOldEntry() {
        m_ini->file().writeString("13", "2", "/pic/2.png");
        m_failing << "https://x/2.png";
        QCOMPARE(
            store("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\", "
                  "\"1\":\"https://x/1.png\",\"2\":\"https://x/2.png\",\"3\":\"https://x/3.png\"}"),
            QString());
        QCOMPARE(read("13", "2"), QString("/pic/2.png"));
        QCOMPARE(read("13", "3"), QString("/pic/3.png"));
    }

    void repliesThatStoreNothing_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("single blank") << " "
                                      << "";
        QTest::newRow("not json") << "<html>Service unavailable</html>"
                                  << "";
        QTest::newRow("json array") << "[\"help\",\"buy\"]"
                                    << "";
        QTest::newRow("json text") << "\"help\""
                                   << "";
        QTest::newRow("missing page") << "{\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\",\"x\":\"\"}"
                                      << "Value 'help' not found";
        QTest::newRow("page that is a number")
            << "{\"help\":1,\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\"}"
            << "Value 'help' is not text";
    }
    void repliesThatStoreNothing() {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        QCOMPARE(store(reply), error);
        QCOMPARE(read("12", "help"), QString("null"));
        QCOMPARE(read("12", "del"), QString("null"));
        QVERIFY(m_fetched.isEmpty());
    }

    // The type error comes after the pages are stored, unlike a wrongly typed 'help', which leaves
    // them all unwritten.
    void pictureMemberThatIsANumber() {
        QCOMPARE(store("{\"help\":\"h\",\"buy\":\"b\",\"rules\":\"r\",\"del\":\"d\",\"1\":7}"),
                 QString("Value '1' is not text"));
        QCOMPARE(read("12", "help"), QString("h"));
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWebServiceReply)
#include "tst_webservicereply.moc"
