/*
 * Checks the main window's fixed appearance and its keyboard and mouse behaviour against literal
 * expectations, then the error reporting that stands behind its handlers. Static tables hold
 * expected geometry, captions, actions and tooltips; the window tests look controls up by object
 * name and compare them with those rows. Tests that need focus, tooltips or real visibility first
 * show the window and wait for it to be exposed or active, because synthetic input depends on that
 * state. The last two tests use no window: one calls the full-stop helper directly, the other
 * throws from a timer handler and reads what a recorder caught.
 */
#include "app/main.h"
#include "platform/Exception.h"
#include "platform/session/Application.h"
#include "tests/QtPrinters.h"
#include "tests/widget/ReportRecorder.h"
#include "tests/widget/WindowFixture.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace platform;

namespace {

class MainWindowTest : public WindowFixture {};

struct Placement {
    const char* name;
    // Object name of the direct parent widget. The geometry below is relative to that parent, so
    // moving a control into another container changes both values.
    const char* parent;
    QRect geometry;
};

// Nested rows add up: Panel2 is 82 by 82 and ImageMagnify inside it 80 by 80 at (1, 1), which
// leaves a one-pixel border on each side. Panel1 frames its 27-pixel image in the same way.
const Placement Layout[] = {
    {"Button1", "TfrmSwatchhound", {186, 292, 75, 25}},
    {"GroupBox1", "TfrmSwatchhound", {8, 4, 253, 133}},
    {"Panel2", "GroupBox1", {13, 23, 82, 82}},
    {"ImageMagnify", "Panel2", {1, 1, 80, 80}},
    {"Shape1", "Panel2", {1, 38, 80, 6}},
    {"Shape2", "Panel2", {38, 1, 6, 80}},
    {"Label1", "GroupBox1", {114, 58, 9, 16}},
    {"Panel1", "GroupBox1", {141, 53, 29, 29}},
    {"ImageCaptureColor", "Panel1", {1, 1, 27, 27}},
    {"ImageSource", "GroupBox1", {177, 65, 16, 16}},
    {"GroupBox2", "TfrmSwatchhound", {8, 143, 253, 145}},
    {"dxBarDockControl1", "GroupBox2", {2, 15, 249, 22}},
    {"ListBoxHistory", "GroupBox2", {9, 49, 233, 88}},
    {"HTMLabelFormatHelper", "TfrmSwatchhound", {267, 99, 209, 165}},
    {"HTMLabel1", "TfrmSwatchhound", {8, 298, 97, 17}},
};

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem)
{
    for (const Placement& p : Layout) {
        auto* control = Find(p.name);
        // Ends the test at a missing control, since the lines after it dereference the pointer.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName().toStdString(), p.parent) << p.name;
        EXPECT_EQ(control->geometry(), p.geometry) << p.name;
    }
    // Sized to its text, its left edge fixed.
    auto* live = Find<QLabel>("LabelColorFormat");
    // This label has no row in the table because its width depends on the font. Only the position
    // is exact; the width needs merely to be enough for the text.
    EXPECT_EQ(live->pos(), QPoint(14, 111));
    EXPECT_EQ(live->text(), QStringLiteral("LabelColorFormat"));
    EXPECT_GE(live->width(), live->sizeHint().width());
}

struct Caption {
    const char* name;
    const char* text;
};

TEST_F(MainWindowTest, CaptionsAreTheProgramsOwn)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Swatchhound : F2キーでキャプチャ"));
    EXPECT_EQ(Find<QPushButton>("Button1")->text(), QStringLiteral("終了(&X)"));
    EXPECT_EQ(Find<QGroupBox>("GroupBox1")->title(), QStringLiteral("取得中の情報"));
    EXPECT_EQ(Find<QGroupBox>("GroupBox2")->title(), QStringLiteral("キャプチャ情報"));
    EXPECT_EQ(Find<QLabel>("Label1")->text(), QStringLiteral(">"));
    EXPECT_EQ(Find<QToolButton>("dxBarButton3")->text(), QStringLiteral("..."));
}

struct ActionCase {
    const char* name;
    const char* text;
    const char* toolTip;
    bool hasIcon;
    const char* shortcut;
};

