#include "app/main.h"
#include "platform/session/Timer.h"
#include "platform/widgets/BarCombo.h"
#include "platform/widgets/ImageBox.h"
#include "platform/widgets/ListBox.h"
#include "tests/QtPrinters.h"
#include "tests/widget/PatternScreen.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace platform;

namespace {

constexpr QRgb Shown = qRgb(0x12, 0xAB, 0xEF);

class UnreadableScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_shared<PatternScreenState>();
        // The colour under the pointer, which a live tick and a capture show.
        state->screen.setPixel(state->pointer, Shown);
        window = std::make_unique<TfrmSwatchhound>(std::make_unique<PatternScreen>(state));
        window->findChild<Timer*>(QStringLiteral("TimerPicker"))->SetEnabled(false);
        swatch = window->findChild<ImageBox*>(QStringLiteral("ImageCaptureColor"));
        magnifier = window->findChild<ImageBox*>(QStringLiteral("ImageMagnify"));
        label = window->findChild<QLabel*>(QStringLiteral("LabelColorFormat"));
        group = window->findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
        list = window->findChild<ListBox*>(QStringLiteral("ListBoxHistory"));
        field = window->findChild<BarCombo*>(QStringLiteral("dxBarComboFormatHistory"));
        window->ColorFormat = QStringLiteral("#%R%G%B");
        field->SetText(window->ColorFormat);
    }

    std::shared_ptr<PatternScreenState> state;
    std::unique_ptr<TfrmSwatchhound> window;
    ImageBox* swatch = nullptr;
    ImageBox* magnifier = nullptr;
    QLabel* label = nullptr;
    QGroupBox* group = nullptr;
    ListBox* list = nullptr;
    BarCombo* field = nullptr;
};

struct UnreadableCase {
    ScreenUnreadable why;
    const char* reason; // the words that say why
};

const UnreadableCase Sessions[] = {
    {ScreenUnreadable::XWayland, "XWayland"},
    {ScreenUnreadable::Wayland, "Wayland"},
};

TEST_F(UnreadableScreenTest, AnUnreadableScreenShowsNothingCapturesNothingAndSaysWhy)
{
    for (const UnreadableCase& c : Sessions) {
        state->why = c.why;
        state->reads = 0;
        const int formats = field->Count();
        window->TimerPickerTimer();
        EXPECT_EQ(state->reads, 0) << c.reason << ": nothing read from an untrusted source";
        EXPECT_FALSE(swatch->HasPicture()) << c.reason;
        EXPECT_FALSE(magnifier->HasPicture()) << c.reason;
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("画面を読めません")))
            << label->text().toStdString();
        EXPECT_TRUE(label->text().contains(QLatin1String(c.reason))) << label->text().toStdString();
        // Whole inside the group box, short of its frame line.
        EXPECT_LE(label->geometry().right(), group->width() - 3)
            << label->width() << label->text().toStdString() << " is cut at the group's edge";

        window->ActionCaptureExecute();
        EXPECT_EQ(list->count(), 0) << c.reason << ": F2 adds no line";
        EXPECT_EQ(field->Count(), formats) << c.reason << ": nor promotes the template";
        EXPECT_FALSE(swatch->HasPicture()) << c.reason << ": nor paints a white swatch";
    }
}

TEST_F(UnreadableScreenTest, LosingTheScreenDropsTheLastColourAndRegainingItShowsTheScreen)
{
    window->TimerPickerTimer();
    ASSERT_EQ(swatch->Picture().pixel(0, 0), Shown);
    ASSERT_EQ(label->text(), QStringLiteral("#12ABEF"));

    state->why = ScreenUnreadable::Wayland;
    window->ActionCaptureExecute(); // before the next tick: the colour shown is no longer live
    EXPECT_EQ(list->count(), 0);
    window->TimerPickerTimer();
    EXPECT_FALSE(swatch->HasPicture()) << "no stale colour stays on show";
    EXPECT_FALSE(magnifier->HasPicture());
    EXPECT_NE(label->text(), QStringLiteral("#12ABEF"));

    state->why = ScreenUnreadable::None;
    window->TimerPickerTimer();
    EXPECT_EQ(swatch->Picture().pixel(0, 0), Shown);
    EXPECT_EQ(label->text(), QStringLiteral("#12ABEF"));
    window->ActionCaptureExecute();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("#12ABEF"));
}

