/*
 * Drives the BarCombo field through real key, mouse and wheel events in a small window and checks
 * what it shows against what it has committed. The field keeps two texts apart: Text(), which
 * changes by SetText, a commit or a choice and is reported by OnChange, and EditText(), which
 * typing and stepping alter until the edit is committed or discarded. ItemIndex() names the
 * current history entry and is looked up without letter case when the text is set. The fixture
 * counts the signals and starts each test with the focus on the exit button, so that its return
 * can be seen. Parameterized tests cover leaving, choosing, dragging, cutting and pasting.
 */
#include "platform/widgets/BarCombo.h"
#include "platform/settings/Utf8Cut.h"
#include "tests/QtPrinters.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace platform;

namespace {

// Committed before each test starts. The history is empty then, so this text has no current entry
// until a test sets a text again.
const QString Initial = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");

// The field in a small window beside an exit button, a capture list and a caption that takes no
// focus, with a window-wide F2 action as the program has.
class BarComboTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(WindowSize);
        button = new QPushButton(QStringLiteral("exit"), window.get());
        button->setGeometry(ButtonGeometry);
        field = new BarCombo(window.get());
        field->setGeometry(FieldGeometry);
        field->SetCaption(QStringLiteral("書式"));
        field->SetEditWidth(EditWidth);
        list = new QListWidget(window.get());
        list->setGeometry(ListGeometry);
        plain = new QLabel(QStringLiteral("plain"), window.get());
        plain->setGeometry(PlainGeometry);
        capture = new QAction(window.get());
        capture->setShortcut(Qt::Key_F2);
        window->addAction(capture);
        QObject::connect(capture, &QAction::triggered, window.get(), [this] { ++captures; });
        // Reads the text inside the handler, which shows whether the field has already stored it
        // when it raises OnChange.
        QObject::connect(field, &BarCombo::OnChange, window.get(), [this] {
            ++changes;
            textsSeen.append(field->Text());
        });
        field->SetText(Initial);
        // Setting the first text passes through the handler as well, so the counts start over
        // here.
        changes = 0;
        textsSeen.clear();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The button is the control that had the focus before, to which several tests expect it to
        // return after an edit.
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
    }

    void TearDown() override
    {
        // A failed ASSERT can leave a list or menu open. It is closed while the field that owns it
        // still exists.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        // The window is the parent of the other widgets and deletes them with it, so the fixture's
        // plain pointers are not to be used after this.
        window.reset();
    }

    // Appends in order, so the first string becomes entry 0 and the index in a test's list is the
    // index in the field. It neither selects an entry nor raises OnChange.
    void Fill(const QStringList& history)
    {
        for (const QString& entry : history) {
            field->AppendItem(entry);
        }
    }

    // The edit box with its drop-down button, and the drop-down list.
    QWidget* Combo() const { return field->findChild<QWidget*>(QStringLiteral("editor")); }
    // The inner widgets are reached by their object names alone. If BarCombo renames one, the
    // look-up returns null.
    QListView* View() const { return field->findChild<QListView*>(QStringLiteral("list")); }
    QLineEdit* Edit() const { return field->findChild<QLineEdit*>(QStringLiteral("edit")); }

    // The middle of the edit box keeps clear of the drop-down arrow at the right edge, so the
    // click starts an edit without opening the list.
    void ClickIntoField() const
    {
        QTest::mouseClick(Edit(), Qt::LeftButton, {}, QPoint(Edit()->width() / 2, 4));
    }

    // Keys go where the keyboard focus is, as they do in the program.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // While a list or menu is open it receives the keys, so its focus widget is the target.
        // The ASSERT below ends only this helper, not the test that called it.
        QWidget* target = QApplication::activePopupWidget() != nullptr
                              ? QApplication::activePopupWidget()->focusWidget()
                              : QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }

    // Goes to the application's focus widget even when a popup is open, so unlike Press it is
    // meant for typing into the field itself.
    static void Type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    // The angle is in Qt's unit of 120 per notch, negative towards the user. The event is sent
    // straight to the edit box and needs no focus, so it also arrives while the field is not being
    // edited.
    void Wheel(int angle) const
    {
        const QPointF pos(Edit()->width() / 2.0, Edit()->height() / 2.0);
        QWheelEvent wheel(pos, Edit()->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Edit(), &wheel);
    }

    static constexpr QSize WindowSize{400, 240};
    static constexpr QRect ButtonGeometry{10, 200, 75, 25};
    static constexpr QRect FieldGeometry{2, 10, 170, 22};
    static constexpr int EditWidth = 141;
    static constexpr QRect ListGeometry{10, 50, 230, 90};
    static constexpr QRect PlainGeometry{250, 50, 100, 20};

    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
    BarCombo* field = nullptr;
    QListWidget* list = nullptr;
    QLabel* plain = nullptr;
    QAction* capture = nullptr;
    int changes = 0;
    int captures = 0;
    // What Text() returned inside each OnChange, in the order the signals came.
    QStringList textsSeen;
};

// --- The committed text, OnChange and ItemIndex, set by the program ---