// An empty shortcut string yields an empty key sequence, so rows without a shortcut also assert
// that the action has none. Captions and tooltips are decoded as UTF-8, shortcuts as Latin-1.
const ActionCase Actions[] = {
    {"ActionCapture", "actImageToData", "", false, "F2"},
    {"ActionCopyToClipboard", "コピー(&C)", "選択した項目をクリップボードへコピーします", true, ""},
    {"ActionExit", "終了(&X)", "", false, ""},
    {"ActionListClear", "リストのクリア", "リストをクリアします", true, ""},
    {"ActionSwitchSize", "...", "詳細設定を開きます", false, ""},
};

TEST_F(MainWindowTest, ActionsCarryCaptionsTooltipsGlyphsAndShortcuts)
{
    for (const ActionCase& a : Actions) {
        auto* action = Find<QAction>(a.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(a.text)) << a.name;
        // Qt derives a tooltip from the caption where none is given: every button that shows
        // the action must show the given one, or none.
        const QString tip = QString::fromUtf8(a.toolTip);
        // An action without a given tooltip is not compared here, because Qt would answer with
        // text taken from its caption. Its buttons are still checked below and must show an empty
        // tooltip.
        if (!tip.isEmpty()) {
            EXPECT_EQ(action->toolTip(), tip) << a.name;
        }
        // An action can be attached to menus and to the window as well as to buttons, so the cast
        // picks out the buttons.
        for (QObject* shown : action->associatedObjects()) {
            if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
                EXPECT_EQ(button->toolTip(), tip)
                    << a.name << " on " << button->objectName().toStdString();
            }
        }
        EXPECT_EQ(!action->icon().isNull(), a.hasIcon) << a.name;
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(a.shortcut))) << a.name;
    }
    // F2 works wherever the focus is inside the window.
    auto* capture = Find<QAction>("ActionCapture");
    // A window shortcut fires only while its action is attached to a widget of that window. An
    // action that merely exists as a child object would match on F2 and still not react to it.
    EXPECT_TRUE(window->actions().contains(capture));
    EXPECT_EQ(capture->shortcutContext(), Qt::WindowShortcut);
}

struct ToolTipCase {
    const char* name;
    const char* toolTip;
};

// The comparison is exact, including the carriage return and line feed in the helper's text. Rows
// with an empty string require that the control has no tooltip at all.
const ToolTipCase ToolTips[] = {
    {"dxBarComboFormatHistory", "書式"},
    {"dxBarButton3", "詳細設定を開きます"},
    {"dxBarButton1", "リストをクリアします"},
    {"dxBarButton2", "選択した項目をクリップボードへコピーします"},
    {"HTMLabelFormatHelper", "リンクをクリックすると、\r\n「書式」に追加されます。"},
    {"Button1", ""},
    {"HTMLabel1", ""},
};

TEST_F(MainWindowTest, ToolTipsAreExactlyTheGivenTexts)
{
    for (const ToolTipCase& t : ToolTips) {
        auto* control = Find(t.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->toolTip(), QString::fromUtf8(t.toolTip)) << t.name;
    }
}

TEST_F(MainWindowTest, ToolBarButtonsFollowTheirActions)
{
    EXPECT_EQ(Find<QToolButton>("dxBarButton3")->defaultAction(),
              Find<QAction>("ActionSwitchSize"));
    EXPECT_EQ(Find<QToolButton>("dxBarButton1")->defaultAction(), Find<QAction>("ActionListClear"));
    EXPECT_EQ(Find<QToolButton>("dxBarButton2")->defaultAction(),
              Find<QAction>("ActionCopyToClipboard"));
    for (const char* name : {"dxBarButton1", "dxBarButton2"}) {
        auto* button = Find<QToolButton>(name);
        EXPECT_EQ(button->iconSize(), QSize(16, 16)) << name;
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << name;
    }
    // Every bar item fits inside the dock: nothing may overflow into a hidden menu.
    auto* dock = Find("dxBarDockControl1");
    // Direct children only: their geometry is in the dock's own coordinates, as rect() is. A
    // deeper descendant's geometry would be relative to another widget and could not be compared.
    for (QWidget* item : dock->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(dock->rect().contains(item->geometry())) << item->objectName().toStdString();
    }
    auto* menu = Find<QMenu>("PopupMenuHistory");
    // Must hold before first() is called, which is not allowed on an empty list.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first(), Find<QAction>("ActionCopyToClipboard"));
    EXPECT_FALSE(menu->toolTipsVisible());
}

