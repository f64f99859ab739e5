/*
 * Drives the colour sampler with a synthetic screen and checks what one tick leaves in the swatch,
 * the magnifier and the label. A tick reads the pointer, copies the block around it and formats
 * the pointer's colour; the tests either call the tick handler directly or let the real timer
 * deliver it. The screen's state is shared between the test and the source owned by the window, so
 * a test can move the pointer, recolour pixels, inject failures and count reads while the window
 * runs. Later tests cover the timer's activation rules, error reports that must not nest, and the
 * cross-hair drawn over the magnifier.
 */
#include "app/main.h"
#include "platform/Exception.h"
#include "platform/session/Timer.h"
#include "platform/widgets/ImageBox.h"
#include "tests/QtPrinters.h"
#include "tests/widget/PatternScreen.h"
#include "tests/widget/ReportRecorder.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace platform;

namespace {

constexpr int MagnifierSize = 80;
constexpr int SwatchSize = 27;
// The alpha byte is set because QImage::pixel returns opaque colours for these images. Without it
// the comparisons would fail on alpha alone.
constexpr QRgb White = 0xffffffff;

// Gives the expected colour of a pixel by the same formula that filled the screen. For (13, 23) it
// is red 13, green 23 and blue 128 + 36 = 164.
QRgb ScreenColour(int x, int y)
{
    return PatternScreenState::PatternColour(x, y);
}

// A report held open stays open until this many ticks have come meanwhile, or gives up after a
// while.
constexpr int TicksWhileOpen = 3;
// Three ticks of 300 ms need about 900 ms, so this limit is reached only when ticks have really
// stopped.
constexpr int ReportGivesUpMs = 4000;

// Counts the paint events of a widget it is installed on as an event filter. It passes each event
// on, so the widget still paints as usual.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

class SamplerTest : public testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_shared<PatternScreenState>();
        // Far enough from the edges for the whole sampled block to lie on the screen. It is set
        // before the window exists, because the window's timer runs from creation.
        state->pointer = {20, 30};
        // The window takes the screen source, while the test keeps its own reference to the state
        // behind it.
        window = std::make_unique<TfrmSwatchhound>(std::make_unique<PatternScreen>(state));
        swatch = window->findChild<ImageBox*>(QStringLiteral("ImageCaptureColor"));
        magnifier = window->findChild<ImageBox*>(QStringLiteral("ImageMagnify"));
        scratch = window->findChild<ImageBox*>(QStringLiteral("ImageSource"));
        label = window->findChild<QLabel*>(QStringLiteral("LabelColorFormat"));
        timer = window->findChild<Timer*>(QStringLiteral("TimerPicker"));
        // A fatal failure during set-up makes the test body be skipped, so the tests can use these
        // pointers without checking them again.
        ASSERT_NE(swatch, nullptr);
        ASSERT_NE(magnifier, nullptr);
        ASSERT_NE(scratch, nullptr);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(timer, nullptr);
    }

    void FillScreen(QRgb colour) { state->screen.fill(colour); }

    // Records reports and holds the first open, as a modal box would, until ticks have gone on
    // meanwhile; giving up leaves fewer ticks counted, which the test reports.
    void RecordReportsHoldingTheFirstOpen()
    {
        // The open report is already in the list when this runs, so a size of one identifies the
        // first. Later reports return at once and do not wait.
        reports.emplace([this](const ReportRecorder& recorder) {
            if (recorder.Reports().size() != 1) {
                return;
            }
            const int before = state->pointerReads;
            // The wait runs a nested event loop, as a modal box would, and this lets the timer go
            // on. Its result is dropped because the count stored below tells the same.
            static_cast<void>(QTest::qWaitFor(
                [&] { return state->pointerReads >= before + TicksWhileOpen; }, ReportGivesUpMs));
            readsWhileOpen = state->pointerReads - before;
        });
    }

    // Ticks the real timer delivers, counted by the pointer reads they make.
    void WaitForTicks(int ticks, int timeoutMs = 3000)
    {
        // The target is relative to the reads made so far, so earlier ticks do not count. Failing
        // ticks do, since the screen counts a read before it throws.
        const int target = state->pointerReads + ticks;
        EXPECT_TRUE(QTest::qWaitFor([&] { return state->pointerReads >= target; }, timeoutMs))
            << "expected " << ticks << " more ticks";
    }

    std::shared_ptr<PatternScreenState> state;
    std::unique_ptr<TfrmSwatchhound> window;
    // These pointers refer to children of the window, which owns them; they are valid only as long
    // as it is.
    ImageBox* swatch = nullptr;
    ImageBox* magnifier = nullptr;
    ImageBox* scratch = nullptr;
    QLabel* label = nullptr;
    Timer* timer = nullptr;
    // Empty until a test asks for recording. Being declared after the window, it is destroyed
    // first, and its destructor delivers queued reports while the window still exists.
    std::optional<ReportRecorder> reports;
    // Ticks that came while the first report was held open; -1 until it closes.
    int readsWhileOpen = -1;
};