TEST_F(UnreadableScreenTest, WhereTheDesktopPicksF2CapturesItsColourThroughTheTemplate)
{
    state->why = ScreenUnreadable::Wayland;
    state->picker = true;
    window->TimerPickerTimer();
    EXPECT_TRUE(label->text().contains(QStringLiteral("F2"))) << label->text().toStdString();
    EXPECT_LE(label->geometry().right(), group->width() - 3) << label->text().toStdString();
    EXPECT_FALSE(swatch->HasPicture()) << "a pick is no live colour";

    field->SetText(QStringLiteral("%rd-%gd-%bd"));
    window->ActionCaptureExecute();
    EXPECT_EQ(state->pickRequests, 1);
    EXPECT_EQ(list->count(), 0) << "nothing until the user has picked";
    ASSERT_TRUE(state->pending);
    state->pending(qRgb(0x12, 0xAB, 0xEF));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("18-171-239"));
    ASSERT_GE(field->Count(), 1);
    EXPECT_EQ(field->Item(0), QStringLiteral("%rd-%gd-%bd")) << "the template is promoted";

    // A pick the user cancels never answers: nothing is added.
    state->pending = nullptr;
    window->ActionCaptureExecute();
    EXPECT_EQ(state->pickRequests, 2);
    EXPECT_EQ(list->count(), 1);

    // A screen cast that never said where the pointer is falls back to the same picker, and
    // the label says why there is no live colour.
    state->why = ScreenUnreadable::CastWithoutPointer;
    window->TimerPickerTimer();
    EXPECT_EQ(label->text(), QStringLiteral("ポインタ位置不明：F2で色を選択できます"));
    EXPECT_LE(label->geometry().right(), group->width() - 3) << label->text().toStdString();
    window->ActionCaptureExecute();
    EXPECT_EQ(state->pickRequests, 3);
    ASSERT_TRUE(state->pending);
    state->pending(qRgb(1, 2, 3));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("1-2-3"));
}

struct CastCase {
    ScreenUnreadable why;
    const char* text;
};

// While the desktop's screen cast starts, after it has ended, when the user declined it and when
// it never says where the pointer is, the label says which; nothing is read and F2 captures
// nothing.
TEST_F(UnreadableScreenTest, TheScreenCastsWaitAndEndAreSaidAndShowNothing)
{
    const CastCase cases[] = {
        {ScreenUnreadable::CastStarting, "画面共有の開始を待っています"},
        {ScreenUnreadable::CastEnded, "画面を読めません：画面共有が終了しました"},
        {ScreenUnreadable::CastDeclined, "画面を読めません：画面共有が拒否されました"},
        {ScreenUnreadable::CastWithoutPointer, "画面を読めません：ポインタ位置が届きません"},
        // Not a cast, but said and shown the same way: an X screen of palette pixels.
        {ScreenUnreadable::ScreenDepth, "画面を読めません：この画面の色数のため"},
    };
    for (const CastCase& c : cases) {
        window->TimerPickerTimer(); // live first: the cast's state must empty what was shown
        ASSERT_TRUE(swatch->HasPicture());
        state->why = c.why;
        state->reads = 0;
        window->TimerPickerTimer();
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        EXPECT_LE(label->geometry().right(), group->width() - 3) << c.text << " is cut";
        EXPECT_EQ(state->reads, 0) << c.text;
        EXPECT_FALSE(swatch->HasPicture()) << c.text << ": no stale colour stays on show";
        EXPECT_FALSE(magnifier->HasPicture()) << c.text;
        window->ActionCaptureExecute();
        EXPECT_EQ(list->count(), 0) << c.text << ": F2 adds no line";
        state->why = ScreenUnreadable::None;
    }
}

} // namespace
