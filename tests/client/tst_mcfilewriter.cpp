// The download's file writer: what reaches the file and the MD5 it reports, across block
// boundaries, after a restart, and when the file cannot be written.
#include "filewriter.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace ombrix::mc;

namespace {

constexpr qint64 MiB = 1 << 20;

// The seed alone fixes the bytes, so a failing row fails again with the same content.
QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>(gen.generate() & 0xff);
    return data;
}

// Hands data over in pieces of the given size, as the network delivers it.
bool feed(FileWriter& w, const QByteArray& data, qint64 piece) {
    // The last piece is cut to what remains: 3 MiB + 4097 bytes in pieces of 12345 make 255 full
    // writes and one of 1850. Empty data makes no write at all, and the first refused write ends
    // the loop.
    for (qint64 at = 0; at < data.size(); at += piece)
        if (!w.write(data.constData() + at,
                     static_cast<std::size_t>(std::min(piece, data.size() - at))))
            return false;
    return true;
}

QByteArray md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestMcFileWriter : public QObject {
    Q_OBJECT

private slots:
    void contentAndDigest_data();
    void contentAndDigest();
    void restartKeepsOnlyTheNewBody();
    void unwritableFileFails();
};

void TestMcFileWriter::contentAndDigest_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("piece");
    // Here finish() runs without any write before it, and the digest must be that of zero bytes.
    QTest::newRow("empty") << qint64(0) << qint64(1);
    QTest::newRow("one byte") << qint64(1) << qint64(1);
    QTest::newRow("one block exactly") << MiB << 16 * 1024LL;
    QTest::newRow("one block and a byte") << MiB + 1 << 16 * 1024LL;
    QTest::newRow("odd pieces across blocks") << 3 * MiB + 4097 << 12345LL;
    // Two writes result, of 3 MiB and of 2 MiB + 3, so a single call has to be split over several
    // blocks.
    QTest::newRow("pieces larger than a block") << 5 * MiB + 3 << 3 * MiB;
    // More than all blocks together and past the first flush: the receiver must wait for blocks.
    QTest::newRow("past the flush step") << 40 * MiB + 511 << 16 * 1024LL;
}

void TestMcFileWriter::contentAndDigest() {
    QFETCH(qint64, size);
    QFETCH(qint64, piece);
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    const QByteArray data = randomBytes(size, static_cast<quint32>(size));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    {
        // The inner scope destroys the writer before the descriptor is closed, so its destructor
        // still finds fd open.
        FileWriter w(fd);
        QVERIFY(feed(w, data, piece));
        QVERIFY(w.finish());
        QCOMPARE(w.written(), static_cast<std::uint64_t>(size));
        QCOMPARE(QByteArray::fromStdString(w.md5Hex()), md5Hex(data));
    }
    ::close(fd);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray back = f.readAll();
    // Comparing the sizes first shows both numbers when bytes are lost or added; the check after
    // it only tells that the content differs.
    QCOMPARE(back.size(), data.size());
    QVERIFY(back == data);
}

void TestMcFileWriter::restartKeepsOnlyTheNewBody() {
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    // The first body must be the longer one: if restart() left the old length, 4 MiB + 2 of its
    // bytes would remain behind the second body.
    const QByteArray first = randomBytes(6 * MiB + 7, 1);
    const QByteArray second = randomBytes(2 * MiB + 5, 2);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    {
        FileWriter w(fd);
        QVERIFY(feed(w, first, 16 * 1024));
        // No finish() comes before this, so the restart meets a body that is still under way.
        QVERIFY(w.restart());
        QCOMPARE(w.written(), std::uint64_t(0));
        QVERIFY(feed(w, second, 16 * 1024));
        QVERIFY(w.finish());
        QCOMPARE(w.written(), static_cast<std::uint64_t>(second.size()));
        QCOMPARE(QByteArray::fromStdString(w.md5Hex()), md5Hex(second));
    }
    ::close(fd);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == second);
}

void TestMcFileWriter::unwritableFileFails() {
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    // The file has to exist already, because the open below passes no O_CREAT.
    QFile touch(path);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    // Writing to a read-only descriptor fails with EBADF whatever the user's rights, so the test
    // also holds for root.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QByteArray data = randomBytes(4 * MiB, 3);
    {
        FileWriter w(fd);
        // The failure surfaces on a later write or at the latest when finishing.
        const bool fed = feed(w, data, 64 * 1024);
        // finish() is called here only if every piece was accepted.
        QVERIFY(!(fed && w.finish()));
        // The failure must last: finishing after it, even a second time, may not report success.
        QVERIFY(!w.finish());
        QCOMPARE(QString::fromStdString(w.error()), QString::fromUtf8(std::strerror(EBADF)));
    }
    ::close(fd);
}

QTEST_GUILESS_MAIN(TestMcFileWriter)
#include "tst_mcfilewriter.moc"
