// The window's own helper panel: a press on any of its links appends the link's target to the
// format field's committed text, and the template in use follows at once.
#include "app/main.h"
#include "platform/session/Timer.h"
#include "platform/widgets/BarCombo.h"
#include "platform/widgets/HtmlLabel.h"
#include "tests/QtPrinters.h"
#include "tests/widget/PatternScreen.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace platform;

namespace {

// These are compared whole with the panel's link targets, so spaces, commas and the leading # have
// to match exactly.
const char* const Links[] = {"%rd",     "%gd",    "%bd", "%r", "%g",
                             "%b",      "%R",     "%G",  "%B", "(%rd, %gd, %bd)",
                             "#%r%g%b", "#%R%G%B"};

// Builds the application's main window on a PatternScreen and finds the panel and the field by
// object name. Both belong to the window, so the raw pointers are good for as long as the window
// is.
class HelperLinksTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TfrmSwatchhound>(
            std::make_unique<PatternScreen>(std::make_shared<PatternScreenState>()));
        // Stopped so that no tick can act on the window between a press and the comparisons that
        // follow.
        window->findChild<Timer*>(QStringLiteral("TimerPicker"))->SetEnabled(false);
        panel = window->findChild<HtmlLabel*>(QStringLiteral("HTMLabelFormatHelper"));
        field = window->findChild<BarCombo*>(QStringLiteral("dxBarComboFormatHistory"));
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(field, nullptr);
        if (window->width() != window->FullWidth) {
            window->ActionSwitchSizeExecute(); // the panel shows at the full width only
        }
        window->show();
        window->activateWindow();
        // The presses are sent to the native window handle, which exists only once the window has
        // been shown.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A point on the link with the given target, found by looking, as a user finds it.
    std::optional<QPoint> PointOn(const QString& target) const
    {
        // Goes row by row, so the first hit is at the link's top left. Moving 2 pixels right and
        // half a line down puts the point well inside the text instead of on its border.
        for (int y = 0; y < panel->height(); ++y) {
            for (int x = 0; x < panel->width(); ++x) {
                if (panel->AnchorAt({x, y}) == target) {
                    return QPoint(x + 2, y + panel->fontMetrics().height() / 2);
                }
            }
        }
        return std::nullopt;
    }

    // Pressed as the user presses it, through the window.
    void Press(const QString& target)
    {
        // A missing link ends this function, not the test that called it; the comparisons after it
        // then fail as well.
        const std::optional<QPoint> point = PointOn(target);
        ASSERT_TRUE(point.has_value()) << "no link " << target.toStdString() << " on the panel";
        // The event goes to the window, and Qt chooses the widget under the point, so the position
        // must be in window coordinates.
        const QPoint inWindow = panel->mapTo(window.get(), *point);
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, inWindow);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, inWindow);
    }

    std::unique_ptr<TfrmSwatchhound> window;
    HtmlLabel* panel = nullptr;
    BarCombo* field = nullptr;
};

TEST_F(HelperLinksTest, EveryLinkAppendsItsTargetToTheCommittedText)
{
    const QString before = QStringLiteral("x=");
    for (const char* link : Links) {
        const QString target = QString::fromUtf8(link);
        // Starts each turn from "x=" again; otherwise the targets would pile up. After the link
        // %rd the committed text, the template in use and the text on show must all be "x=%rd".
        field->SetText(before);
        Press(target);
        EXPECT_EQ(field->Text(), before + target) << "after the link " << link;
        EXPECT_EQ(window->ColorFormat, before + target) << "the template in use, after " << link;
        EXPECT_EQ(field->EditText(), before + target) << "what the field shows, after " << link;
    }
}

struct SequenceCase {
    const char* name;
    const char* start;
    // Has to be as long as the list after it, because the loop uses one index for both.
    std::vector<const char*> presses;
    std::vector<const char*> after; // the committed text after each press
};

TEST_F(HelperLinksTest, PressesInTurnBuildTheTemplateAndTheTemplateInUseFollowsEach)
{
    // A press adds to what the previous one left: "#" grows to "#%R", "#%R%G" and "#%R%G%B". A
    // repeated link is added again, not ignored.
    const SequenceCase cases[] = {
        {"# then %R %G %B", "#", {"%R", "%G", "%B"}, {"#%R", "#%R%G", "#%R%G%B"}},
        {"an example into an empty field", "", {"#%r%g%b"}, {"#%r%g%b"}},
        {"the same link twice", "", {"%rd", "%rd"}, {"%rd", "%rd%rd"}},
    };
    for (const SequenceCase& c : cases) {
        field->SetText(QString::fromUtf8(c.start));
        for (size_t i = 0; i < c.presses.size(); ++i) {
            Press(QString::fromUtf8(c.presses[i]));
            EXPECT_EQ(field->Text(), QString::fromUtf8(c.after[i])) << c.name << ", press " << i;
            EXPECT_EQ(window->ColorFormat, QString::fromUtf8(c.after[i]))
                << c.name << ", press " << i;
        }
    }
}

TEST_F(HelperLinksTest, APressDuringAnEditAppendsToTheCommittedTextAndShowsIt)
{
    field->SetText(QStringLiteral("#"));
    auto* edit = field->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // The click opens the edit, and the typed text then lives in the line edit while the committed
    // text stays "#".
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(field->Editing());
    QTest::keyClicks(edit, QStringLiteral("typed"));
    ASSERT_EQ(field->Text(), QStringLiteral("#")) << "typing commits nothing";
    Press(QStringLiteral("%R"));
    // The typed letters are dropped: the result is "#%R", not "#typed%R".
    EXPECT_EQ(field->Text(), QStringLiteral("#%R")) << "appended to the committed text";
    EXPECT_EQ(window->ColorFormat, QStringLiteral("#%R"));
    EXPECT_EQ(field->EditText(), QStringLiteral("#%R")) << "the field shows the new text";
}

} // namespace