TEST_F(BarComboTest, SettingTheTextRaisesOnChangeOnlyWhenAnyCharacterDiffers)
{
    struct Case {
        QString text;
        int changes;
    };
    // The rows build on each other, as each starts from the text the last one left. The second
    // differs from the initial text only in letter case and counts as a change; the third repeats
    // it and does not.
    const Case cases[] = {
        {Initial, 0},
        {QStringLiteral("rgb = %r%g%b / %R%G%B / %rd,%gd,%bd"), 1}, // letter case counts
        {QStringLiteral("rgb = %r%g%b / %R%G%B / %rd,%gd,%bd"), 0},
        {QString(), 1},
        {QString(), 0},
        {QStringLiteral("#%R%G%B"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        changes = 0;
        textsSeen.clear();
        field->SetText(c.text);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(field->Text(), c.text);
        if (c.changes > 0) {
            // The handler already reads the new text.
            EXPECT_EQ(textsSeen, QStringList{c.text});
        }
    }
    EXPECT_EQ(field->EditText(), QStringLiteral("#%R%G%B"));
}

TEST_F(BarComboTest, ItemIndexFollowsTheCommittedText)
{
    Fill({QStringLiteral("#%r%g%b"), Initial, QStringLiteral("#%R%G%B")});
    EXPECT_EQ(field->ItemIndex(), -1) << "appending entries selects none";

    struct Case {
        QString text;
        int itemIndex;
    };
    // Every row runs the look-up from the top of the history unless the current entry equals the
    // new text exactly. "#%R%G%B" therefore stops at entry 0, which differs in case, and never
    // gets to its exact match at entry 2.
    const Case cases[] = {
        // The first entry equal without case, not the exact one further down.
        {QStringLiteral("#%R%G%B"), 0},
        // The current entry does not equal exactly: the look-up runs again and finds it anyway.
        {QStringLiteral("#%r%g%b"), 0},
        {QStringLiteral("(%rd, %gd, %bd)"), -1},
        {Initial.toLower(), 1},
        {Initial, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        field->SetText(c.text);
        EXPECT_EQ(field->ItemIndex(), c.itemIndex);
    }
}

TEST_F(BarComboTest, TheCurrentEntryStaysWhileItEqualsTheTextExactly)
{
    // Entry 2 becomes current by a choice from the list; setting its own text keeps it although
    // entry 0 matches without case.
    Fill({QStringLiteral("#%r%g%b"), Initial, QStringLiteral("#%R%G%B")});
    ClickIntoField();
    Press(Qt::Key_F4);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    // Entry 1 equals the committed text, but appending it did not make it current. With no current
    // entry the first Down marks entry 0, so three are needed for entry 2.
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    Press(Qt::Key_Return);
    ASSERT_EQ(field->ItemIndex(), 2);
    field->SetText(QStringLiteral("#%R%G%B"));
    EXPECT_EQ(field->ItemIndex(), 2);
    // This spelling equals no entry exactly, so entry 2 loses its hold and the search from the top
    // finds entry 0.
    field->SetText(QStringLiteral("#%r%G%b"));
    EXPECT_EQ(field->ItemIndex(), 0);
}

TEST_F(BarComboTest, HistoryCallsKeepTheIndexNumberAndTheListInStep)
{
    Fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    field->SetText(QStringLiteral("B"));
    ASSERT_EQ(field->ItemIndex(), 1);

    // From a b c d the calls give d a b c, then e d a b c, then the same again as entry 0 is
    // already on top, and at last f at the end. The index stays 1 throughout and names d instead
    // of b afterwards.
    field->MoveItemToTop(3);
    field->InsertItemAtTop(QStringLiteral("e"));
    field->MoveItemToTop(0);
    field->AppendItem(QStringLiteral("f"));
    EXPECT_EQ(field->ItemIndex(), 1) << "the number stays, whatever entry it now names";
    const QStringList expected = {QStringLiteral("e"), QStringLiteral("d"), QStringLiteral("a"),
                                  QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("f")};
    // Both sizes are settled before the loop, which would otherwise read past the end of the
    // shorter list.
    ASSERT_EQ(field->Count(), expected.size());
    ASSERT_EQ(View()->model()->rowCount(), expected.size());
    for (int i = 0; i < field->Count(); ++i) {
        EXPECT_EQ(field->Item(i), expected.at(i));
        EXPECT_EQ(View()->model()->index(i, 0).data().toString(), expected.at(i))
            << "the drop-down list shows the history";
    }
    EXPECT_EQ(View()->currentIndex().row(), 1) << "the list marks the current entry";
    // IndexOf ignores letter case like the look-up of the committed text, so "D" finds "d".
    EXPECT_EQ(field->IndexOf(QStringLiteral("D")), 1);
    EXPECT_EQ(field->IndexOf(QStringLiteral("x")), -1);
    EXPECT_EQ(field->Text(), QStringLiteral("B"));
    EXPECT_EQ(field->EditText(), QStringLiteral("B")) << "history calls leave the shown text";
    // The one change is the SetText above; none of the history calls raises OnChange.
    EXPECT_EQ(changes, 1);
}

TEST_F(BarComboTest, ShowsTheStartOfALongTextWhenNotEditing)
{
    const QString longText = QStringLiteral("start ") + QString(200, u'x');
    field->SetText(longText);
    EXPECT_EQ(Edit()->cursorPosition(), 0);
    ClickIntoField();
    // End scrolls to the tail of the 206 characters. Escape has to bring the cursor back to 0, or
    // the field would go on showing the tail.
    Press(Qt::Key_End);
    Press(Qt::Key_Escape);
    EXPECT_EQ(Edit()->cursorPosition(), 0);
}

// --- Editing: what begins it, what commits it, what discards it ---

TEST_F(BarComboTest, IsNoTabStopAndTakesTheFocusByAClick)
{
    Press(Qt::Key_Tab);
    EXPECT_TRUE(list->hasFocus());
    Press(Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus()) << "Tab goes round the exit button and the list only";
    EXPECT_FALSE(field->Editing());

    ClickIntoField();
    // The combo box holds the focus during an edit, so this is where Press and Type deliver their
    // keys while no popup is open.
    EXPECT_TRUE(Combo()->hasFocus());
    EXPECT_TRUE(field->Editing());
}

TEST_F(BarComboTest, EditingStartsWithTheCurrentEntryOrTheCommittedText)
{
    // The history holds the template in other letter case: it is what editing starts from.
    Fill({QStringLiteral("#%r%g%b"), Initial});
    field->SetText(QStringLiteral("#%R%G%B"));
    changes = 0;
    ASSERT_EQ(field->ItemIndex(), 0);
    EXPECT_EQ(field->EditText(), QStringLiteral("#%R%G%B")) << "not editing: the committed text";

    ClickIntoField();
    EXPECT_EQ(field->EditText(), QStringLiteral("#%r%g%b"));
    // Enter without any typing still commits the entry's spelling in place of the text's, which
    // counts as one change.
    Press(Qt::Key_Return);
    EXPECT_EQ(field->Text(), QStringLiteral("#%r%g%b"));
    EXPECT_EQ(changes, 1);

    field->SetText(QStringLiteral("no entry"));
    ClickIntoField();
    EXPECT_EQ(field->EditText(), QStringLiteral("no entry"));
}

TEST_F(BarComboTest, TypingChangesOnlyTheEditText)
{
    // Both entries begin with the text typed below, so a completer would have something to offer.
    // It would leave the added part selected, which is why the selection is checked too.
    Fill({QStringLiteral("#%R%G%B"), QStringLiteral("#%R%G%B and more")});
    ClickIntoField();
    Edit()->selectAll();
    Type(QStringLiteral("#%R"));
    // No inline completion from the history, no change of the committed text.
    EXPECT_EQ(field->EditText(), QStringLiteral("#%R"));
    EXPECT_EQ(Edit()->selectedText(), QString());
    EXPECT_EQ(field->Text(), Initial);
    EXPECT_EQ(field->ItemIndex(), -1);
    EXPECT_EQ(changes, 0);
}

enum class Leave { Enter, KeypadEnter, Tab, Escape, ClickList, ClickPlain, OtherWindow };

// Whether the edit is kept and where the focus ends are independent. focusOnList is set where the
// click itself picks a new control; otherwise the focus returns to the button.
struct LeaveCase {
    const char* name;
    Leave how;
    bool commits;
    bool focusOnList;
};

// Failures name the case, not its bytes.
void PrintTo(const LeaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class BarComboLeaveTest : public BarComboTest, public testing::WithParamInterface<LeaveCase> {};

// Types the same text in every case, leaves the field in the given way, and checks both texts, the
// signal count, the index and the focus. The leaving step is the only difference between cases.
TEST_P(BarComboLeaveTest, CommitsOrDiscardsTheEditAndHandsTheFocusBack)
{
    const LeaveCase& c = GetParam();
    // Entries that equal the typed text must not be picked up on the way out.
    Fill({QStringLiteral("#%r%g%b"), QStringLiteral("#%R%G%B")});
    ClickIntoField();
    Edit()->selectAll();
    Type(QStringLiteral("#%R%G%B"));
    ASSERT_EQ(changes, 0);

    // Declared outside the switch so that the second window stays open and active while the checks
    // below run.
    std::unique_ptr<QWidget> other;
    switch (c.how) {
    case Leave::Enter:
        Press(Qt::Key_Return);
        break;
    case Leave::KeypadEnter:
        Press(Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Leave::Tab:
        Press(Qt::Key_Tab);
        break;
    case Leave::Escape:
        Press(Qt::Key_Escape);
        break;
    case Leave::ClickList:
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Leave::ClickPlain:
        // A label takes no focus, so the click alone would leave it in the field. The field has to
        // notice the click and end the edit itself.
        QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Leave::OtherWindow:
        other = std::make_unique<QWidget>();
        other->show();
        other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
        break;
    }

    EXPECT_FALSE(field->Editing());
    const QString expected = c.commits ? QStringLiteral("#%R%G%B") : Initial;
    EXPECT_EQ(field->Text(), expected);
    EXPECT_EQ(field->EditText(), expected) << "the field shows the committed text again";
    EXPECT_EQ(changes, c.commits ? 1 : 0);
    // The typed text equals entry 1 exactly, yet a commit gives 0, because the look-up takes the
    // first entry equal without case. After a discard the index stays -1.
    EXPECT_EQ(field->ItemIndex(), c.commits ? 0 : -1);
    // Coming back to the window must not start the edit again, as it would if the window gave the
    // focus to the field once more.
    if (c.how == Leave::OtherWindow) {
        other.reset();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_FALSE(field->Editing());
    }
    if (c.focusOnList) {
        EXPECT_TRUE(list->hasFocus());
    } else {
        EXPECT_TRUE(button->hasFocus()) << "back to the control that had the focus before";
    }
}

// Enter, keypad Enter and Tab commit; Escape, a click elsewhere and a change of window discard.
// The row names become test names, so they must be unique and use no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ways, BarComboLeaveTest,
    testing::Values(LeaveCase{"Enter", Leave::Enter, true, false},
                    LeaveCase{"KeypadEnter", Leave::KeypadEnter, true, false},
                    LeaveCase{"Tab", Leave::Tab, true, false},
                    LeaveCase{"Escape", Leave::Escape, false, false},
                    LeaveCase{"ClickOnAFocusableControl", Leave::ClickList, false, true},
                    LeaveCase{"ClickOnSomethingWithoutFocus", Leave::ClickPlain, false, false},
                    LeaveCase{"SwitchToAnotherWindow", Leave::OtherWindow, false, false}),
    [](const testing::TestParamInfo<LeaveCase>& row) { return std::string(row.param.name); });

TEST_F(BarComboTest, CommittingTheHeldTextRaisesNothing)
{
    ClickIntoField();
    Press(Qt::Key_Return);
    EXPECT_EQ(field->Text(), Initial);
    EXPECT_EQ(changes, 0);
}

TEST_F(BarComboTest, ReturnsTheFocusToTheListWhenEditingBeganThere)
{
    // The field has to remember the control focused at the moment editing begins, not a fixed one:
    // here the list, where the fixture had put the focus on the button.
    list->setFocus();
    ClickIntoField();
    Press(Qt::Key_Escape);
    EXPECT_TRUE(list->hasFocus());
}

TEST_F(BarComboTest, TheFieldsOwnPopupsKeepTheEdit)
{
    Fill({QStringLiteral("a"), QStringLiteral("b")});
    ClickIntoField();
    Edit()->selectAll();
    Type(QStringLiteral("typed"));

    // Opening the list can take the focus from the edit box, but must not count as leaving the
    // field, which would discard the typed text.
    Press(Qt::Key_F4);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "F4 opens the list";
    // This Escape goes to the open list and only closes it. A second one, sent to the field, would
    // end the edit.
    Press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(field->Editing());
    EXPECT_EQ(field->EditText(), QStringLiteral("typed"));

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                Edit()->mapToGlobal(QPoint(5, 5)));
    // Sent to the combo box and not to the edit box inside it, as the combo box is what holds the
    // focus.
    QApplication::sendEvent(Combo(), &menuEvent);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the edit box's context menu";
    menu->close();
    EXPECT_TRUE(field->Editing());
    EXPECT_EQ(field->EditText(), QStringLiteral("typed"));
    EXPECT_EQ(field->Text(), Initial);
    EXPECT_EQ(changes, 0);
}

TEST_F(BarComboTest, OpensTheListWithTheKeysOfADropDownField)
{
    Fill({QStringLiteral("a"), QStringLiteral("b")});
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Alt makes the difference here: plain Up and Down step through the history without opening
    // the list.
    const Case cases[] = {{"F4", Qt::Key_F4, Qt::NoModifier},
                          {"Alt+Down", Qt::Key_Down, Qt::AltModifier},
                          {"Alt+Up", Qt::Key_Up, Qt::AltModifier}};
    ClickIntoField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Press(c.key, c.modifiers);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(View()->isVisible());
        // The height is divided by that of one row, rounding down, so a frame thinner than a row
        // does not count as a further one.
        const int rows = View()->height() / View()->sizeHintForRow(0);
        EXPECT_LE(rows, BarCombo::DropDownCount);
        Press(Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    EXPECT_EQ(field->ItemIndex(), -1);
    EXPECT_EQ(changes, 0);
}

TEST_F(BarComboTest, TheButtonOpensAListOfEightRowsThatScrollsBeyond)
{
    QStringList history;
    // Three times as many entries as the list may show, so the limit decides its height and not
    // the length of the history.
    for (int i = 0; i < 3 * BarCombo::DropDownCount; ++i) {
        history.append(QStringLiteral("entry %1").arg(i));
    }
    Fill(history);
    // The drop-down button opens it, also when the field did not have the focus yet.
    QTest::mouseClick(Combo(), Qt::LeftButton, {}, QPoint(Combo()->width() - 4, 4));
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(field->Editing());
    QAbstractItemView* view = View();
    const int rowHeight = view->sizeHintForRow(0);
    // The view must hold the full number of rows, but spare pixels must not reach one row more.
    // With rows 20 pixels high and a limit of 8 that allows 160 to 179 pixels.
    EXPECT_GE(view->viewport()->height(), BarCombo::DropDownCount * rowHeight);
    EXPECT_LT(view->viewport()->height(), (BarCombo::DropDownCount + 1) * rowHeight);
}

TEST_F(BarComboTest, F2ReachesTheWindowAndLeavesTheEditAsItIs)
{
    ClickIntoField();
    Edit()->selectAll();
    Type(QStringLiteral("not yet"));
    // The shortcut belongs to the window while the focus is in the field. The edit box must let
    // the key through and not take it as input or as a reason to end the edit.
    Press(Qt::Key_F2);
    EXPECT_EQ(captures, 1);
    EXPECT_TRUE(field->Editing());
    EXPECT_EQ(field->EditText(), QStringLiteral("not yet"));
    EXPECT_EQ(field->Text(), Initial);
}

TEST_F(BarComboTest, ProgramChangesDuringAnEditShowOnlyWhenTheTextChanges)
{
    ClickIntoField();
    Edit()->selectAll();
    Type(QStringLiteral("typed"));

    // What a capture does: the history changes and the same text is set again.
    field->InsertItemAtTop(Initial);
    // The text is the one already committed, so no OnChange follows and the typed text stays. The
    // look-up still runs and finds the entry just inserted at the top.
    field->SetText(Initial);
    EXPECT_EQ(field->EditText(), QStringLiteral("typed"));
    EXPECT_EQ(field->ItemIndex(), 0);

    // What a link press does: the committed text grows and the field shows it.
    field->SetText(Initial + QStringLiteral("%R"));
    EXPECT_EQ(field->EditText(), Initial + QStringLiteral("%R"));
    EXPECT_EQ(changes, 1);
}

// --- Choosing from the list ---

struct ChooseCase {
    const char* name;
    QStringList history;
    QString committed;
    int downs; // Down keys in the open list, from the current entry
    bool byMouse;
    // The entry expected to be current afterwards. With byMouse it is also the row that gets
    // clicked, and downs is not used.
    int chosen;
    QString text;
    // Signals expected from the choice alone; those raised by setting the committed text are
    // cleared beforehand.
    int changes;
};

// Failures name the case, not its bytes.
void PrintTo(const ChooseCase& c, std::ostream* os)
{
    *os << c.name;
}

class BarComboChooseTest : public BarComboTest, public testing::WithParamInterface<ChooseCase> {};

// Sets up a history and a committed text, opens the list and chooses by keys or mouse. The choice
// must close the list, commit the entry's own spelling and leave the history as it was.
TEST_P(BarComboChooseTest, ChoosingMakesTheEntryCurrentAndCommitsIt)
{
    const ChooseCase& c = GetParam();
    Fill(c.history);
    field->SetText(c.committed);
    changes = 0;
    ClickIntoField();
    Press(Qt::Key_F4);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QAbstractItemView* view = View();
    if (c.byMouse) {
        // No wait: the list ignores an early release only when no press in it came first.
        const QPoint pos = view->visualRect(view->model()->index(c.chosen, 0)).center();
        QTest::mouseMove(view->viewport(), pos);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    } else {
        // The first Down leads from the current entry to the next, or to entry 0 when there is
        // none. With no Down at all, Enter chooses the entry that is already current.
        for (int i = 0; i < c.downs; ++i) {
            Press(Qt::Key_Down);
        }
        Press(Qt::Key_Return);
    }
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "choosing closes the list";
    EXPECT_EQ(field->ItemIndex(), c.chosen);
    EXPECT_EQ(field->Text(), c.text);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(field->EditText(), c.history.at(c.chosen));
    EXPECT_EQ(field->Count(), c.history.size()) << "choosing never changes the history";
}

const QStringList Abc = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};

// What counts is whether the current entry moves, not whether the text differs. Committing
// "#%R%G%B" over the history "#%r%g%b", "#%R%G%B" makes entry 0 current; choosing entry 1 leaves
// the text the same and still raises OnChange once. Choosing the entry that is already current
// raises nothing.
INSTANTIATE_TEST_SUITE_P(
    Entries, BarComboChooseTest,
    testing::Values(ChooseCase{"TheCurrentEntryChangesNothing", Abc, QStringLiteral("b"), 0, false,
                               1, QStringLiteral("b"), 0},
                    ChooseCase{"AnotherEntryCommitsItsText", Abc, QStringLiteral("b"), 1, false, 2,
                               QStringLiteral("c"), 1},
                    ChooseCase{"WithoutCurrentEntryTheFirstDownMarksEntry0", Abc,
                               QStringLiteral("x"), 1, false, 0, QStringLiteral("a"), 1},
                    ChooseCase{"AnEqualTextStillRaisesOnChange",
                               {QStringLiteral("#%r%g%b"), QStringLiteral("#%R%G%B")},
                               QStringLiteral("#%R%G%B"),
                               1,
                               false,
                               1,
                               QStringLiteral("#%R%G%B"),
                               1},
                    ChooseCase{"AnExactDuplicateStillRaisesOnChange",
                               {QStringLiteral("same"), QStringLiteral("same")},
                               QStringLiteral("same"),
                               1,
                               false,
                               1,
                               QStringLiteral("same"),
                               1},
                    ChooseCase{"AMouseReleaseChooses", Abc, QStringLiteral("a"), 0, true, 2,
                               QStringLiteral("c"), 1},
                    ChooseCase{"AMouseReleaseOnTheCurrentEntryChangesNothing", Abc,
                               QStringLiteral("a"), 0, true, 0, QStringLiteral("a"), 0}),
    [](const testing::TestParamInfo<ChooseCase>& row) { return std::string(row.param.name); });

// --- Opening the list with the arrow and dragging into it ---

enum class Drag {
    JustShortOfTheDragDistance, ///< a click's jitter: the release lands on the first entry
    TheDragDistance,
    IntoTheSecondEntry,
};

// The distance is given by name because the drag distance and the row height depend on the
// desktop, so the pixels are worked out only when the test runs.
struct DragCase {
    const char* name;
    Drag drag; ///< straight down from the press, the button held
    bool chooses;
};

void PrintTo(const DragCase& c, std::ostream* os)
{
    *os << c.name;
}

class BarComboDragTest : public BarComboTest, public testing::WithParamInterface<DragCase> {};

// The list opens over the field's bottom line, so the release of a click on the arrow's bottom
// row that slips a pixel or two lands on the first entry: only a press dragged at least the
// desktop's drag distance chooses where it is let go.
TEST_P(BarComboDragTest, ThePressOnTheArrowChoosesOnlyWhenDragged)
{
    const DragCase& c = GetParam();
    Fill(Abc);
    field->SetText(QStringLiteral("x"));
    changes = 0;
    QWidget* box = Combo();
    // The lowest pixel row of the arrow is the closest a press can get to the list below it, so
    // the release is soon over an entry.
    const QPoint press(box->width() - 4, box->height() - 1);
    // Puts the pointer itself there too, for code that asks QCursor for the position instead of
    // reading it from the event.
    QCursor::setPos(box->mapToGlobal(press));
    QTest::mousePress(box, Qt::LeftButton, {}, press);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the press missed the arrow";
    QAbstractItemView* view = View();
    QWidget* viewport = view->viewport();
    const int distance = QApplication::startDragDistance();
    const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
    // With a drag distance of 10 and rows of 20 pixels the three cases move down by 9, 10 and 30
    // pixels.
    int down = 0;
    switch (c.drag) {
    case Drag::JustShortOfTheDragDistance:
        down = distance - 1;
        break;
    case Drag::TheDragDistance:
        down = distance;
        break;
    case Drag::IntoTheSecondEntry:
        down = distance + rowHeight;
        break;
    }
    // The list opens in a window of its own, so the point goes through global coordinates to get
    // from the box to the list's viewport.
    const QPoint release = viewport->mapFromGlobal(box->mapToGlobal(press + QPoint(0, down)));
    const QModelIndex under = view->indexAt(release);
    // Makes sure of the geometry first. If the list opened elsewhere or with other row heights,
    // the checks below would say nothing about dragging.
    ASSERT_TRUE(under.isValid()) << "the release is on no entry";
    ASSERT_EQ(under.row(), c.drag == Drag::IntoTheSecondEntry ? 1 : 0);
    QTest::mouseMove(viewport, release);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, release);
    // A release that comes too early leaves the list open, so an entry can still be picked with a
    // further click, and nothing is committed.
    if (c.chooses) {
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "choosing closes the list";
        EXPECT_EQ(field->ItemIndex(), under.row());
        EXPECT_EQ(field->Text(), Abc.at(under.row()));
        EXPECT_EQ(changes, 1);
    } else {
        EXPECT_NE(QApplication::activePopupWidget(), nullptr) << "the list closed";
        EXPECT_EQ(field->ItemIndex(), -1);
        EXPECT_EQ(field->Text(), QStringLiteral("x"));
        EXPECT_EQ(changes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arrow, BarComboDragTest,
    testing::Values(DragCase{"AClicksJitterChoosesNothing", Drag::JustShortOfTheDragDistance,
                             false},
                    DragCase{"ADragOfTheDragDistanceChooses", Drag::TheDragDistance, true},
                    DragCase{"ADragFurtherChoosesTheEntryLetGoOn", Drag::IntoTheSecondEntry, true}),
    [](const testing::TestParamInfo<DragCase>& row) { return std::string(row.param.name); });

// --- Stepping with Up, Down and the wheel ---

TEST_F(BarComboTest, UpAndDownStepFromTheCurrentEntryWithinTheHistory)
{
    Fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    struct Step {
        Qt::Key key;
        const char* shows;
    };
    struct Case {
        const char* name;
        QString committed;
        std::vector<Step> steps;
    };
    // Without a current entry Up has nowhere to go and the text stays, while Down enters at entry
    // 0. From then on both stop at the ends instead of wrapping round. In the second case "B"
    // makes entry 1 current, so Down shows "c" at once.
    const Case cases[] = {
        {"NoCurrentEntry",
         QStringLiteral("x"),
         {{Qt::Key_Up, "x"},
          {Qt::Key_Down, "a"},
          {Qt::Key_Up, "a"},
          {Qt::Key_Down, "b"},
          {Qt::Key_Down, "c"},
          {Qt::Key_Down, "c"},
          {Qt::Key_Up, "b"}}},
        {"FromTheCurrentEntry",
         QStringLiteral("B"),
         {{Qt::Key_Down, "c"}, {Qt::Key_Up, "b"}, {Qt::Key_Up, "a"}, {Qt::Key_Up, "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->SetText(c.committed);
        // Stepping keeps a position of its own for the edit, so the index read here must still
        // hold after all the steps.
        const int itemIndex = field->ItemIndex();
        changes = 0;
        ClickIntoField();
        for (const Step& step : c.steps) {
            Press(step.key);
            EXPECT_EQ(field->EditText(), QString::fromUtf8(step.shows));
        }
        EXPECT_EQ(field->ItemIndex(), itemIndex) << "stepping leaves the current entry";
        EXPECT_EQ(field->Text(), c.committed) << "nothing is committed before Enter";
        EXPECT_EQ(changes, 0);
        // Ends the edit, so that the next case starts from its own committed text and not from the
        // last step.
        Press(Qt::Key_Escape);
    }
}

TEST_F(BarComboTest, StepsOnlyWithoutModifiers)
{
    Fill({QStringLiteral("a"), QStringLiteral("b")});
    ClickIntoField();
    // A plain Down would show "a" here, so any of these three keys that stepped would be noticed.
    // Page Down has no modifier but is no step key either.
    Press(Qt::Key_Down, Qt::ShiftModifier);
    Press(Qt::Key_Down, Qt::ControlModifier);
    Press(Qt::Key_PageDown);
    EXPECT_EQ(field->EditText(), Initial);
    EXPECT_EQ(field->ItemIndex(), -1);
}

TEST_F(BarComboTest, TheWheelTowardsTheUserStepsDown)
{
    Fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const int notch = 120;
    Wheel(-notch);
    EXPECT_EQ(field->EditText(), Initial) << "the wheel does nothing while the field is not edited";

    ClickIntoField();
    Wheel(-notch);
    EXPECT_EQ(field->EditText(), QStringLiteral("a"));
    Wheel(-notch);
    EXPECT_EQ(field->EditText(), QStringLiteral("b"));
    // Two halves of 60 add up to one notch of 120, so the field has to keep the rest between
    // events, as finely turning wheels send many small ones.
    Wheel(notch / 2);
    EXPECT_EQ(field->EditText(), QStringLiteral("b")) << "half a notch is no step yet";
    Wheel(notch / 2);
    EXPECT_EQ(field->EditText(), QStringLiteral("a"));
    EXPECT_EQ(field->ItemIndex(), -1);
    EXPECT_EQ(changes, 0);
    // Only now is the stepped text committed: the index goes from -1 to 0, as the text equals
    // entry 0.
    Press(Qt::Key_Return);
    EXPECT_EQ(field->Text(), QStringLiteral("a"));
    EXPECT_EQ(field->ItemIndex(), 0);
}

// --- The cut of a long commit ---

struct CutCase {
    const char* name;
    QString edit;
    QString committed;
};

// Failures name the case, not its bytes.
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class BarComboCutTest : public BarComboTest, public testing::WithParamInterface<CutCase> {};

TEST_P(BarComboCutTest, ACommitKeepsAtMost254BytesAndWholeCharacters)
{
    const CutCase& c = GetParam();
    ClickIntoField();
    Edit()->selectAll();
    // Takes the place of the selected text in one go and leaves the length to the commit, which is
    // where the cut is made.
    Edit()->insert(c.edit); // as a paste would
    Press(Qt::Key_Return);
    EXPECT_EQ(field->Text(), c.committed);
    // The limit counts UTF-8 bytes, not the UTF-16 units of a QString: 100 Japanese characters are
    // 100 units but 300 bytes.
    EXPECT_LE(field->Text().toUtf8().size(), BarCombo::MaxCommitBytes);
    // The cut function, called directly, must give the same result as the field, so the two cannot
    // drift apart.
    EXPECT_EQ(CutToUtf8Bytes(c.edit, BarCombo::MaxCommitBytes), c.committed);
}

const QString Smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, a surrogate pair

// The lengths lie around the limit of 254. "a" and 84 three-byte characters make 253, and one more
// would make 256; with "ab" they end exactly at 254. "abc" and 62 four-byte characters make 251,
// so the 63rd is dropped whole, while after "ab" 63 of them fit exactly.
INSTANTIATE_TEST_SUITE_P(
    Texts, BarComboCutTest,
    testing::Values(CutCase{"Ascii300Keeps254", QString(300, u'a'), QString(254, u'a')},
                    CutCase{"Ascii254IsWhole", QString(254, u'a'), QString(254, u'a')},
                    // 84 three-byte characters make 252 bytes; the 85th would end at byte 255.
                    CutCase{"JapaneseNeverCutInside", QString(100, u'あ'), QString(84, u'あ')},
                    CutCase{"JapaneseAfterOneByte", QStringLiteral("a") + QString(100, u'あ'),
                            QStringLiteral("a") + QString(84, u'あ')},
                    CutCase{"JapaneseEndingExactly", QStringLiteral("ab") + QString(84, u'あ'),
                            QStringLiteral("ab") + QString(84, u'あ')},
                    CutCase{"TwoByteCharacters", QString(200, u'é'), QString(127, u'é')},
                    CutCase{"SurrogatePairsStayWhole", QStringLiteral("abc") + Smile.repeated(70),
                            QStringLiteral("abc") + Smile.repeated(62)},
                    CutCase{"SurrogatePairsEndingExactly",
                            QStringLiteral("ab") + Smile.repeated(70),
                            QStringLiteral("ab") + Smile.repeated(63)},
                    CutCase{"Empty", QString(), QString()}),
    [](const testing::TestParamInfo<CutCase>& row) { return std::string(row.param.name); });

// --- Pasting into the one-line field ---

struct PasteCase {
    const char* name;
    const char* clipboard;
    const char* result; // the edit text "xy" with the paste between x and y
    // The cursor ends behind what was pasted: it starts at 1 and moves by the kept characters, so
    // the 7 of "#%R%G%B" give 8, and a paste that begins with a break leaves it at 1.
    int cursor;
};

void PrintTo(const PasteCase& c, std::ostream* os)
{
    *os << c.name;
}

class BarComboPasteTest : public BarComboTest, public testing::WithParamInterface<PasteCase> {};

TEST_P(BarComboPasteTest, APasteKeepsItsTextUpToTheFirstLineBreak)
{
    const PasteCase& c = GetParam();
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    // The two ways enter at different places: the key goes through the combo box's key handling,
    // the menu's action calls paste on the edit box. Both must cut at the first line break.
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Ctrl+V" : "the context menu's Paste");
        ClickIntoField();
        // Set on the edit box and not on the field, so it changes the edit text only and commits
        // nothing.
        Edit()->setText(QStringLiteral("xy"));
        Edit()->setCursorPosition(1);
        if (byKey) {
            Press(Qt::Key_V, Qt::ControlModifier);
        } else {
            Edit()->paste();
        }
        EXPECT_EQ(field->EditText(), QString::fromUtf8(c.result));
        EXPECT_EQ(Edit()->cursorPosition(), c.cursor);
        Press(Qt::Key_Return);
        EXPECT_EQ(field->Text(), QString::fromUtf8(c.result)) << "committed on one line";
        // Puts the first text back, so the second way starts from the same state and its commit is
        // a real change again.
        field->SetText(Initial);
    }
}

// CR, LF, the pair of both and the Unicode line separator all end the text. What follows the first
// break is dropped, not joined on with a space.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, BarComboPasteTest,
    testing::Values(PasteCase{"OneLine", "#%R%G%B", "x#%R%G%By", 8},
                    PasteCase{"CrLf", "#%R%G%B\r\n(%rd)\r\n", "x#%R%G%By", 8},
                    PasteCase{"Lf", "%r\n%g\n%b", "x%ry", 3}, PasteCase{"Cr", "%r\r%g", "x%ry", 3},
                    PasteCase{"StartsWithABreak", "\n%g", "xy", 1},
                    PasteCase{"UnicodeLineSeparator", "%r\xE2\x80\xA8%g", "x%ry", 3}),
    [](const testing::TestParamInfo<PasteCase>& row) { return std::string(row.param.name); });

// --- The drop-down list ---

TEST_F(BarComboTest, TheListShowsEachEntryFromItsStartCutAtItsEdge)
{
    // Wider than the list: a long template and its own start, both still wider than the list,
    // must show alike; elided, the long one would show its end as well.
    const QString longer = Initial + QStringLiteral(" / %rd,%gd,%bd / %R%G%B / %rd,%gd,%bd");
    // A true beginning of the longer text, so the two rows can only look different where the
    // shorter one has ended or an ellipsis was drawn.
    const QString start = longer.left(Initial.size() + 8);
    Fill({QStringLiteral("short"), longer, start, QStringLiteral("#%r%g%b")});
    ClickIntoField();
    Press(Qt::Key_F4);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QAbstractItemView* view = View();
    // The comparison needs both texts to reach past the right edge. In a wider list the longer one
    // would rightly show more.
    ASSERT_LT(view->viewport()->width(), view->fontMetrics().horizontalAdvance(start));
    // One picture serves all the comparisons, so both rows are taken from the same state of the
    // list.
    const QImage shown = view->viewport()->grab().toImage();
    // Pixels in which rows a and b differ, across the list's width.
    const auto differing = [&](int a, int b) {
        // The row tops come from the view, and the same line within each row is compared, so the
        // rows' different positions do not count as a difference.
        const int firstTop = view->visualRect(view->model()->index(a, 0)).top();
        const int secondTop = view->visualRect(view->model()->index(b, 0)).top();
        int count = 0;
        for (int y = 0; y < view->sizeHintForRow(0); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                count += shown.pixel(x, firstTop + y) != shown.pixel(x, secondTop + y) ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_EQ(differing(1, 2), 0) << "a long entry shows its start up to the list's edge";
    // Guards the check above, which a list that painted nothing at all would pass as well.
    EXPECT_GT(differing(1, 3), 0) << "entries that differ look different";
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    Press(Qt::Key_Escape);
}

} // namespace