TEST_F(SamplerTest, BeforeTheFirstTickTheLabelShowsItsNameAndTheSwatchReadsWhite)
{
    EXPECT_EQ(label->text(), QStringLiteral("LabelColorFormat"));
    // Has to be checked before Canvas() is called below, because that call itself gives the swatch
    // a white picture. No event loop runs in this test, so the timer cannot fire in between.
    EXPECT_FALSE(swatch->HasPicture()) << "the panel's background shows through";
    EXPECT_FALSE(magnifier->HasPicture());
    // What a capture reads before any tick.
    EXPECT_EQ(swatch->Canvas().pixel(0, 0), White);
    EXPECT_TRUE(swatch->HasPicture()) << "reading leaves the swatch showing white";
    EXPECT_EQ(swatch->Canvas().size(), QSize(SwatchSize, SwatchSize));
}

TEST_F(SamplerTest, TickCopiesTheBlockAroundThePointerIntoSwatchMagnifierAndLabel)
{
    // Three different channel values, so that swapped channels would show in the swatch and in the
    // label.
    state->screen.setPixel(20, 30, qRgb(0xab, 0xcd, 0xef));
    window->TimerPickerTimer();

    ASSERT_EQ(state->requests.size(), 1u);
    // The block is 7 + 1 + 7 = 15 pixels a side. For the pointer at (20, 30) it covers columns 13
    // to 27 and rows 23 to 37.
    EXPECT_EQ(state->requests[0], QRect(13, 23, 15, 15)) << "block starts at pointer - 7";

    const QImage& colour = swatch->Picture();
    ASSERT_EQ(colour.size(), QSize(SwatchSize, SwatchSize));
    for (int y = 0; y < SwatchSize; ++y) {
        for (int x = 0; x < SwatchSize; ++x) {
            ASSERT_EQ(colour.pixel(x, y), qRgb(0xab, 0xcd, 0xef))
                << "swatch (" << x << ", " << y << ")";
        }
    }

    const QImage& magnified = magnifier->Picture();
    ASSERT_EQ(magnified.size(), QSize(MagnifierSize, MagnifierSize));
    // Fifteen pixels stretched over 80 take about 5.33 each. Column 40 falls in the block's pixel
    // 7, which is 13 + 7 = 20, the pointer's own column; column 79 falls in pixel 14, screen
    // column 27.
    EXPECT_EQ(magnified.pixel(40, 40), qRgb(0xab, 0xcd, 0xef))
        << "the pointer's pixel in the middle";
    EXPECT_EQ(magnified.pixel(0, 0), ScreenColour(13, 23));
    EXPECT_EQ(magnified.pixel(79, 79), ScreenColour(27, 37));
    // Exactly the block's pixels, each of them, and nothing blended.
    QSet<QRgb> block;
    for (int y = 23; y < 38; ++y) {
        for (int x = 13; x < 28; ++x) {
            block.insert(state->screen.pixel(x, y));
        }
    }
    QSet<QRgb> shown;
    for (int y = 0; y < MagnifierSize; ++y) {
        for (int x = 0; x < MagnifierSize; ++x) {
            shown.insert(magnified.pixel(x, y));
        }
    }
    // The block's pixels all differ in colour, so equal sets mean that none of the 225 was dropped
    // in scaling and no mixed colour was made.
    EXPECT_EQ(shown, block);

    EXPECT_EQ(label->text(), QStringLiteral("RGB = abcdef / ABCDEF / 171,205,239"));
    EXPECT_FALSE(scratch->HasPicture()) << "the scratch image never shows anything";
}

