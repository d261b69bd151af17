// Every text the window shows has the room it needs: each page (and the
// connection page opened from the top bar) in each language, at the scale the
// run is given (QT_SCALE_FACTOR, set before the application is made: CTest runs
// this program once at 1 and once at 2). A text is cut when it is wider than the
// contents rectangle of its control, when a word-wrapped text needs more lines
// than its control holds, when it leaves one of the control's parents, or when
// it was elided. Direction-dependent controls follow the language.
#include "core/base/catalog.h"
#include "gui/frame/Main.h"
#include "gui/login/Login.h"
#include "gui/receivefile/ReceiveFile.h"
#include "gui/sendfile/SendFile.h"
#include "gui/sync/Sync.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QMap>
#include <QPair>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <functional>

using namespace ombrix;
using namespace ombrix::testsupport;

namespace {

// How the row's page is opened on the started window.
enum class Opening { Home, Connection, Disconnection, Upload, UploadConfirm, Download, AutoSend };

// Only labels row names and failure messages. An unset variable reads as "1", the factor Qt then
// uses.
QString scaleName() {
    return qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
}

// The control's name with its parents' up to the window, as the tests find them.
QString pathOf(const QWidget* control) {
    QStringList names;
    // The walk stops before the window, so the window itself has an empty path, which
    // leavesAParent tests for. Names are prepended, so the outermost parent comes first, and a
    // control without an object name shows its class instead.
    for (const QWidget* w = control; w && !w->isWindow(); w = w->parentWidget())
        names.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                : w->objectName());
    return names.join(u'/');
}

// Where the text lies in the control, in the control's coordinates, and
// whether it has room there; `why` says what is wrong when it has not.
struct Fit {
    QRect text;
    // Empty means the text fits. cutTexts relies on this to decide whether to go on with the
    // parents' check and whether to report at all.
    QString why;
};

// Measures with the label's own font in one of two ways: a wrapped text is judged by its widest
// line and its number of lines, an unwrapped one by width alone. Both return where the text lies,
// even when it fits, because leavesAParent needs that rectangle afterwards.
Fit fitOfLabel(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    // QLabel keeps its margin inside the contents rectangle, so the margin is taken off here on
    // all four sides.
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    const QString text = label->text();
    // boundingRect is given no widget and so no layout direction. Left and right alignment must be
    // swapped beforehand for right-to-left labels, or the rectangle would lie at the wrong edge.
    const int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment()));
    if (label->wordWrap()) {
        const QRect needed = metrics.boundingRect(room, flags | Qt::TextWordWrap, text);
        // Rounds up, so a started line counts as a whole one: with a line spacing of 20, a height
        // of 40 gives 59 / 20 = 2 lines and a height of 41 gives 60 / 20 = 3.
        const int lines = (needed.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing();
        // Rounds down, as part of a line is no use, but never below one: a label 18 px high with a
        // line spacing of 20 still counts as holding one line.
        const int roomLines = std::max(1, room.height() / metrics.lineSpacing());
        // Wrapping breaks between words only, so the needed width exceeds the room just when a
        // single unbreakable piece is too wide. This is tested before the lines, whose number says
        // little in that case.
        if (needed.width() > room.width())
            return {
                needed,
                QStringLiteral("a word needs %1 px of %2").arg(needed.width()).arg(room.width())};
        if (lines > roomLines)
            return {needed, QStringLiteral("needs %1 lines of %2").arg(lines).arg(roomLines)};
        return {needed, {}};
    }
    // With no flags, line breaks in the text are still honoured, so the width is that of the
    // longest line.
    const QSize size = metrics.size(0, text);
    // The height is capped at the room's, so a tall text is placed inside the label and only its
    // horizontal extent matters for the checks that follow. alignedRect mirrors the alignment by
    // itself, so the raw one is passed.
    const QRect placed =
        QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                            QSize(size.width(), std::min(size.height(), room.height())), room);
    if (size.width() > room.width())
        return {placed, QStringLiteral("needs %1 px of %2").arg(size.width()).arg(room.width())};
    return {placed, {}};
}

// Gives the style what it needs to place the parts of a radio button or check box. initFrom takes
// direction, rectangle and font metrics from the widget but knows nothing of a button's text or
// icon, so these are set by hand.
QStyleOptionButton buttonOption(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return option;
}

// Callers treat a button that is not a radio button as a check box, so they must first leave out
// other kinds of button.
bool isRadio(const QAbstractButton* button) {
    return qobject_cast<const QRadioButton*>(button) != nullptr;
}