TEST_F(MainWindowTest, ADisabledToolBarButtonStillShowsItsToolTip)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* copy = Find<QToolButton>("dxBarButton2");
    ASSERT_FALSE(copy->isEnabled()) << "nothing is selected";
    // The help event is built by hand and sent straight to the button, so the test does not wait
    // for the hover delay or depend on where the real mouse is.
    QHelpEvent help(QEvent::ToolTip, copy->rect().center(),
                    copy->mapToGlobal(copy->rect().center()));
    QApplication::sendEvent(copy, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("選択した項目をクリップボードへコピーします"));
    // The tooltip is shared by the whole application, so it is dismissed here instead of being
    // left to the next test.
    QToolTip::hideText();
}

TEST_F(MainWindowTest, TabOrderRunsFromTheExitButtonToTheCaptureList)
{
    auto* exit = Find("Button1");
    auto* list = Find("ListBoxHistory");
    // The button's immediate neighbour must accept Tab, while the walk below lets nothing ahead of
    // the list accept it. Together they hold only if the list directly follows the button.
    EXPECT_EQ(exit->nextInFocusChain()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    QWidget* next = exit->nextInFocusChain();
    // The focus chain is circular. Stopping at the exit button ends the walk even if the list is
    // not in the chain, and the comparison after the loop then fails.
    while (next != list && next != exit) {
        EXPECT_FALSE(next->focusPolicy() & Qt::TabFocus)
            << next->objectName().toStdString() << " takes Tab between the exit button and list";
        next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, list);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), exit) << "the exit button holds the focus at start";
}

TEST_F(MainWindowTest, TabOntoTheCaptureListShowsAFocusMarkWithOrWithoutLines)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* exit = Find("Button1");
    auto* list = Find<QListWidget>("ListBoxHistory");
    // The list as Tab leaves it, and as the focus elsewhere leaves it.
    const auto looks = [&] {
        // Focus goes back to the button first, so each call starts from the same state and Tab has
        // the same step to make. The lambda reads the list as it stands, which lets it serve both
        // the filled and the empty list.
        exit->setFocus();
        const QImage unfocused = list->grab().toImage();
        QTest::keyClick(exit, Qt::Key_Tab);
        EXPECT_TRUE(list->hasFocus());
        return std::pair(unfocused, list->grab().toImage());
    };
    // A line that draws no text of its own shows the focus mark alone.
    list->addItem(QStringLiteral(" "));
    const auto [lineUnfocused, lineFocused] = looks();
    // The line's focus mark is the reference for the empty list below, so the test stops if there
    // is no visible mark to compare with.
    ASSERT_TRUE(lineFocused != lineUnfocused) << "a list with lines shows its focus";
    list->clear();
    const auto [emptyUnfocused, emptyFocused] = looks();
    EXPECT_TRUE(emptyFocused != emptyUnfocused) << "no focus mark on the empty list";
    EXPECT_TRUE(emptyFocused == lineFocused) << "the empty list's mark is the one a line shows";
}

TEST_F(MainWindowTest, TheMenuKeyAndShiftF10OpenTheCaptureListsMenu)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* list = Find<QListWidget>("ListBoxHistory");
    auto* menu = Find<QMenu>("PopupMenuHistory");
    list->addItem(QStringLiteral("#ffffff"));
    list->addItem(QStringLiteral("#000000"));
    // The second line is selected, not the first, so that a menu key which resets the selection to
    // the top would be noticed.
    list->item(1)->setSelected(true);
    list->setFocus();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{"Menu", Qt::Key_Menu, Qt::NoModifier},
                          Case{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}}) {
        if (c.key == Qt::Key_Menu) {
            // The platform turns the Menu key into a context-menu event from the keyboard.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0),
                                    list->viewport()->mapToGlobal(QPoint(0, 0)));
            QApplication::sendEvent(list->viewport(), &event);
        } else {
            QTest::keyClick(list, c.key, c.modifiers);
        }
        // The menu may appear after the event has been handled, so up to a second is allowed for
        // it. Closing it afterwards makes the second pass prove its own key, not a menu left open
        // by the first.
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 1000)) << c.name;
        menu->close();
        EXPECT_FALSE(list->item(0)->isSelected()) << c.name << ": the selection stays";
        EXPECT_TRUE(list->item(1)->isSelected()) << c.name << ": the selection stays";
    }
}

