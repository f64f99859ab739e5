/*
 * Drives the main window's capture, copy and clear commands and its template history against a
 * fake screen and a recording clipboard, so results do not depend on the real desktop. The fixture
 * builds a fresh window for each test, looks up its child widgets by object name, and shares the
 * screen state and clipboard record with the fakes the window owns. A capture formats the sampled
 * colour with the template in the combo field, adds a line to the list and moves the template to
 * the top of the combo. Most tests call the window's handlers directly; those about shortcuts,
 * idle-time updates or error reports go through the event loop.
 */
#include "app/main.h"
#include "platform/Exception.h"
#include "platform/widgets/BarCombo.h"
#include "platform/widgets/ImageBox.h"
#include "platform/widgets/ListBox.h"
#include "tests/QtPrinters.h"
#include "tests/widget/PatternScreen.h"
#include "tests/widget/ReportRecorder.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace platform;

namespace {

// The colour under the pointer; its neighbours all differ from it and from each other.
constexpr QRgb UnderThePointer = qRgb(0xAB, 0x0C, 0xEF);

// Records what the window puts on the clipboard, or refuses like a clipboard held elsewhere.
class RecordingClipboard final : public Clipboard {
public:
    // The store is borrowed, not owned: it must still exist whenever SetText runs.
    explicit RecordingClipboard(std::optional<QString>* store, bool refuse)
        : m_store(store), m_refuse(refuse)
    {}
    void SetText(const QString& text) override
    {
        // The refusal comes before the store is written, so a failed copy leaves the previous
        // record intact.
        if (m_refuse) {
            throw Exception(QStringLiteral("クリップボードを開くことができません"));
        }
        *m_store = text;
    }

private:
    std::optional<QString>* m_store;
    bool m_refuse;
};

// Runs the event loop as the program's own runs, waiting for events whenever it has none (the
// moment of the window's idle-time update), until `done` holds at such a moment or two seconds
// have gone; gives whether it held.
bool RunLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    // Connected after the window's update, so it sees what that update left.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [&] {
                         // The predicate is tested only just before the loop blocks, so even a
                         // condition that already holds has to wait for one idle moment. Having
                         // the loop as context object drops the connection when this function
                         // returns, which matters because the lambda captures locals by reference.
                         if (done()) {
                             loop.quit();
                         }
                     });
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked again after the loop ends, because the timeout and a success leave through the same
    // quit.
    return done();
}

class CaptureTest : public testing::Test {
protected:
    // May be called again within a test to start over with a new window. The old window is
    // destroyed by the assignment, so the three widget pointers are looked up anew each time; the
    // clipboard record is not reset.
    void Make(bool refuseClipboard = false)
    {
        screen = std::make_shared<PatternScreenState>();
        // Painted before the window exists, so whichever sample comes first already finds the
        // known colour at the pointer.
        screen->screen.setPixel(screen->pointer, UnderThePointer);
        window = std::make_unique<TfrmSwatchhound>(
            std::make_unique<PatternScreen>(screen),
            std::make_unique<RecordingClipboard>(&clipboard, refuseClipboard));
        list = window->findChild<ListBox*>(QStringLiteral("ListBoxHistory"));
        field = window->findChild<BarCombo*>(QStringLiteral("dxBarComboFormatHistory"));
        copy = window->findChild<QAction*>(QStringLiteral("ActionCopyToClipboard"));
    }
    void SetUp() override { Make(); }

    // Calls the handler directly rather than through the action, so an exception would reach the
    // test instead of the event loop. The text stays in the field afterwards.
    void Capture(const QString& format)
    {
        field->SetText(format);
        window->ActionCaptureExecute();
    }

    // Leaves exactly the given lines selected, whatever was selected before. The indices must
    // exist in the list.
    void Select(std::initializer_list<int> lines)
    {
        list->clearSelection();
        for (int line : lines) {
            list->item(line)->setSelected(true);
        }
    }

    std::shared_ptr<PatternScreenState> screen;
    std::unique_ptr<TfrmSwatchhound> window;
    // Without a value until a copy succeeds, which tells "nothing was copied" apart from "an empty
    // text was copied".
    std::optional<QString> clipboard;
    ListBox* list = nullptr;
    BarCombo* field = nullptr;
    QAction* copy = nullptr;
};