TEST_F(SamplerTest, PointerAtTheScreensCornerSamplesItsPixelInTheMagnifiersMiddle)
{
    state->pointer = {0, 0};
    window->TimerPickerTimer();
    ASSERT_EQ(state->requests.size(), 1u);
    // The block keeps its negative origin. Shifting it to (0, 0) would put screen pixel (7, 7) in
    // the magnifier's middle in place of the pointer's.
    EXPECT_EQ(state->requests[0], QRect(-7, -7, 15, 15))
        << "the block is not moved onto the screen";
    EXPECT_EQ(swatch->Picture().pixel(13, 13), ScreenColour(0, 0));
    EXPECT_EQ(magnifier->Picture().pixel(40, 40), ScreenColour(0, 0));
    // The source leaves target pixels alone where the screen has none, so this white is what the
    // image held before the copy.
    EXPECT_EQ(magnifier->Picture().pixel(0, 0), White) << "off the screen stays white";
    EXPECT_EQ(magnifier->Picture().pixel(79, 79), ScreenColour(7, 7));
}

TEST_F(SamplerTest, ACopyThatFailsLeavesEverythingWhite)
{
    // The copy returns without drawing and without an exception. The tick therefore completes
    // normally and formats the white it finds: 255 in each channel.
    state->copyFails = true;
    window->TimerPickerTimer();
    EXPECT_EQ(swatch->Picture().pixel(0, 0), White);
    EXPECT_EQ(magnifier->Picture().pixel(40, 40), White);
    EXPECT_EQ(label->text(), QStringLiteral("RGB = ffffff / FFFFFF / 255,255,255"));
}