Fit fitOfIndicatorButton(const QAbstractButton* button) {
    const QStyleOptionButton option = buttonOption(button);
    // The style decides what is left beside the indicator, so the room is asked of it rather than
    // worked out from the button's width.
    const QRect room = button->style()->subElementRect(
        isRadio(button) ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option,
        button);
    const int width = QFontMetrics(button->font()).horizontalAdvance(button->text());
    // Without a horizontal flag the text goes to the leading edge. In a room of 20..119 a text 60
    // px wide lies at 20..79 left to right and at 60..119 right to left.
    const QRect placed = QStyle::alignedRect(button->layoutDirection(), Qt::AlignVCenter,
                                             QSize(width, room.height()), room);
    if (width > room.width())
        return {placed, QStringLiteral("needs %1 px of %2").arg(width).arg(room.width())};
    return {placed, {}};
}

// A text that fits its control is still cut where a parent ends before it does.
QString leavesAParent(const QWidget* control, const QRect& text) {
    for (const QWidget* parent = control->parentWidget(); parent; parent = parent->parentWidget()) {
        const QRect mapped(control->mapTo(parent, text.topLeft()), text.size());
        // Only the horizontal extent is tested. QRect::right() is the last pixel inside: in a
        // parent 100 px wide, a text 60 px wide starting at 40 ends at 99 and fits, while one of
        // 61 px ends at 100 and is reported.
        if (mapped.left() < 0 || mapped.right() >= parent->width())
            return QStringLiteral("runs out of %1 (%2..%3 of 0..%4)")
                .arg(pathOf(parent).isEmpty() ? QStringLiteral("the window") : pathOf(parent))
                .arg(mapped.left())
                .arg(mapped.right())
                .arg(parent->width() - 1);
        if (parent->isWindow())
            break;
    }
    return {};
}

// Every visible text of the window that has not the room it needs, one line each.
QStringList cutTexts(const QWidget& window) {
    QStringList faults;
    const auto note = [&faults](const QWidget* control, const QString& text, const QString& why) {
        faults << QStringLiteral("%1 \"%2\": %3").arg(pathOf(control), text, why);
    };
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // Judged relative to the window, so controls on pages hidden behind the opened one are
        // left out, whether or not the window itself is on the screen.
        if (!control->isVisibleTo(&window))
            continue;
        Fit fit;
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            text = label->text();
            // The text of a rich label holds markup, and plain font metrics would measure the tags
            // as if they were shown.
            if (text.isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            fit = fitOfLabel(label);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            text = button->text();
            if (text.isEmpty() || !(isRadio(button) || qobject_cast<const QCheckBox*>(button)))
                continue;
            fit = fitOfIndicatorButton(button);
        } else if (const auto* header = qobject_cast<const QHeaderView*>(control)) {
            const int margin =
                header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            // One header can have several faults, so each column is noted here directly, and the
            // header then skips the shared checks below, which take a single text and rectangle.
            for (int section = 0; section < header->count(); ++section) {
                const QString title =
                    header->model()->headerData(section, header->orientation()).toString();
                // The style's margin stands on both sides of the title: 80 px of text with a
                // margin of 4 needs a column of 88. A hidden column has size 0 and would fail this
                // test, hence the check for it.
                const int needed = header->fontMetrics().horizontalAdvance(title) + 2 * margin;
                if (!header->isSectionHidden(section) && needed > header->sectionSize(section))
                    note(header, title,
                         QStringLiteral("column %1 needs %2 px of %3")
                             .arg(section)
                             .arg(needed)
                             .arg(header->sectionSize(section)));
            }
            continue;
        } else {
            continue;
        }
        // A shortened text fits by its very nature, so the ellipsis character itself is the sign.
        // It replaces a reason found before, and one that belongs to the wording is reported just
        // the same.
        if (text.contains(QChar(0x2026)))
            fit.why = QStringLiteral("elided");
        if (fit.why.isEmpty())
            fit.why = leavesAParent(control, fit.text);
        if (!fit.why.isEmpty())
            note(control, text, fit.why);
    }
    return faults;
}

