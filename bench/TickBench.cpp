// Costs of one sampling tick and of its parts. The whole tick runs on Qt's offscreen platform
// with a screen source that serves a fixed picture, so it measures the program's own work; the
// native X11 source is measured too when an X display is reachable.
#include "app/main.h"
#include "platform/StretchCopy.h"
#include "platform/screen/ScreenSource.h"

#ifdef SWATCHHOUND_SCREEN_X11
#include "platform/screen/ScreenSourceX11.h"
#endif

#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>

using namespace platform;

namespace {

const QString DefaultFormat = QStringLiteral("RGB = %r%g%b / %R%G%B / %rd,%gd,%bd");
constexpr int BlockSize = 15;
constexpr int ScratchSize = 16;
constexpr int MagnifierSize = 80;
constexpr int SwatchSize = 27;
constexpr int BlockCentre = 7;

QImage Filled(int size, QRgb colour)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class StillScreen final : public ScreenSource {
public:
    QPoint PointerPosition() override { return {100, 100}; }
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override
    {
        for (int y = 0; y < source.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(target.scanLine(at.y() + y)) + at.x();
            for (int x = 0; x < source.width(); ++x) {
                row[x] = qRgb(source.x() + x, source.y() + y, 0x80);
            }
        }
    }
};

void FormatColorDefaultTemplate(benchmark::State& state)
{
    ColorValue colour = 0x00efcdab;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TfrmSwatchhound::FormatColor(DefaultFormat, colour));
        colour ^= 1; // keep the input changing
    }
}
BENCHMARK(FormatColorDefaultTemplate);

void StretchBlockOverMagnifier(benchmark::State& state)
{
    const QImage block = Filled(ScratchSize, qRgb(1, 2, 3));
    QImage magnifier = Filled(MagnifierSize, qRgb(255, 255, 255));
    for (auto _ : state) {
        StretchCopy(block, QRect(0, 0, BlockSize, BlockSize), magnifier, magnifier.rect());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StretchBlockOverMagnifier);

void StretchCentreOverSwatch(benchmark::State& state)
{
    const QImage block = Filled(ScratchSize, qRgb(1, 2, 3));
    QImage swatch = Filled(SwatchSize, qRgb(255, 255, 255));
    for (auto _ : state) {
        StretchCopy(block, QRect(BlockCentre, BlockCentre, 1, 1), swatch, swatch.rect());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StretchCentreOverSwatch);

void WholeTickWithFixedScreen(benchmark::State& state)
{
    TfrmSwatchhound window(std::make_unique<StillScreen>());
    for (auto _ : state) {
        window.TimerPickerTimer();
    }
}
BENCHMARK(WholeTickWithFixedScreen);

#ifdef SWATCHHOUND_SCREEN_X11
// The native source's share of a tick: one pointer query and one block copy, each a round trip
// to the X server (its time in the server is not counted as this process's CPU time).
void NativeX11PointerAndBlock(benchmark::State& state)
{
    const auto source = ScreenSourceX11::Create();
    if (!source) {
        state.SkipWithError("no X display");
        return;
    }
    QImage block = Filled(ScratchSize, qRgb(255, 255, 255));
    for (auto _ : state) {
        const QPoint pointer = source->PointerPosition();
        source->CopyBlock(
            QRect(pointer - QPoint(BlockCentre, BlockCentre), QSize(BlockSize, BlockSize)), block,
            {0, 0});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(NativeX11PointerAndBlock)->MeasureProcessCPUTime();
#endif

} // namespace