// No timer tick is run here, so the capture has to take the sample itself. With 0xAB, 0x0C and
// 0xEF the upper-case hexadecimal template gives #AB0CEF, the leading zero kept.
TEST_F(CaptureTest, BeforeTheFirstTickACaptureSamplesTheScreenFirst)
{
    Capture(QStringLiteral("#%R%G%B"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("#AB0CEF"))
        << "the unsampled swatch's white was captured";
}

// A screen whose reads fail until it is told otherwise.
class FailingScreen final : public ScreenSource {
public:
    QPoint PointerPosition() override
    {
        throw Exception(QStringLiteral("A call to an OS function failed"));
    }
    void CopyBlock(const QRect&, QImage&, const QPoint&) override {}
};

TEST_F(CaptureTest, ACaptureWhoseSampleFailsIsReportedAndAddsNoLine)
{
    window = std::make_unique<TfrmSwatchhound>(
        std::make_unique<FailingScreen>(), std::make_unique<RecordingClipboard>(&clipboard, false));
    // Only the list is looked up again. The field and copy pointers belonged to the window just
    // replaced, so Capture() cannot be used in this test.
    list = window->findChild<ListBox*>(QStringLiteral("ListBoxHistory"));
    auto* capture = window->findChild<QAction*>(QStringLiteral("ActionCapture"));
    const ReportRecorder reports;
    // Queued so that the exception is thrown inside the event loop, which turns it into a report;
    // the recorder has to be in place before that.
    QTimer::singleShot(0, capture, &QAction::trigger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.Reports().empty(); }, 2000));
    // The report ends with a full stop that the exception's message lacks.
    EXPECT_EQ(reports.Texts(),
              std::vector<QString>{QStringLiteral("A call to an OS function failed.")});
    EXPECT_EQ(list->count(), 0) << "white was captured as if it were the screen";
}

TEST_F(CaptureTest, CaptureAppendsTheFormattedSwatchUnselectedAndPromotesTheTemplate)
{
    window->TimerPickerTimer();
    Capture(QStringLiteral("#%R%G%B"));
    Capture(QStringLiteral("%rd & %gd"));
    // Captures again with the template still in the field: a third line appears, while the history
    // stays at two entries.
    window->ActionCaptureExecute();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("#AB0CEF"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("171 & 12")) << "& is shown literally";
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("171 & 12"));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    ASSERT_EQ(field->Count(), 2) << "a repeated template is kept once";
    EXPECT_EQ(field->Item(0), QStringLiteral("%rd & %gd"));
    EXPECT_EQ(field->Item(1), QStringLiteral("#%R%G%B"));
}

TEST_F(CaptureTest, F2CapturesTheColourUnderThePointerOneLinePerPress)
{
    // Where the pointer is, as the sampler's own ticks see it: in the screen's middle and at its
    // corner, where part of the block lies off the screen.
    const QPoint pointers[] = {{100, 100}, {37, 201}, {0, 0}};
    window->show();
    // Without an active window there may be no focus widget to receive the key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->SetText(QStringLiteral("%rd,%gd,%bd"));
    int lines = 0;
    for (const QPoint& pointer : pointers) {
        screen->pointer = pointer;
        const QRgb under = screen->AtPointer();
        const QString expected =
            QStringLiteral("%1,%2,%3").arg(qRed(under)).arg(qGreen(under)).arg(qBlue(under));
        // Samples at the new position by hand, so the presses below do not depend on when the
        // timer fires.
        window->TimerPickerTimer();
        for (int press = 0; press < 2; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
            // The count is checked after each press: 1 and 2 for the first pointer, up to 6 after
            // the third, so a press that captured twice or not at all stops the test.
            ASSERT_EQ(list->count(), ++lines);
            EXPECT_EQ(list->item(lines - 1)->text(), expected)
                << "the pointer at " << pointer.x() << ", " << pointer.y();
        }
    }
}

// One row of the promotion table: the history before, the template typed into the field, and the
// history and selected index expected after one capture.
struct PromoteCase {
    const char* name;
    std::vector<const char*> history;
    const char* field;
    std::vector<const char*> after;
    int itemIndex;
};

TEST_F(CaptureTest, PromoteFormatMovesOrInsertsTheTemplateAtTheTop)
{
    const PromoteCase cases[] = {
        {"new template inserted", {"a", "b"}, "c", {"c", "a", "b"}, 0},
        {"at index 0 unchanged", {"a", "b"}, "a", {"a", "b"}, 0},
        {"index 3 moved up", {"a", "b", "c", "d", "e"}, "d", {"d", "a", "b", "c", "e"}, 0},
        {"other case counts as the same",
         {"#%r%g%b", "RGB = %r%g%b / %R%G%B / %rd,%gd,%bd"},
         "#%R%G%B",
         {"#%r%g%b", "RGB = %r%g%b / %R%G%B / %rd,%gd,%bd"},
         0},
        {"moved entry keeps its case", {"x", "#%r%g%b"}, "#%R%G%B", {"#%r%g%b", "x"}, 0},
        {"empty template", {"a"}, "", {"", "a"}, 0},
    };
    for (const PromoteCase& c : cases) {
        // A new window per row gives an empty history, so rows cannot affect one another.
        Make();
        for (const char* entry : c.history) {
            field->AppendItem(QString::fromUtf8(entry));
        }
        field->SetText(QString::fromUtf8(c.field));
        window->ActionCaptureExecute();
        std::vector<QString> after;
        for (int i = 0; i < field->Count(); ++i) {
            after.push_back(field->Item(i));
        }
        std::vector<QString> expected;
        for (const char* entry : c.after) {
            expected.push_back(QString::fromUtf8(entry));
        }
        EXPECT_EQ(after, expected) << c.name;
        // The field and its history can differ in case: typing "#%R%G%B" over a stored "#%r%g%b"
        // moves the stored spelling to the top, yet the field and ColorFormat keep the typed one.
        EXPECT_EQ(field->Text(), QString::fromUtf8(c.field))
            << "the field keeps its text: " << c.name;
        EXPECT_EQ(field->ItemIndex(), c.itemIndex) << c.name;
        EXPECT_EQ(window->ColorFormat, field->Text()) << c.name;
    }
}