TEST_F(SamplerTest, TheNextTickUsesANewTemplateForTheSameColour)
{
    FillScreen(qRgb(1, 2, 3));
    window->TimerPickerTimer();
    EXPECT_EQ(label->text(), QStringLiteral("RGB = 010203 / 010203 / 1,2,3"));
    window->ColorFormat = QStringLiteral("<b>%rd-%gd-%bd</b>");
    EXPECT_EQ(label->text(), QStringLiteral("RGB = 010203 / 010203 / 1,2,3"))
        << "nothing but a tick changes the label";
    // The colour is the same as in the first tick and only the template is new, so a tick that
    // skipped its work for an unchanged colour would fail here.
    window->TimerPickerTimer();
    EXPECT_EQ(label->text(), QStringLiteral("<b>1-2-3</b>"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "a template is never markup";
}

TEST_F(SamplerTest, TheLabelIsNotRedrawnWhileItsTextStaysTheSame)
{
    FillScreen(qRgb(9, 9, 9));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    timer->SetEnabled(false); // only the ticks of this test
    // A repaint asked for right after a tick comes in the same pass as those the tick asked
    // for: once the magnifier has been painted again, the label's turn has come and gone.
    PaintCounter magnifierPaints;
    magnifier->installEventFilter(&magnifierPaints);
    const auto tickAndPaint = [&] {
        window->TimerPickerTimer();
        // Reset after the tick and before the update is requested, so the wait ends only with a
        // paint delivered from then on.
        magnifierPaints.paints = 0;
        magnifier->update();
        return QTest::qWaitFor([&] { return magnifierPaints.paints > 0; }, 2000);
    };
    // This first tick brings in the new text and lets its repaint pass before the label's counter
    // is installed. Otherwise that rightful repaint would be counted.
    ASSERT_TRUE(tickAndPaint());
    PaintCounter labelPaints;
    label->installEventFilter(&labelPaints);
    ASSERT_TRUE(tickAndPaint());
    ASSERT_TRUE(tickAndPaint());
    EXPECT_EQ(labelPaints.paints, 0) << "same colour, same template";

    FillScreen(qRgb(10, 9, 9));
    ASSERT_TRUE(tickAndPaint());
    EXPECT_GT(labelPaints.paints, 0) << "a new text is drawn";
    label->removeEventFilter(&labelPaints);
    magnifier->removeEventFilter(&magnifierPaints);
}

struct MnemonicCase {
    const char* format;
    const char* shown;
};

const MnemonicCase Mnemonics[] = {
    {"a&b", "ab"},
    {"a&&b", "a&b"},
    {"&&", "&"},
};

TEST_F(SamplerTest, ALongTextIsCutWhereTheGroupBoxFrameBeginsAndTheFrameStaysWhole)
{
    auto* group = label->parentWidget();
    // Reference picture of the frame, taken while the label still holds its short initial text.
    const QImage before = group->grab().toImage();
    window->ColorFormat = QStringLiteral("%R%G%B ").repeated(12);
    window->TimerPickerTimer();
    // Guards the test itself: with a text that fits, nothing would be cut and the checks below
    // would prove nothing.
    EXPECT_GT(label->sizeHint().width(), group->width()) << "the text is longer than the box";
    // The group box is 253 wide, so the label's last column is 250 and columns 251 and 252 remain
    // for the frame. Those two are compared with the earlier picture below.
    EXPECT_EQ(label->geometry().right(), group->width() - 3)
        << "the label ends where the frame line begins";
    const QImage after = group->grab().toImage();
    for (int x = group->width() - 2; x < group->width(); ++x) {
        for (int y = label->y(); y <= label->geometry().bottom(); ++y) {
            EXPECT_EQ(after.pixel(x, y), before.pixel(x, y))
                << "the frame line at " << x << ", " << y;
        }
    }
}

TEST_F(SamplerTest, TheLiveLabelTreatsAmpersandAsAMnemonicMarker)
{
    for (const MnemonicCase& c : Mnemonics) {
        window->ColorFormat = QString::fromLatin1(c.format);
        window->TimerPickerTimer();
        // The label stores the text with its markers; only the drawing and the measured width
        // treat them specially.
        EXPECT_EQ(label->text(), QString::fromLatin1(c.format)) << c.format;
        // Sized to what it shows: a single "&" takes no room, "&&" the room of one "&".
        EXPECT_EQ(
            label->width(),
            label->fontMetrics().size(Qt::TextSingleLine, QString::fromLatin1(c.shown)).width())
            << c.format;
    }
    // The marked character is underlined: more ink than the plain text, in the same place.
    window->ColorFormat = QStringLiteral("ab");
    window->TimerPickerTimer();
    const QImage plain = label->grab().toImage();
    window->ColorFormat = QStringLiteral("a&b");
    window->TimerPickerTimer();
    const QImage marked = label->grab().toImage();
    // With equal sizes, a difference between the two pictures can come only from what is drawn.
    ASSERT_EQ(plain.size(), marked.size());
    EXPECT_NE(plain, marked) << "the underline is drawn";
}

TEST_F(SamplerTest, TimerTicksEvery300MsFromCreationWithoutActivation)
{
    EXPECT_EQ(timer->Interval(), 300);
    EXPECT_TRUE(timer->Enabled()) << "on from the window's creation";
    // The window is never shown or activated here, so this tick can come only from the timer
    // started at creation.
    WaitForTicks(1, 1000);
    EXPECT_NE(label->text(), QStringLiteral("LabelColorFormat"));
    EXPECT_TRUE(swatch->HasPicture());
}

TEST_F(SamplerTest, ActivatingARunningTimerDoesNotRestartItsPeriod)
{
    // Were each activation to restart the period, no tick would ever come.
    QTimer activations;
    // Shorter than the timer's 300 ms period, so an activation falls inside each period.
    activations.setInterval(100);
    QObject::connect(&activations, &QTimer::timeout, window.get(),
                     [this] { window->FormActivate(); });
    activations.start();
    WaitForTicks(2);
    activations.stop();
}

TEST_F(SamplerTest, DeactivationStopsTheTicksAndActivationStartsAFullPeriod)
{
    window->FormDeactivate();
    EXPECT_FALSE(timer->Enabled());
    const int before = state->pointerReads;
    // More than two periods in which a tick would have come.
    EXPECT_FALSE(QTest::qWaitFor([&] { return state->pointerReads != before; }, 700))
        << "no tick while deactivated";

    QElapsedTimer sinceActivation;
    // Started before the activation, so the measured time cannot come out shorter than the real
    // wait.
    sinceActivation.start();
    window->FormActivate();
    EXPECT_TRUE(timer->Enabled());
    WaitForTicks(1, 2000);
    // A coarse timer may fire up to 5 % of its period early.
    EXPECT_GE(sinceActivation.elapsed(), timer->Interval() * 95 / 100)
        << "the first tick comes a full period later";
}

TEST_F(SamplerTest, APointerThatCannotBeReadIsReportedOncePerTickAndTheTimerGoesOn)
{
    reports.emplace();
    FillScreen(qRgb(50, 60, 70));
    // One good tick first, so that there is a picture to be emptied and a text to be kept when the
    // failures begin.
    window->TimerPickerTimer();
    const QString lastText = label->text();
    ASSERT_TRUE(swatch->HasPicture());

    state->pointerFails = true;
    const int before = state->pointerReads;
    WaitForTicks(3);
    QCoreApplication::processEvents(); // the last failure's report opens once the loop runs
    // Uses the ticks that really came, not the three waited for, since processing events may
    // deliver another.
    const int failedTicks = state->pointerReads - before;
    EXPECT_EQ(static_cast<int>(reports->Reports().size()), failedTicks)
        << "one report per failing tick";
    for (const ReportRecorder::Report& report : reports->Reports()) {
        EXPECT_EQ(report.caption, QStringLiteral("Swatchhound"));
        EXPECT_EQ(report.text, QStringLiteral("A call to an OS function failed."));
    }
    EXPECT_TRUE(timer->Enabled());
    EXPECT_FALSE(swatch->HasPicture()) << "emptied before the failure, not refilled";
    EXPECT_FALSE(magnifier->HasPicture());
    EXPECT_EQ(label->text(), lastText) << "the label keeps its last text";
    // Comes after the HasPicture checks, because reading the canvas fills the swatch.
    EXPECT_EQ(swatch->Canvas().pixel(0, 0), White) << "an empty swatch reads white";

    state->pointerFails = false;
    WaitForTicks(1);
    EXPECT_EQ(label->text(), QStringLiteral("RGB = 323c46 / 323C46 / 50,60,70"))
        << "the next tick starts afresh";
}

TEST_F(SamplerTest, AFailureRepeatingWhileAReportIsOpenNeverStacksReports)
{
    RecordReportsHoldingTheFirstOpen();
    state->pointerFails = true;
    // Held off until the other handler is about to throw, so that its error, and not a failing
    // tick, opens the first report.
    timer->SetEnabled(false);
    QObject context;
    // Another handler's error opens the report; it stays open while failing ticks come.
    QTimer::singleShot(0, &context, [this] {
        timer->SetEnabled(true);
        throw Exception(QStringLiteral("Another handler failed"));
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return reports->Reports().size() >= 2; }, 2 * ReportGivesUpMs));
    EXPECT_GE(readsWhileOpen, TicksWhileOpen) << "ticks went on while the report was open";
    EXPECT_EQ(reports->DeepestNesting(), 1) << "no report opened inside another";
    EXPECT_EQ(reports->Reports()[0].text, QStringLiteral("Another handler failed."));
    EXPECT_EQ(reports->Reports()[1].text, QStringLiteral("A call to an OS function failed."))
        << "once the report is closed, the next failing tick is reported again";
}

TEST_F(SamplerTest, TicksGoOnWhileAFailingTicksOwnReportIsOpen)
{
    RecordReportsHoldingTheFirstOpen();
    state->pointerFails = true;
    // The count stays at -1 until the first report closes, so this waits for the closing whatever
    // number of ticks came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readsWhileOpen >= 0; }, 2 * ReportGivesUpMs));
    EXPECT_GE(readsWhileOpen, TicksWhileOpen)
        << "the failing tick's own report does not hold ticks back";
    EXPECT_EQ(reports->DeepestNesting(), 1) << "no report opened inside another";
}

// The cross-hair masks the magnifier: on its lines each channel loses its top bit.
bool OnCrossHair(int x, int y)
{
    // Each shape is a one-pixel outline. The first covers rows 37 to 42 over the full width: at y
    // 38 in the panel, less the magnifier's offset of 1. The second is the same turned upright.
    // Pixel (40, 40) is on neither outline and stays unmasked.
    const bool shape1 = ((y == 37 || y == 42)) || ((x == 0 || x == 79) && y >= 37 && y <= 42);
    const bool shape2 = ((x == 37 || x == 42)) || ((y == 0 || y == 79) && x >= 37 && x <= 42);
    return shape1 || shape2;
}

// Clears the top bit of each channel: 200 becomes 72, 128 becomes 0, and 100 is unchanged. Masking
// twice gives the same result, so crossings of the two shapes need no special case.
QRgb Masked(QRgb colour)
{
    return qRgb(qRed(colour) & 0x7f, qGreen(colour) & 0x7f, qBlue(colour) & 0x7f);
}

struct MaskCase {
    QRgb under;
    QRgb onLine;
};

const MaskCase Masks[] = {
    {qRgb(255, 255, 255), qRgb(127, 127, 127)},
    {qRgb(200, 100, 50), qRgb(72, 100, 50)},
    {qRgb(0, 0, 0), qRgb(0, 0, 0)},
    {qRgb(128, 127, 129), qRgb(0, 127, 1)},
};

TEST_F(SamplerTest, CrossHairMasksTheMagnifiersLinesAndNothingElse)
{
    auto* panel = window->findChild<QWidget*>(QStringLiteral("Panel2"));
    ASSERT_NE(panel, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Turned off so that just the tick called for each colour draws into the picture.
    timer->SetEnabled(false);
    const QPoint inside = magnifier->pos();
    for (const MaskCase& c : Masks) {
        FillScreen(c.under);
        window->TimerPickerTimer();
        // The whole panel is grabbed, so the picture holds the magnifier together with the shapes
        // over it. The conversion gives opaque pixels that compare directly with the expected
        // values.
        const QImage shown = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Stops after five wrong pixels per colour, so that a misplaced line does not flood the
        // output.
        int wrong = 0;
        for (int y = 0; y < MagnifierSize && wrong < 5; ++y) {
            for (int x = 0; x < MagnifierSize && wrong < 5; ++x) {
                const QRgb expected = OnCrossHair(x, y) ? c.onLine : c.under;
                const QRgb got = shown.pixel(inside + QPoint(x, y));
                if (got != expected) {
                    ++wrong;
                    ADD_FAILURE() << "magnifier (" << x << ", " << y << ") over " << std::hex
                                  << c.under << ": got " << got << ", expected " << expected;
                }
            }
        }
    }
}

TEST_F(SamplerTest, BeforeTheFirstTickTheCrossHairMasksThePanelsBackground)
{
    auto* panel = window->findChild<QWidget*>(QStringLiteral("Panel2"));
    ASSERT_NE(panel, nullptr);
    timer->SetEnabled(false);
    const QImage shown = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint inside = magnifier->pos();
    // The background colour is not known beforehand, so it is sampled at a point off the lines.
    // The points below lie on the first shape, on the second, and in the open middle.
    const QRgb background = shown.pixel(inside + QPoint(10, 10));
    EXPECT_NE(background, White) << "no white picture before the first tick";
    EXPECT_EQ(shown.pixel(inside + QPoint(10, 37)), Masked(background));
    EXPECT_EQ(shown.pixel(inside + QPoint(42, 60)), Masked(background));
    EXPECT_EQ(shown.pixel(inside + QPoint(40, 40)), background);
}

} // namespace
