// The spans of a download's temporary file that its record keeps: spans written in any order
// merge, what is missing is cut into ranges, and a record's text is taken only when it is sound
// (a table of texts refused beside texts taken).
#include "downloadrecords.hpp"

#include <QTest>

using namespace ombrix::mc;

namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Gives the ranges the same "0-30 30-60" form as the table's columns, so a mismatch prints
// readably; no ranges give an empty string, which is what a fully written object expects.
QString show(const Pairs& pairs) {
    QStringList out;
    for (const auto& [b, e] : pairs)
        out << QStringLiteral("%1-%2").arg(b).arg(e);
    return out.join(' ');
}

} // namespace

// Each _data slot fills the table that Qt Test feeds, row by row, to the slot of the same name.
class TestMcSpans : public QObject {
    Q_OBJECT

private slots:
    void writtenAndMissing_data();
    void writtenAndMissing();
    void recordText_data();
    void recordText();
};

void TestMcSpans::writtenAndMissing_data() {
    QTest::addColumn<QString>("writes"); // BEGIN-END of each write, in order
    QTest::addColumn<QString>("spans");  // as the record keeps them
    QTest::addColumn<QString>("gaps");   // of 0-100 in pieces of at most 30

    QTest::newRow("nothing") << ""
                             << ""
                             << "0-30 30-60 60-90 90-100";
    // Cutting starts afresh at each gap: 0-40 gives 0-30 and 30-40, then 50-100 gives 50-80 and
    // 80-100. Pieces are not aligned to multiples of 30.
    QTest::newRow("one in the middle") << "40-50"
                                       << "40-50"
                                       << "0-30 30-40 50-80 80-100";
    QTest::newRow("touching ones merge") << "0-10 10-20"
                                         << "0-20"
                                         << "20-50 50-80 80-100";
    // The last write overlaps both earlier spans and joins them into 10-70; the 30 left at the end
    // fit one piece.
    QTest::newRow("out of order, overlapping") << "50-70 10-20 15-55"
                                               << "10-70"
                                               << "0-10 70-100";
    QTest::newRow("one covering others") << "10-20 30-40 0-100"
                                         << "0-100"
                                         << "";
    QTest::newRow("written again inside") << "0-50 10-20"
                                          << "0-50"
                                          << "50-80 80-100";
    QTest::newRow("apart, then joined") << "0-10 20-30 10-20 90-100"
                                        << "0-30 90-100"
                                        << "30-60 60-90";
    // An empty span must not be kept, since parse refuses one such as 10-10 and the record could
    // not be read back.
    QTest::newRow("empty writes change nothing") << "5-5 0-0"
                                                 << ""
                                                 << "0-30 30-60 60-90 90-100";
}

void TestMcSpans::writtenAndMissing() {
    QFETCH(QString, writes);
    QFETCH(QString, spans);
    QFETCH(QString, gaps);
    Spans s;
    std::uint64_t bytes = 0;
    // Skipping empty parts means the row without writes never calls add; otherwise it would add
    // 0-0.
    for (const QString& w : writes.split(' ', Qt::SkipEmptyParts))
        s.add(w.section('-', 0, 0).toULongLong(), w.section('-', 1, 1).toULongLong());
    QCOMPARE(QString::fromStdString(s.text()), spans);
    // Ends are exclusive, so 10-70 counts as 60 bytes.
    for (const auto& [b, e] : s.all())
        bytes += e - b;
    QCOMPARE(s.bytes(), bytes);
    QCOMPARE(show(s.gaps(100, 30)), gaps);
    // The text taken back is the same spans.
    const auto again = Spans::parse(s.text(), 100);
    // A failed check returns from the slot here, so the dereference below always has a value.
    QVERIFY(again);
    QCOMPARE(QString::fromStdString(again->text()), spans);
}

void TestMcSpans::recordText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");

    QTest::newRow("none") << "" << true;
    QTest::newRow("one") << "0-100" << true;
    QTest::newRow("two apart") << "0-10 20-100" << true;
    // The size given to parse is 100 and ends are exclusive, so 0-100 is the whole object and 101
    // is one too far.
    QTest::newRow("past the object's end") << "0-101" << false;
    QTest::newRow("empty span") << "10-10" << false;
    QTest::newRow("backwards") << "20-10" << false;
    QTest::newRow("out of order") << "50-60 0-10" << false;
    QTest::newRow("overlapping") << "0-20 10-30" << false;
    // add would have merged these into 0-20, so parse takes only the merged form.
    QTest::newRow("touching, not merged") << "0-10 10-20" << false;
    QTest::newRow("a sign") << "+0-10" << false;
    QTest::newRow("not a number") << "0-ten" << false;
    QTest::newRow("no dash") << "10" << false;
    QTest::newRow("two blanks") << "0-10  20-30" << false;
    QTest::newRow("a blank at the end") << "0-10 " << false;
    // The number does not fit in 64 bits.
    QTest::newRow("too large a number") << "0-99999999999999999999999" << false;
}

void TestMcSpans::recordText() {
    QFETCH(QString, text);
    QFETCH(bool, taken);
    const auto spans = Spans::parse(text.toStdString(), 100);
    QCOMPARE(spans.has_value(), taken);
    // A text that is taken must come back unchanged; a refused one leaves no spans to read.
    if (taken)
        QCOMPARE(QString::fromStdString(spans->text()), text);
}

QTEST_GUILESS_MAIN(TestMcSpans)
#include "tst_mcspans.moc"
