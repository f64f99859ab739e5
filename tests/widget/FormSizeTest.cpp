/*
 * Checks how FormSize works out a window's place, puts a window back there and keeps its corner in
 * an INI file. The first half calls FormSize::Place with plain numbers from a table, so it needs
 * no window. The second half runs Restore and Save on real widgets, then compares the widget's
 * position or the exact bytes of the file. The file name is relative, so the fixture has to switch
 * to its temporary directory before anything reads or writes the file.
 */
#include "platform/widgets/FormSize.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>

using namespace platform;

namespace {

// ---- Where a restored window goes ------------------------------------------------------------

struct PlaceCase {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    QPoint saved;
    // The size that has to fit on the screen; its right and bottom edges limit the corner.
    QSize outer;
    bool maximised;
    QRect expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// PlaceCase.
void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr QSize Screen{1280, 1024};
// With this size on that screen the furthest corner is 1280 - 490 = 790 across and 1024 - 351 =
// 673 down, the two limits the table uses.
constexpr QSize Full{490, 351};

// The corner has an upper limit but no lower one: 1000 becomes 790, while -50 stays. A window of
// width 1500 gets 1280 - 1500 = -220, so its right edge meets the screen's and its left edge goes
// outside. The INT_MAX row needs a comparison with screen minus size, because adding the size to
// the saved corner would overflow an int. When maximised, both the saved corner and the size give
// way to the whole screen.
const PlaceCase PlaceCases[] = {
    {"Inside", {400, 473}, Full, false, {{400, 473}, Full}},
    {"AtTheEdges", {790, 673}, Full, false, {{790, 673}, Full}},
    {"BeyondRight", {1000, 100}, Full, false, {{790, 100}, Full}},
    {"BeyondBottom", {100, 900}, Full, false, {{100, 673}, Full}},
    {"BeyondBoth", {1279, 1023}, Full, false, {{790, 673}, Full}},
    {"NegativeUnchanged", {-50, -20}, Full, false, {{-50, -20}, Full}},
    {"LargestNumbers", {INT_MAX, INT_MAX}, Full, false, {{790, 673}, Full}},
    {"SmallestNumbers", {INT_MIN, INT_MIN}, Full, false, {{INT_MIN, INT_MIN}, Full}},
    {"WiderThanScreen", {0, 0}, {1500, 351}, false, {{-220, 0}, QSize(1500, 351)}},
    {"MaximisedCoversScreen", {300, 200}, Full, true, {{0, 0}, Screen}},
};

class FormSizePlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(FormSizePlaceTest, KeepsRightAndBottomOnScreen)
{
    const PlaceCase& c = GetParam();
    EXPECT_EQ(FormSize::Place(c.saved, c.outer, Screen, c.maximised), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Desktop, FormSizePlaceTest, testing::ValuesIn(PlaceCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Restoring and saving a real window ------------------------------------------------------

const QString FileName = QStringLiteral("./Swatchhound.ini");
const QString Section = QStringLiteral("WindowState");
// Where a window stands before Restore. It differs from the saved corners used below, so a window
// that was not moved can be told from one that was.
constexpr QPoint Designed{40, 30};
constexpr QSize WindowSize{200, 100};

/// A window in a fresh current directory, so that "./Swatchhound.ini" is the test's own file.
class FormSizeTest : public testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body, so no test writes its file into
    // the directory the run was started from.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        // A fixed size also decides the maximised case below: such a window is moved to the corner
        // but does not become maximised.
        m_window.setFixedSize(WindowSize);
        m_window.move(Designed);
    }
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time m_dir removes it, and the next fixture reads a directory that still exists.
    void TearDown() override { QDir::setCurrent(m_oldDir); }

    // Replaces the whole file. The QFile closes on return, so the bytes are on disk before the
    // caller goes on. A failed assertion leaves this function but not the calling test.
    static void Put(const QByteArray& bytes)
    {
        QFile file(FileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Gives an empty array for a missing file as well as for an empty one; a test that must tell
    // them apart asks QFile::exists.
    static QByteArray Get()
    {
        QFile file(FileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The area of the whole virtual desktop, which is larger than the primary screen when several
    // screens are joined.
    static QSize ScreenSize() { return QGuiApplication::primaryScreen()->virtualSize(); }

    // Read while the fixture is constructed, before SetUp changes the directory.
    QString m_oldDir = QDir::currentPath();
    QTemporaryDir m_dir;
    QWidget m_window;
    // Declared after m_window because it is given a pointer to it: members are destroyed in
    // reverse order, so the window outlives it.
    FormSize m_formSize{&m_window, FileName, Section};
};

TEST_F(FormSizeTest, RestoresSavedCornerOrKeepsCurrentOne)
{
    struct Case {
        const char* name;
        QByteArray file;
        QPoint expected;
        bool maximized = false;
    };
    // Each key stands on its own: "12px" is refused as a whole, so Left falls back to the current
    // 40 while Top=70 is still used. Hexadecimal works with either prefix case, 0x20 giving 32 and
    // 0X10 giving 16. Of the values tried for Maximized, 0 and "yes" leave the saved corner in
    // force.
    const Case cases[] = {
        {"no file", {}, Designed},
        {"saved", "[WindowState]\nLeft=120\nTop=90\n", {120, 90}},
        {"other letter case", "[windowstate]\nleft=120\nTOP=90\n", {120, 90}},
        {"negative", "[WindowState]\nLeft=-50\nTop=-20\n", {-50, -20}},
        {"hexadecimal", "[WindowState]\nLeft=0x20\nTop=0X10\n", {32, 16}},
        {"not a number counts as missing",
         "[WindowState]\nLeft=12px\nTop=70\n",
         {Designed.x(), 70}},
        {"other section", "[FormatHistory]\nLeft=120\nTop=90\n", Designed},
        {"beyond the edges",
         "[WindowState]\nLeft=100000\nTop=100000\n",
         {ScreenSize().width() - WindowSize.width(), ScreenSize().height() - WindowSize.height()}},
        {"maximized zero", "[WindowState]\nLeft=120\nTop=90\nMaximized=0\n", {120, 90}},
        {"maximized as a word", "[WindowState]\nLeft=120\nTop=90\nMaximized=yes\n", {120, 90}},
        {"maximized: a window of fixed size goes whole to the top-left corner",
         "[WindowState]\nLeft=120\nTop=90\nMaximized=1\n",
         {0, 0},
         false},
    };
    for (const Case& c : cases) {
        // Without this the file of the previous case would remain, and "no file" would not be
        // tested.
        QFile::remove(FileName);
        if (!c.file.isEmpty()) {
            Put(c.file);
        }
        // The same window serves all the cases, so state and corner are put back before each
        // Restore. The FormSize is shared too and was built before any file existed, so Restore
        // has to read the file when it is called.
        m_window.setWindowState(Qt::WindowNoState);
        m_window.move(Designed);
        m_formSize.Restore();
        EXPECT_EQ(m_window.pos(), c.expected) << c.name;
        EXPECT_EQ(m_window.isMaximized(), c.maximized) << c.name;
    }
}

TEST_F(FormSizeTest, MaximizedMaximisesAWindowThatCanChangeItsSize)
{
    Put("[WindowState]\nLeft=120\nTop=90\nMaximized=1\n");
    // A second window, since the fixture's own has a fixed size. With the same file contents this
    // one really becomes maximised.
    QWidget resizable;
    resizable.resize(WindowSize);
    resizable.move(Designed);
    FormSize formSize(&resizable, FileName, Section);
    formSize.Restore();
    EXPECT_TRUE(resizable.isMaximized());
    EXPECT_EQ(resizable.pos(), QPoint(0, 0));
}

TEST_F(FormSizeTest, SaveWritesCornerAndLeavesOtherLinesAlone)
{
    // The comment line, the foreign section with its percent signs and the Maximized line must
    // come back byte for byte; just the numbers after Left and Top may change.
    Put("; kept\n[FormatHistory]\nitem0=#%R%G%B\n[WindowState]\nLeft=1\nTop=2\nMaximized=0\n");
    m_window.move(150, 160);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    EXPECT_TRUE(m_formSize.Save());
    EXPECT_EQ(Get(), "; kept\n[FormatHistory]\nitem0=#%R%G%B\n[WindowState]\nLeft=150\nTop=160\n"
                     "Maximized=0\n");
}

// A Wayland client is not told where its window is: whatever Qt reports is not stored, and the
// place saved by an earlier run (on X11, or through XWayland) stays for the next one.
TEST_F(FormSizeTest, AnUnknownPositionLeavesTheSavedOneAsItWas)
{
    const QByteArray saved = "[FormatHistory]\nitem0=#%R%G%B\n[WindowState]\nLeft=120\nTop=90\n";
    struct Case {
        const char* name;
        QByteArray file;
    };
    const Case cases[] = {{"a position saved earlier", saved}, {"no file yet", {}}};
    // From here on FormSize must not trust the window's position. Otherwise the move to (-3, -30)
    // below would replace the saved 120 and 90.
    m_formSize.SetPositionKnown(false);
    for (const Case& c : cases) {
        QFile::remove(FileName);
        if (!c.file.isEmpty()) {
            Put(c.file);
        }
        m_window.move(-3, -30);
        // Having nothing to store counts as success, so both calls return true although the file
        // is not touched.
        EXPECT_TRUE(m_formSize.Save()) << c.name;
        EXPECT_TRUE(m_formSize.SaveLastKnown()) << c.name;
        EXPECT_EQ(Get(), c.file) << c.name;
        // Get alone cannot show this, as it returns the same empty array for no file and for an
        // empty file.
        EXPECT_EQ(QFile::exists(FileName), !c.file.isEmpty()) << c.name << ": no file is made";
    }
}

TEST_F(FormSizeTest, SaveCreatesFileWithSectionAlone)
{
    // Negative corners are stored with their sign. The new file gets Left and Top but no Maximized
    // line.
    m_window.move(-30, 45);
    EXPECT_TRUE(m_formSize.Save());
    EXPECT_EQ(Get(), "[WindowState]\nLeft=-30\nTop=45\n");
}

TEST_F(FormSizeTest, ReopensWhereItWasClosed)
{
    m_window.move(210, 220);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    ASSERT_TRUE(m_formSize.Save());
    m_window.close();

    QWidget next;
    next.setFixedSize(WindowSize);
    // The new window starts away from the saved corner, so it can reach (210, 220) only through
    // Restore.
    next.move(Designed);
    FormSize nextSize(&next, FileName, Section);
    nextSize.Restore();
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    EXPECT_EQ(next.pos(), QPoint(210, 220));
}

TEST_F(FormSizeTest, MaximisedOrMinimisedWindowSavesNormalCorner)
{
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
        QWidget window; // resizable, so that maximising changes its geometry
        window.resize(WindowSize);
        window.move(60, 70);
        FormSize formSize(&window, FileName, Section);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setWindowState(state);
        // Maximising is done once the platform has resized the window; the events that brings
        // must not move the saved corner.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // Minimising need not change the size, so the size is compared for the maximised state
            // alone.
            return (window.windowState() & state) &&
                   (state != Qt::WindowMaximized || window.size() != WindowSize);
        }));
        ASSERT_TRUE(formSize.Save());
        const QByteArray saved = Get();
        // The line ends are part of the search, so that Left=600 would not pass for Left=60.
        EXPECT_TRUE(saved.contains("Left=60\n") && saved.contains("Top=70\n"))
            << int(state) << ": " << saved.constData();
        // The second state must produce its own file and not pass on what the first one left.
        QFile::remove(FileName);
    }
}

TEST_F(FormSizeTest, SaveFailureGoesToStandardErrorWithoutThrowing)
{
    const QByteArray before = "[WindowState]\nLeft=1\nTop=2\n";
    Put(before);
    ASSERT_EQ(::chmod("Swatchhound.ini", 0444), 0);
    m_window.move(150, 160);
    testing::internal::CaptureStderr();
    // Checked at compile time; the operand of noexcept is not evaluated, so nothing is saved here.
    static_assert(noexcept(m_formSize.Save()), "a failed save must not throw");
    // Kept in a variable so that the capture of standard error can end right after the call,
    // before any result is compared.
    const bool saved = m_formSize.Save();
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("./Swatchhound.ini に書き込めません"), std::string::npos) << error;
    EXPECT_EQ(Get(), before);
}

} // namespace
