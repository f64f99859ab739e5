// A tick whose block holds the same pixels as the last one redoes nothing, yet every change
// still shows on the next tick, also after a failing tick or a capture emptied or whitened the
// swatch in between.
#include "app/main.h"
#include "platform/Exception.h"
#include "platform/session/Application.h"
#include "platform/session/Timer.h"
#include "platform/widgets/ImageBox.h"
#include "tests/widget/PatternScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace platform;

namespace {

constexpr QRgb Changed = qRgb(11, 20, 30);

class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// The regions a widget was asked to paint.
class PaintRecorder final : public QObject {
public:
    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        return QObject::eventFilter(watched, event);
    }
};

void IgnoreReport(const QString& /*caption*/, const QString& /*text*/) {}

class UnchangedTickTest : public testing::Test {
protected:
    void SetUp() override
    {
        screen = std::make_shared<PatternScreenState>();
        window = std::make_unique<TfrmSwatchhound>(std::make_unique<PatternScreen>(screen));
        swatch = window->findChild<ImageBox*>(QStringLiteral("ImageCaptureColor"));
        magnifier = window->findChild<ImageBox*>(QStringLiteral("ImageMagnify"));
        label = window->findChild<QLabel*>(QStringLiteral("LabelColorFormat"));
        window->findChild<Timer*>(QStringLiteral("TimerPicker"))->SetEnabled(false);
        ASSERT_NE(swatch, nullptr);
        ASSERT_NE(magnifier, nullptr);
        Application::SetReportSink(IgnoreReport);
    }
    void TearDown() override { Application::SetReportSink(nullptr); }

    // Runs a tick as the timer would, its failure going to the (silent) report.
    void Tick()
    {
        Application::Dispatch([this] { window->TimerPickerTimer(); });
        QCoreApplication::processEvents();
    }

    std::shared_ptr<PatternScreenState> screen;
    std::unique_ptr<TfrmSwatchhound> window;
    ImageBox* swatch = nullptr;
    ImageBox* magnifier = nullptr;
    QLabel* label = nullptr;
};

TEST_F(UnchangedTickTest, SamePixelsRepaintNothingAndAChangeShowsAtTheNextTick)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Tick();
    PaintCounter paints;
    magnifier->installEventFilter(&paints);
    swatch->installEventFilter(&paints);
    Tick();
    Tick();
    QTest::qWait(50); // no repaint is due; a wrong one would come at once
    EXPECT_EQ(paints.paints, 0) << "unchanged pixels";
    // One pixel of the block changes: the one under the pointer.
    screen->screen.setPixel(screen->pointer, Changed);
    Tick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.paints >= 2; }, 2000));
    EXPECT_EQ(swatch->Picture().pixel(5, 5), Changed);
    EXPECT_EQ(magnifier->Picture().pixel(40, 40), Changed) << "the magnifier's middle";
    EXPECT_EQ(label->text(), QStringLiteral("RGB = 0b141e / 0B141E / 11,20,30"));
    swatch->removeEventFilter(&paints);
    magnifier->removeEventFilter(&paints);
}

struct LabelCase {
    const char* what;
    QRgb colour;
};

TEST_F(UnchangedTickTest, ANewTextRepaintsTheLiveLabelOnceAndNeverTheGroupBoxBehindIt)
{
    auto* group = window->findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
    ASSERT_NE(group, nullptr);
    screen->screen.fill(qRgb(1, 2, 3));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Tick();
    QTest::qWait(50);
    PaintRecorder labelPaints;
    PaintRecorder groupPaints;
    PaintRecorder windowPaints;
    label->installEventFilter(&labelPaints);
    group->installEventFilter(&groupPaints);
    window->installEventFilter(&windowPaints);
    // The default template's decimals make the text wider, as wide and narrower in turn.
    const LabelCase cases[] = {
        {"wider", qRgb(201, 202, 203)},
        {"as wide", qRgb(204, 205, 206)},
        {"narrower", qRgb(4, 5, 6)},
    };
    for (const LabelCase& c : cases) {
        labelPaints.regions.clear();
        groupPaints.regions.clear();
        windowPaints.regions.clear();
        screen->screen.fill(c.colour);
        Tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !labelPaints.regions.empty(); }, 2000)) << c.what;
        QTest::qWait(50); // a second repaint would come at once
        EXPECT_EQ(labelPaints.regions.size(), 1U) << c.what << ": the label is painted once";
        EXPECT_EQ(labelPaints.regions.front(), QRegion(label->rect())) << c.what;
        // Behind the label nothing is painted; a narrower text uncovers a strip that is.
        const QRect covered = label->geometry();
        for (const QRegion& region : groupPaints.regions) {
            EXPECT_FALSE(region.intersects(covered)) << c.what << ": the group box behind it";
        }
        for (const QRegion& region : windowPaints.regions) {
            EXPECT_FALSE(region.intersects(covered.translated(group->pos())))
                << c.what << ": the window behind it";
        }
    }
    EXPECT_EQ(label->text(), QStringLiteral("RGB = 040506 / 040506 / 4,5,6"));
    label->removeEventFilter(&labelPaints);
    group->removeEventFilter(&groupPaints);
    window->removeEventFilter(&windowPaints);
}

TEST_F(UnchangedTickTest, TheSameBlockAfterAFailingTickOrACaptureFillsTheSwatchAgain)
{
    Tick();
    ASSERT_EQ(swatch->Picture().pixel(0, 0), screen->AtPointer());
    screen->pointerFails = true;
    Tick();
    EXPECT_FALSE(swatch->HasPicture()) << "a failing tick empties the swatch";
    EXPECT_FALSE(magnifier->HasPicture());
    // A capture meanwhile samples first, and fails as the tick did: the swatch stays empty.
    EXPECT_ANY_THROW(window->ActionCaptureExecute());
    EXPECT_FALSE(swatch->HasPicture());
    screen->pointerFails = false;
    Tick();
    EXPECT_EQ(swatch->Picture().pixel(0, 0), screen->AtPointer()) << "the same block as before";
    ASSERT_TRUE(magnifier->HasPicture());
    EXPECT_EQ(magnifier->Picture().pixel(40, 40), screen->AtPointer());
}

} // namespace