struct CopyCase {
    const char* name;
    // Listed in the order of selecting, which need not be list order.
    std::initializer_list<int> selection;
    const char* clipboard;
};

TEST_F(CaptureTest, CopyPutsTheSelectedLinesInListOrderEachEndedByCrLf)
{
    const CopyCase cases[] = {
        {"D then B", {3, 1}, "B\r\nD\r\n"},
        {"single", {2}, "C\r\n"},
        {"all", {0, 1, 2, 3, 4}, "A\r\nB\r\nC\r\nD\r\n\r\n"},
        {"empty line", {4}, "\r\n"},
    };
    // Templates without placeholders come out as they are, so the list holds these five lines, the
    // last one empty.
    for (const char* line : {"A", "B", "C", "D", ""}) {
        Capture(QString::fromLatin1(line));
    }
    for (const CopyCase& c : cases) {
        Select(c.selection);
        // Cleared for each row, so that text left from the previous copy cannot pass for a new
        // one.
        clipboard.reset();
        window->ActionCopyToClipboardExecute();
        ASSERT_TRUE(clipboard.has_value()) << c.name;
        EXPECT_EQ(*clipboard, QString::fromLatin1(c.clipboard)) << c.name;
        EXPECT_EQ(list->selectedItems().size(), static_cast<qsizetype>(c.selection.size()))
            << "copy leaves the selection alone: " << c.name;
    }
}

TEST_F(CaptureTest, CopyIsEnabledExactlyWhileALineIsSelected)
{
    EXPECT_FALSE(copy->isEnabled()) << "at start";
    Capture(QStringLiteral("A"));
    // Runs the update by hand, so the check covers its result after a capture and not just the
    // starting state.
    window->ActionCopyToClipboardUpdate();
    EXPECT_FALSE(copy->isEnabled()) << "a new line is not selected";
    Select({0});
    // The update runs when the loop is about to wait.
    EXPECT_TRUE(RunLoopUntil([&] { return copy->isEnabled(); }));
    // Clearing removes the selected line, so the next idle-time update has to disable the action
    // again.
    window->ActionListClearExecute();
    EXPECT_TRUE(RunLoopUntil([&] { return !copy->isEnabled(); })) << "after clear";
}

TEST_F(CaptureTest, ClearEmptiesTheListButNotTheHistoryOrClipboard)
{
    window->ActionListClearExecute(); // on an empty list: nothing happens
    EXPECT_EQ(list->count(), 0);
    Capture(QStringLiteral("A"));
    Capture(QStringLiteral("B"));
    window->ActionListClearExecute();
    EXPECT_EQ(list->count(), 0);
    // Both templates stay in the combo, although the lines they produced are gone.
    EXPECT_EQ(field->Count(), 2);
    EXPECT_FALSE(clipboard.has_value());
}

TEST_F(CaptureTest, CtrlCAndRightClickLeaveClipboardAndSelectionAlone)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Capture(QStringLiteral("A"));
    Capture(QStringLiteral("B"));
    Select({0});
    // Qt's item views copy their current line on the copy key.
    list->setCurrentItem(list->item(0), QItemSelectionModel::NoUpdate);
    list->setFocus();
    // Two clipboards are watched: the application's, which Qt's own copy key would write, and the
    // recording one, which the window's Copy command writes.
    const QString before = QStringLiteral("another program's text");
    QGuiApplication::clipboard()->setText(before);
    // As the desktop delivers it, shortcuts first.
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), before) << "Ctrl+C copies nothing";
    EXPECT_FALSE(clipboard.has_value()) << "nor does it run the Copy command";
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, second.center());
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, second.center());
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_FALSE(list->item(1)->isSelected()) << "a right click does not select";
    auto* menu = window->findChild<QMenu*>(QStringLiteral("PopupMenuHistory"));
    // Closes the popup in case the right click opened it, so it is not left showing when the test
    // ends.
    menu->close();
}

TEST_F(CaptureTest, AClipboardThatCannotBeTakenIsReportedAndLeftAsItWas)
{
    Make(/*refuseClipboard=*/true);
    Capture(QStringLiteral("A"));
    Select({0});
    // Brings the action up to date with the selection first, since triggering a disabled action
    // does nothing and no report would arrive.
    window->ActionCopyToClipboardUpdate();
    const ReportRecorder reports;
    // Through the action, as the button or the menu item runs it, so the report comes from the
    // event loop's catch.
    QTimer::singleShot(0, copy, &QAction::trigger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.Reports().empty(); }, 2000));
    // Exactly one report: a single failed copy must not be announced twice.
    ASSERT_EQ(reports.Reports().size(), 1u);
    EXPECT_EQ(reports.Reports()[0].text, QStringLiteral("クリップボードを開くことができません."));
    EXPECT_FALSE(clipboard.has_value());
}

} // namespace