TEST_F(MainWindowTest, WindowIsFixedSizeWithCloseButtonOnly)
{
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST_F(MainWindowTest, WidthSwitchTogglesBetweenCompactAndFull)
{
    EXPECT_EQ(window->FullWidth, 484);
    EXPECT_EQ(window->size(), QSize(268, 322)) << "starts compact";
    window->show();
    // The helper panel begins on the compact window's last column: it shows at full width only.
    auto* helper = Find<QWidget>("HTMLabelFormatHelper");
    // Qt calls a clipped widget visible, so this demands that the panel is really hidden. At x 267
    // in a window 268 wide, one column of it would otherwise show.
    EXPECT_FALSE(helper->isVisible());
    // Taken after the window is shown, once it has its place on the screen. Both switches must
    // then grow and shrink it on the right only.
    const int left = window->geometry().left();
    auto* button = Find<QToolButton>("dxBarButton3");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(window->size(), QSize(484, 322));
    EXPECT_EQ(window->geometry().left(), left);
    EXPECT_TRUE(helper->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(window->size(), QSize(268, 322));
    EXPECT_EQ(window->geometry().left(), left);
    EXPECT_FALSE(helper->isVisible());
}

TEST_F(MainWindowTest, CopyStartsDisabledAndTheRestEnabled)
{
    EXPECT_FALSE(Find<QAction>("ActionCopyToClipboard")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("dxBarButton2")->isEnabled()) << "the copy button";
    EXPECT_TRUE(Find<QAction>("ActionListClear")->isEnabled());
    EXPECT_TRUE(Find<QAction>("ActionSwitchSize")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("Button1")->isEnabled());
}

TEST_F(MainWindowTest, EnterOrSpaceOnTheExitButtonClosesTheWindow)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // Each key closes its window, so each gets a new one. The button is looked up on that
        // window and not through the fixture, whose own window stays untouched.
        auto fresh = std::make_unique<TfrmSwatchhound>();
        fresh->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(fresh.get()));
        auto* exit = fresh->findChild<QPushButton*>(QStringLiteral("Button1"));
        exit->setFocus();
        QTest::keyClick(exit, key);
        // Once the close's saves, which run on another thread, have ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fresh->isVisible(); }, 20000)) << "key " << key;
    }
}

struct FullStopCase {
    const char* message;
    const char* shown;
};

// The last character is compared with the full stop, 0x2E, and one is added only above it. The
// slash, 0x2F, is just above and gets one; the comma, 0x2C, and the exclamation mark, 0x21, are
// below and do not. An empty message stays empty.
const FullStopCase FullStops[] = {
    {"Ends in a letter", "Ends in a letter."},
    {"Ends in a digit 7", "Ends in a digit 7."},
    {"日本語", "日本語."},
    {"Already stopped.", "Already stopped."},
    {"Exclaimed!", "Exclaimed!"},
    {"Comma,", "Comma,"},
    {"Slash/", "Slash/."},
    {"", ""},
};

TEST(ErrorReportTest, AppendsAFullStopAfterCharactersAboveIt)
{
    for (const FullStopCase& c : FullStops) {
        EXPECT_EQ(Application::WithFullStop(QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.shown))
            << c.message;
    }
}

TEST(ErrorReportTest, AnExceptionEndsTheHandlerAndTheLoopGoesOn)
{
    // Must exist before the handler throws, so that the report is recorded and no modal box blocks
    // the test.
    const ReportRecorder reports;
    // Both timers belong to this object. If the test leaves early, its destruction cancels a
    // pending timer, whose lambda would otherwise write to locals that are gone.
    QObject context;
    bool after = false;
    bool later = false;
    QTimer::singleShot(0, &context, [&] {
        throw Exception(QStringLiteral("C:\\x\\Swatchhound.ini に書き込めません"));
        after = true; // never reached: the handler ends at the error
    });
    // Due after the throwing timer, so its flag being set shows that the event loop survived the
    // exception.
    QTimer::singleShot(5, &context, [&] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 2000));
    EXPECT_FALSE(after);
    ASSERT_EQ(reports.Reports().size(), 1u);
    EXPECT_EQ(reports.Reports()[0].caption, QStringLiteral("Swatchhound"));
    EXPECT_EQ(reports.Reports()[0].text,
              QStringLiteral("C:\\x\\Swatchhound.ini に書き込めません."));
}

} // namespace
