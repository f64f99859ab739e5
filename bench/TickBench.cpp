// Costs of one sampling tick and of its parts. The whole tick runs on Qt's offscreen platform
// with a screen source that serves a fixed picture, so it measures the program's own work; the
// native X11 source is measured too when an X display is reachable.
#include "app/main.h"
#include "platform/screen/ScreenSource.h"
#include "platform/widgets/StretchCopy.h"

#ifdef SWATCHHOUND_SCREEN_X11
#include "platform/screen/ScreenSourceX11.h"
#endif

#ifdef SWATCHHOUND_SCREENCAST
#include "platform/screen/CastBuffer.h"
#include "platform/screen/CastFrames.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <vector>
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

#ifdef SWATCHHOUND_SCREENCAST
// Two 4K monitors at scale 2 as the screen cast delivers them, in memory: what the portal
// source does at a tick (is the pointer's stream live, where is the pointer, copy the block
// around it from the held frame).
struct CastDesktop {
    static constexpr int Width = 3840;
    static constexpr int Height = 2160;
    std::vector<unsigned char> left =
        std::vector<unsigned char>(std::size_t{Width} * Height * 4, 0x40);
    std::vector<unsigned char> right =
        std::vector<unsigned char>(std::size_t{Width} * Height * 4, 0x80);
    CastFrames frames{
        {{{0, 0}, {Width / 2, Height / 2}}, {{Width / 2, 0}, {Width / 2, Height / 2}}}};

    CastDesktop()
    {
        frames.SetDeviceSize(0, {Width, Height});
        frames.SetDeviceSize(1, {Width, Height});
        frames.SetFrame(0, {left.data(), Width * 4, {Width, Height}, CastPixelLayout::BGRx});
        frames.SetFrame(1, {right.data(), Width * 4, {Width, Height}, CastPixelLayout::BGRx});
        frames.SetCursor(1, QPoint(1000, 700));
    }
};

// Argument 0: the block inside one monitor; 1: across the edge between the two, so both
// frames are read.
void PortalPointerAndBlock(benchmark::State& state)
{
    CastDesktop desktop;
    if (state.range(0) != 0) {
        desktop.frames.SetCursor(1, QPoint(3, 700));
    }
    QImage block = Filled(ScratchSize, qRgb(255, 255, 255));
    for (auto _ : state) {
        benchmark::DoNotOptimize(desktop.frames.Live());
        const QPoint pointer = desktop.frames.Pointer().value_or(QPoint());
        desktop.frames.CopyBlock(
            QRect(pointer - QPoint(BlockCentre, BlockCentre), QSize(BlockSize, BlockSize)), block,
            {0, 0});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PortalPointerAndBlock)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

// The program's own work for each buffer PipeWire delivers between ticks (a whole frame or a
// cursor move): its descriptions are read and the frame is held; no pixel is touched. The
// dequeue and requeue inside libpipewire are not counted.
void PortalBufferArrival(benchmark::State& state)
{
    CastDesktop desktop;
    spa_meta_cursor cursor{};
    cursor.id = 1;
    cursor.position = {500, 400};
    spa_meta meta{SPA_META_Cursor, sizeof cursor, &cursor};
    spa_chunk chunk{0, static_cast<std::uint32_t>(desktop.left.size()), CastDesktop::Width * 4, 0};
    spa_data data{};
    data.type = SPA_DATA_MemFd;
    data.maxsize = static_cast<std::uint32_t>(desktop.left.size());
    data.data = desktop.left.data();
    data.chunk = &chunk;
    spa_buffer buffer{1, 1, &meta, &data};
    const QSize size(CastDesktop::Width, CastDesktop::Height);
    for (auto _ : state) {
        const CastBufferContents contents = ReadCastBuffer(buffer, size);
        desktop.frames.SetCursor(0, *contents.cursor);
        desktop.frames.SetFrame(0, {contents.pixels, contents.stride, size, CastPixelLayout::BGRx});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PortalBufferArrival)->MeasureProcessCPUTime();

// A whole tick of the window over the screen cast's frames in memory.
class CastScreen final : public ScreenSource {
public:
    QPoint PointerPosition() override { return m_desktop.frames.Pointer().value_or(QPoint()); }
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override
    {
        m_desktop.frames.CopyBlock(source, target, at);
    }
    ScreenUnreadable Unreadable() const override
    {
        return m_desktop.frames.Live() ? ScreenUnreadable::None : ScreenUnreadable::CastStarting;
    }

private:
    CastDesktop m_desktop;
};

void WholeTickWithScreenCast(benchmark::State& state)
{
    TfrmSwatchhound window(std::make_unique<CastScreen>());
    for (auto _ : state) {
        window.TimerPickerTimer();
    }
}
BENCHMARK(WholeTickWithScreenCast);
#endif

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