// The first placeholder is the connected flag and the second the language, the reverse of the
// parameters' order: settingsFor(2, false) writes done=0 and lan=2.
QByteArray settingsFor(int ln, bool connected) {
    // "-1" days gives the top bar its "unknown" wording, the longest one.
    return QStringLiteral("[1]\nmc=1\ndone=%1\n[3]\nlan=%2\n[5]\nbuc=umain\n[6]\nday=-1\n"
                          "[8]\nmenu=0\n")
        .arg(connected ? 1 : 0)
        .arg(ln)
        .toUtf8();
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT

    WindowSeams m_seams;
    // Lives as long as the test object, so the file made in initTestCase serves all rows that
    // upload.
    QTemporaryDir m_files;

private slots:
    void initTestCase() {
        useTemporaryHome();
        QVERIFY(m_files.isValid());
        QVERIFY(writeBytes(m_files.filePath(QStringLiteral("report.pdf")), "x"));
    }
    // Qt Test calls this before each data row, not just each function, so a row starts with reset
    // seams.
    void init() { m_seams.reset(); }

    void everyTextHasItsRoom_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<Opening>("opening");
        const std::pair<const char*, Opening> pages[] = {
            {"home", Opening::Home},
            {"connection", Opening::Connection},
            {"disconnection", Opening::Disconnection},
            {"upload", Opening::Upload},
            {"upload confirmation", Opening::UploadConfirm},
            {"download", Opening::Download},
            {"automatic sending", Opening::AutoSend}};
        // Three languages by seven pages give 21 rows. The scale in the name tells the results of
        // the two runs apart.
        for (int ln : {Persian, English, Arabic})
            for (const auto& [name, opening] : pages)
                QTest::addRow("%s %s scale %s", name, qPrintable(languageTag(ln)),
                              qPrintable(scaleName()))
                    << ln << opening;
    }

    void everyTextHasItsRoom() {
        QFETCH(int, ln);
        QFETCH(Opening, opening);
        // The connection page is the one page opened from a program that is not connected.
        const bool connected = opening != Opening::Connection;
        // Declared before the window and so destroyed after it: the folder outlasts the program
        // that runs in it.
        ProgramDir folder(settingsFor(ln, connected));
        auto w = m_seams.start(folder, kNoServer);
        QVERIFY2(m_seams.errors.isEmpty(), qPrintable(m_seams.errors.join(u'\n')));
        w->show();
        switch (opening) {
        case Opening::Home:
            w->chooseMenuEntry(2);
            break;
        case Opening::Connection:
            w->Image26Click();
            break;
        case Opening::Disconnection:
            w->Image29Click();
            break;
        case Opening::Upload:
            w->chooseMenuEntry(3);
            break;
        case Opening::UploadConfirm:
            w->chooseMenuEntry(3);
            // The answer must be queued before the click that asks for files: one dialog's answer,
            // holding one file.
            m_seams.dialogs.fileLists = {{m_files.filePath(QStringLiteral("report.pdf"))}};
            w->Frame_SendFile1->Image3Click();
            QVERIFY(m_seams.dialogs.answered());
            w->Frame_SendFile1->Image2Click();
            // Without this check a confirmation that failed to open would go unnoticed, and the
            // row would pass by measuring the plain upload page.
            QVERIFY(w->Frame_SendFile1->Panel5->isVisible());
            break;
        case Opening::Download:
            w->chooseMenuEntry(5);
            break;
        case Opening::AutoSend:
            w->chooseMenuEntry(4);
            break;
        }
        // Delivers posted layout and resize events, so that the geometry measured next is the
        // final one.
        QCoreApplication::processEvents();
        const QStringList faults = cutTexts(*w);
        QVERIFY2(
            faults.isEmpty(),
            qPrintable(
                QStringLiteral("cut in %1 at scale %2:\n  ").arg(languageTag(ln), scaleName()) +
                faults.join(QStringLiteral("\n  "))));
    }

    void directionalControlsFollowTheLanguage_data() {
        QTest::addColumn<int>("ln");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("fa") << int(Persian) << Qt::RightToLeft;
        QTest::newRow("en") << int(English) << Qt::LeftToRight;
        QTest::newRow("ar") << int(Arabic) << Qt::RightToLeft;
    }
    void directionalControlsFollowTheLanguage() {
        QFETCH(int, ln);
        QFETCH(Qt::LayoutDirection, direction);
        ProgramDir folder(settingsFor(ln, true));
        auto w = m_seams.start(folder, kNoServer);
        w->show();
        // The connection page lays its buttons out again each time it opens.
        w->Image29Click();
        checkDirectionalControls(*w, direction);
    }

    // Choosing Persian in the language menu gives the window the Persian
    // layout, places and fonts, as if it had started in Persian.
    void choosingPersianGivesThePersianLayout_data() {
        QTest::addColumn<int>("ln");
        QTest::newRow("from en") << int(English);
        QTest::newRow("from ar") << int(Arabic);
    }
    void choosingPersianGivesThePersianLayout() {
        QFETCH(int, ln);
        // Opens the same two pages in the same order for both windows, so that what is laid out on
        // opening is comparable, then maps each control's path to its place and font. Controls
        // with the same path share one entry, the last one found.
        const auto layoutOf = [](TFMain& window) {
            window.Image29Click();
            window.chooseMenuEntry(3);
            QMap<QString, QPair<QRect, QFont>> places;
            // The program's own controls, which all have their names.
            for (const QWidget* control : window.findChildren<QWidget*>())
                if (!control->objectName().isEmpty() &&
                    !control->objectName().startsWith(QStringLiteral("qt_")))
                    places.insert(pathOf(control), {control->geometry(), control->font()});
            return places;
        };
        ProgramDir persianFolder(settingsFor(Persian, true));
        auto persian = m_seams.start(persianFolder, kNoServer);
        persian->show();
        const auto expected = layoutOf(*persian);

        ProgramDir folder(settingsFor(ln, true));
        auto w = m_seams.start(folder, kNoServer);
        w->show();
        // The result is dropped on purpose: the call lays both pages out in the first language, so
        // the switch to Persian has old places and fonts to replace.
        layoutOf(*w);
        w->Persian1Click();
        const auto places = layoutOf(*w);
        // Equal sizes, together with each expected path being found below, mean that both windows
        // have the same set of controls.
        QCOMPARE(places.size(), expected.size());
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // Comes before the comparisons because value() returns a default for an absent key,
            // which would be reported as a wrong place instead of a lacking control.
            QVERIFY2(places.contains(it.key()), qPrintable(it.key()));
            QVERIFY2(places.value(it.key()).first == it.value().first, qPrintable(it.key()));
            QVERIFY2(places.value(it.key()).second == it.value().second, qPrintable(it.key()));
        }
        checkDirectionalControls(*w, Qt::RightToLeft);
    }

private:
    // QVERIFY2 returns only from this helper, not from the test that called it, so both callers
    // make it their last step.
    static void checkDirectionalControls(TFMain& window, Qt::LayoutDirection direction) {
        TFMain* const w = &window;

        // Each option's mark stands before its text in reading order.
        const auto options = w->findChildren<QAbstractButton*>();
        QVERIFY(!options.isEmpty());
        for (const QAbstractButton* option : options) {
            if (!isRadio(option) && !qobject_cast<const QCheckBox*>(option))
                continue;
            const QStyleOptionButton style = buttonOption(option);
            const QRect mark = option->style()->subElementRect(
                isRadio(option) ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                &style, option);
            const QRect text = option->style()->subElementRect(
                isRadio(option) ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                &style, option);
            // Strict comparison also rules out overlap. Left to right, a mark at 0..12 and a text
            // at 20..99 pass; mirrored in 100 px, the mark at 87..99 stands right of the text at
            // 0..79.
            QVERIFY2(direction == Qt::LeftToRight ? mark.right() < text.left()
                                                  : mark.left() > text.right(),
                     qPrintable(pathOf(option)));
        }

        // Pairs of buttons come in reading order, each caption on its own button.
        const TFrame_SendFile& upload = *w->Frame_SendFile1;
        const TFrame_Login& login = *w->Frame_Login1;
        const TFrame_Sync& sync = *w->Frame_Sync1;
        // x() counts from the control's parent, so a pair added here must share one parent. The
        // four pairs of the sync page form a chain, which fixes the order of all five controls.
        const std::pair<const QWidget*, const QWidget*> inOrder[] = {
            {sync.Panel4, sync.Panel5}, // size, count, choose, open, start
            {sync.Panel5, sync.Image2},
            {sync.Image2, sync.Image1},
            {sync.Image1, sync.Image3},
            {upload.RadioButton2, upload.RadioButton1}, // copy, then cut
            {upload.Image2, upload.Image6},             // confirm, then cancel
            {upload.Image4, upload.Image5},             // send, then decline
            {login.Image7, login.Image2}};              // account file, then confirm
        for (const auto& [first, second] : inOrder)
            QVERIFY2(direction == Qt::LeftToRight ? first->x() < second->x()
                                                  : first->x() > second->x(),
                     qPrintable(pathOf(first) + QStringLiteral(" before ") + pathOf(second)));
        // A caption is a label of its own laid over its button. Comparing whole rectangles catches
        // a layout that moves or resizes one of the two and forgets the other.
        const std::pair<const QWidget*, const QWidget*> captions[] = {
            {upload.Label7, upload.Image2}, {upload.Label5, upload.Image6},
            {upload.Label9, upload.Image4}, {upload.Label8, upload.Image5},
            {login.Label1, login.Image7},   {login.Label5, login.Image2}};
        for (const auto& [caption, button] : captions)
            QVERIFY2(caption->geometry() == button->geometry(), qPrintable(pathOf(caption)));
    }
};

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
