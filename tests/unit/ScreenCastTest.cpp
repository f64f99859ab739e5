/*
 * Tests how the streams of several monitors become one desktop: where the pointer is in device
 * pixels, which frame each copied pixel comes from, how PipeWire formats and buffers are read, and
 * which state changes end a cast. The copying tests turn a list of MonitorSpec into CastFrames
 * through Layout, hand it generated frames, and compare what CopyBlock writes with the colours
 * Pattern gives. A stream's number is its index in that list, and the same number goes to Pattern
 * as the monitor. Buffers and stream states are built by hand, so no PipeWire connection is
 * opened.
 */
#include "platform/screen/CastBuffer.h"
#include "platform/screen/CastFrames.h"
#include "platform/screen/CastStreamState.h"
#include "platform/screen/CastVideoFormat.h"

#include <QImage>

#include <pipewire/stream.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Every device pixel of a monitor's frame differs from its neighbours and from the other
// monitors', so a copy one pixel off, from the wrong frame or at logical coordinates shows.
QRgb Pattern(int monitor, int x, int y)
{
    // Red and green hold the low eight bits of x and y. Blue holds the monitor in its top two bits
    // and bits 8 to 10 of x and y below them, so colours stay distinct for monitors 0 to 3 and
    // coordinates up to 2047. Pixel (262, 280) of monitor 0 gets red 6, green 24 and blue 9.
    return qRgb(x & 0xFF, y & 0xFF, (monitor * 0x40) | ((x >> 8) & 0x7) << 3 | ((y >> 8) & 0x7));
}

// A frame in memory as a stream would deliver it, with padding at the end of each row.
struct Frame {
    Frame(int monitor, QSize frameSize, CastPixelLayout pixelLayout)
        : size(frameSize), layout(pixelLayout)
    {
        // The 12 extra bytes make the stride differ from the width in bytes, so a reader that
        // steps by width * 4 drifts off the pattern from the second row on. A width of 80 gives
        // 332 bytes a row instead of 320.
        stride = size.width() * 4 + 12;
        // The row padding keeps 0xEE; the loop below overwrites all four bytes of each pixel.
        bytes.assign(static_cast<std::size_t>(stride) * size.height(), 0xEE);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb c = Pattern(monitor, x, y);
                unsigned char* p = bytes.data() + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
                // The padding byte is not zero, so it shows in the result if a reader takes it for
                // a colour channel.
                const unsigned char r = qRed(c), g = qGreen(c), b = qBlue(c), pad = 0x99;
                switch (layout) {
                case CastPixelLayout::BGRx:
                    p[0] = b, p[1] = g, p[2] = r, p[3] = pad;
                    break;
                case CastPixelLayout::RGBx:
                    p[0] = r, p[1] = g, p[2] = b, p[3] = pad;
                    break;
                case CastPixelLayout::xRGB:
                    p[0] = pad, p[1] = r, p[2] = g, p[3] = b;
                    break;
                case CastPixelLayout::xBGR:
                    p[0] = pad, p[1] = b, p[2] = g, p[3] = r;
                    break;
                }
            }
        }
    }
    // Passes on the address of the bytes, not a copy, so the Frame has to stay alive and unchanged
    // for as long as the view is in use.
    CastFrame View() const { return {bytes.data(), stride, size, layout}; }

    QSize size;
    CastPixelLayout layout;
    int stride = 0;
    std::vector<unsigned char> bytes;
};

// Position and size are in logical units; scale is the number of device pixels to one of them.
struct MonitorSpec {
    QPoint logicalPosition;
    QSize logicalSize;
    double scale;
    // False for a stream that comes without a position; the cases here then leave logicalPosition
    // at (0, 0).
    bool placed = true;
};

QSize DeviceSize(const MonitorSpec& m)
{
    // QSize rounds the product to whole pixels: 1536 x 864 at scale 1.25 gives 1920 x 1080.
    return m.logicalSize * m.scale;
}

// Builds the CastFrames in two steps: the constructor gets the logical geometry alone, then each
// stream gets its device size. The scale itself is never passed, so it can only follow from the
// two sizes, as 1920 / 1536 = 1.25. The order of the list fixes the stream numbers used
// afterwards.
CastFrames Layout(const std::vector<MonitorSpec>& monitors)
{
    std::vector<CastFrames::Monitor> list;
    for (const MonitorSpec& m : monitors) {
        list.push_back({m.logicalPosition, m.logicalSize, m.placed});
    }
    CastFrames frames(list);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        frames.SetDeviceSize(i, DeviceSize(monitors[i]));
    }
    return frames;
}

struct PointerCase {
    const char* what;
    std::vector<MonitorSpec> monitors;
    std::size_t stream;
    QPoint hotSpot; // device pixels of that stream's frame
    // The monitor's logical position times its scale, plus hotSpot: -320 * 2 + 3 = -637 and 100 *
    // 2 + 4 = 204.
    QPoint expected;
};

// Each origin is scaled by its own monitor's factor. In the last case -1280 * 1.5 + 3 = -1917,
// while the neighbour's 1.25 would give -1597.
const PointerCase PointerCases[] = {
    {"one monitor at scale 1", {{{0, 0}, {640, 360}, 1}}, 0, {101, 55}, {101, 55}},
    {"one monitor at scale 2: the hot spot is already in device pixels",
     {{{0, 0}, {640, 360}, 2}},
     0,
     {1001, 555},
     {1001, 555}},
    {"the second of two monitors at scale 1",
     {{{0, 0}, {640, 360}, 1}, {{640, 0}, {320, 200}, 1}},
     1,
     {5, 6},
     {645, 6}},
    {"the second of two monitors at scale 2: its logical origin is doubled",
     {{{0, 0}, {640, 360}, 2}, {{640, 0}, {320, 200}, 2}},
     1,
     {5, 7},
     {1285, 7}},
    {"a monitor left of and below the origin",
     {{{0, 0}, {640, 360}, 2}, {{-320, 100}, {320, 200}, 2}},
     1,
     {3, 4},
     {-637, 204}},
    // Fractional scales: a scale taken as a whole number puts these 384 and 640 pixels off.
    {"the second of two monitors at scale 1.25",
     {{{0, 0}, {1536, 864}, 1.25}, {{1536, 0}, {1536, 864}, 1.25}},
     1,
     {5, 7},
     {1925, 7}},
    {"the second of two monitors at scale 1.5",
     {{{0, 0}, {1280, 720}, 1.5}, {{1280, 0}, {1280, 720}, 1.5}},
     1,
     {5, 7},
     {1925, 7}},
    {"a monitor at scale 1.5 left of and below one at 1.25",
     {{{0, 0}, {1536, 864}, 1.25}, {{-1280, 200}, {1280, 720}, 1.5}},
     1,
     {3, 4},
     {-1917, 304}},
};

// No frame is set here: the position needs only the layout and one cursor report. Each case starts
// from new CastFrames, because a pointer once seen would stay and spoil the check for an unknown
// one.
TEST(CastFramesTest, ThePointerIsTheStreamsDeviceOriginPlusItsCursor)
{
    for (const PointerCase& c : PointerCases) {
        CastFrames frames = Layout(c.monitors);
        EXPECT_FALSE(frames.Pointer()) << c.what << ": unknown before any cursor";
        frames.SetCursor(c.stream, c.hotSpot);
        EXPECT_EQ(frames.Pointer(), c.expected) << c.what;
    }
}

// Only a report that carries a position moves the pointer, here to 640 + 30 = 670. A report of
// std::nullopt neither moves nor forgets it, whichever stream sends it, so reports arriving late
// or out of order do no harm. Clear is the step that forgets it.
TEST(CastFramesTest, ThePointerFollowsTheNewestStreamThatHasItAndStaysWhereLastSeen)
{
    CastFrames frames = Layout({{{0, 0}, {640, 360}, 1}, {{640, 0}, {320, 200}, 1}});
    frames.SetCursor(0, QPoint(10, 20));
    frames.SetCursor(1, QPoint(30, 40)); // moved over: the first stream has not said so yet
    EXPECT_EQ(frames.Pointer(), QPoint(670, 40));
    frames.SetCursor(0, std::nullopt); // its late word that the pointer left
    EXPECT_EQ(frames.Pointer(), QPoint(670, 40));
    frames.SetCursor(1, std::nullopt); // hidden, or on no shared monitor
    EXPECT_EQ(frames.Pointer(), QPoint(670, 40)) << "the last place seen";
    frames.Clear();
    EXPECT_FALSE(frames.Pointer()) << "an ended cast knows no pointer";
}

// Live depends on the stream the pointer is on, not on whether some stream has a frame. That is
// why it turns false when the pointer moves to stream 1 although stream 0 still has its frame.
TEST(CastFramesTest, LiveOnlyWithAFrameUnderThePointer)
{
    CastFrames frames = Layout({{{0, 0}, {64, 36}, 1}, {{64, 0}, {32, 20}, 1}});
    const Frame first(0, {64, 36}, CastPixelLayout::BGRx);
    frames.SetCursor(0, QPoint(3, 3));
    EXPECT_FALSE(frames.Live()) << "no frame yet";
    frames.SetFrame(0, first.View());
    EXPECT_TRUE(frames.Live());
    frames.SetCursor(1, QPoint(3, 3));
    EXPECT_FALSE(frames.Live()) << "the pointer's monitor has sent no frame yet";
    // The pointer goes back to stream 0, which still has its frame, so that taking this frame away
    // is what the last check sees.
    frames.SetCursor(0, QPoint(4, 4));
    frames.SetFrame(0, CastFrame{}); // its buffer went away
    EXPECT_FALSE(frames.Live());
}

struct CopyCase {
    const char* what;
    QPoint pointer; // desktop device pixels
};

// Two monitors at scale 2 side by side, in different byte orders, the right one lower and
// shorter, so the copy crosses an edge and reaches places no monitor covers.
TEST(CastFramesTest, BlocksAreCopiedFromTheFramesThatCoverThemAndNothingElse)
{
    // In device pixels the left monitor covers 80 x 60 from (0, 0) and the right one 40 x 20 from
    // (80, 10). The expected colours below use these rectangles as literals, so they have to
    // change together with this list.
    const std::vector<MonitorSpec> monitors = {{{0, 0}, {40, 30}, 2}, {{40, 5}, {20, 10}, 2}};
    const Frame left(0, DeviceSize(monitors[0]), CastPixelLayout::BGRx);
    const Frame right(1, DeviceSize(monitors[1]), CastPixelLayout::RGBx);
    const CopyCase cases[] = {
        {"inside the left monitor", {20, 21}},
        {"across the edge between the monitors", {79, 12}},
        {"past the right monitor's bottom", {100, 28}},
        {"the desktop's top-left corner", {2, 3}},
        {"off every monitor", {-40, -40}},
    };
    CastFrames frames = Layout(monitors);
    frames.SetFrame(0, left.View());
    frames.SetFrame(1, right.View());
    // No pixel of the two frames can have this colour: at these sizes their blue is 0 or 0x40,
    // never 3.
    const QRgb untouched = qRgb(1, 2, 3);
    for (const CopyCase& c : cases) {
        // One pixel wider and taller than the block, so that a copy running over its end changes
        // the last column or row.
        QImage target(16, 16, QImage::Format_RGB32);
        target.fill(untouched);
        // The pointer is in the middle of the block, seven pixels from each side. For (79, 12) the
        // block spans columns 72 to 86 and rows 5 to 19: up to column 79 it comes from the left
        // frame, from column 80 and row 10 on from the right frame, and the corner above that
        // stays untouched.
        const QRect source(c.pointer - QPoint(7, 7), QSize(15, 15));
        frames.CopyBlock(source, target, {0, 0});
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QPoint desktop = source.topLeft() + QPoint(x, y);
                QRgb expected = untouched;
                if (x < 15 && y < 15) {
                    if (QRect(0, 0, 80, 60).contains(desktop)) {
                        expected = Pattern(0, desktop.x(), desktop.y());
                    } else if (QRect(80, 10, 40, 20).contains(desktop)) {
                        // A frame counts from its own corner, so the monitor's device origin (80,
                        // 10) is taken off the desktop position.
                        expected = Pattern(1, desktop.x() - 80, desktop.y() - 10);
                    }
                }
                ASSERT_EQ(target.pixel(x, y), expected)
                    << c.what << " at block (" << x << ", " << y << ")";
            }
        }
    }
}

// A scale-1 monitor right of a scale-2 one starts, in device pixels, inside the other's frame.
TEST(CastFramesTest, WhereMonitorsOfTwoScalesOverlapThePointersOwnStreamIsShown)
{
    // Stream 0 covers 20 x 10 device pixels from (40, 0) and stream 1 covers 80 x 60 from the
    // origin. Desktop pixel (45, 5) is therefore (5, 5) in the first frame and (45, 5) in the
    // second.
    const std::vector<MonitorSpec> monitors = {{{40, 0}, {20, 10}, 1}, {{0, 0}, {40, 30}, 2}};
    const Frame right(0, DeviceSize(monitors[0]), CastPixelLayout::BGRx);
    const Frame left(1, DeviceSize(monitors[1]), CastPixelLayout::BGRx);
    CastFrames frames = Layout(monitors);
    frames.SetFrame(0, right.View());
    frames.SetFrame(1, left.View());
    // This report settles which frame wins in the overlap. Stream 1 also has a frame there, set
    // later, and its pixel would show a blue of 0x40 instead of 0.
    frames.SetCursor(0, QPoint(5, 5));
    ASSERT_EQ(frames.Pointer(), QPoint(45, 5));
    QImage target(1, 1, QImage::Format_RGB32);
    frames.CopyBlock(QRect(45, 5, 1, 1), target, {0, 0});
    EXPECT_EQ(target.pixel(0, 0), Pattern(0, 5, 5));
}

// KWin gives no position: one such stream is the whole desktop from the origin, but of several
// nobody knows which lies beside which, so nothing beyond the pointer's own monitor is shown.
TEST(CastFramesTest, StreamsWithoutAPlaceAreEachReadAlone)
{
    struct Case {
        const char* what;
        std::vector<MonitorSpec> monitors;
        std::size_t stream;
        QPoint hotSpot;
        QRgb rightOfTheEdge; // block pixel (4, 0): device x 320 of the pointer's stream
    };
    // Target pixels nothing was copied into keep this.
    constexpr QRgb Untouched = qRgb(1, 1, 1);
    // The block starts at x 316, so its pixels 0 to 3 show columns 316 to 319 and pixel 4 shows
    // column 320. In the first two cases that is just past the pointer's 320-wide stream, and only
    // the placed flag decides whether stream 0 may fill it. In the third the single stream is 640
    // wide, so column 320 is still its own.
    const Case cases[] = {
        {"several unplaced: the other stream lies at the origin too but is not beside it",
         {{{0, 0}, {800, 600}, 1, false}, {{0, 0}, {320, 200}, 1, false}},
         1,
         {316, 100},
         Untouched},
        {"placed the same, the larger stream is shown where the smaller one ends",
         {{{0, 0}, {800, 600}, 1}, {{0, 0}, {320, 200}, 1}},
         1,
         {316, 100},
         Pattern(0, 320, 100)},
        {"one unplaced stream is the desktop from the origin",
         {{{0, 0}, {640, 480}, 1, false}},
         0,
         {316, 100},
         Pattern(0, 320, 100)},
    };
    for (const Case& c : cases) {
        // The views taken further down point into these frames, so the vector is filled completely
        // first and not touched again.
        std::vector<Frame> shown;
        for (std::size_t i = 0; i < c.monitors.size(); ++i) {
            shown.emplace_back(static_cast<int>(i), DeviceSize(c.monitors[i]),
                               CastPixelLayout::BGRx);
        }
        CastFrames frames = Layout(c.monitors);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            frames.SetFrame(i, shown[i].View());
        }
        frames.SetCursor(c.stream, c.hotSpot);
        ASSERT_EQ(frames.Pointer(), c.hotSpot) << c.what;
        EXPECT_TRUE(frames.Live()) << c.what;
        QImage target(8, 1, QImage::Format_RGB32);
        target.fill(Untouched);
        frames.CopyBlock(QRect(c.hotSpot.x(), c.hotSpot.y(), 8, 1), target, {0, 0});
        EXPECT_EQ(target.pixel(0, 0), Pattern(static_cast<int>(c.stream), 316, 100)) << c.what;
        EXPECT_EQ(target.pixel(3, 0), Pattern(static_cast<int>(c.stream), 319, 100)) << c.what;
        EXPECT_EQ(target.pixel(4, 0), c.rightOfTheEdge) << c.what;
    }
}

TEST(CastFramesTest, EveryByteOrderGivesTheSameColours)
{
    for (const CastPixelLayout layout : {CastPixelLayout::BGRx, CastPixelLayout::RGBx,
                                         CastPixelLayout::xRGB, CastPixelLayout::xBGR}) {
        CastFrames frames = Layout({{{0, 0}, {300, 300}, 1}});
        const Frame frame(0, {300, 300}, layout);
        frames.SetFrame(0, frame.View());
        QImage target(2, 1, QImage::Format_RGB32);
        // Both coordinates lie above 255, which makes all three channels differ: red 6, green 24,
        // blue 9 for the first pixel. Any two channels swapped would show. The second pixel, with
        // red 7, also checks the step from one pixel to the next.
        frames.CopyBlock(QRect(262, 280, 2, 1), target, {0, 0});
        EXPECT_EQ(target.pixel(0, 0), Pattern(0, 262, 280)) << static_cast<int>(layout);
        EXPECT_EQ(target.pixel(1, 0), Pattern(0, 263, 280)) << static_cast<int>(layout);
    }
}

struct VideoFormatCase {
    std::uint32_t format;
    const char* bytes; // the format's name: its bytes in memory order
};

// Every four-byte layout a desktop may send, read from bytes laid out as the format's name says.
TEST(CastVideoFormatTest, EveryFourByteFormatIsOfferedAndReadInItsOwnByteOrder)
{
    const VideoFormatCase cases[] = {
        {SPA_VIDEO_FORMAT_BGRx, "BGRx"}, {SPA_VIDEO_FORMAT_BGRA, "BGRA"},
        {SPA_VIDEO_FORMAT_RGBx, "RGBx"}, {SPA_VIDEO_FORMAT_RGBA, "RGBA"},
        {SPA_VIDEO_FORMAT_xRGB, "xRGB"}, {SPA_VIDEO_FORMAT_ARGB, "ARGB"},
        {SPA_VIDEO_FORMAT_xBGR, "xBGR"}, {SPA_VIDEO_FORMAT_ABGR, "ABGR"},
    };
    const auto& offered = CastVideoFormats();
    for (const VideoFormatCase& c : cases) {
        EXPECT_NE(std::find(offered.begin(), offered.end(), c.format), offered.end())
            << c.bytes << " is offered";
        const std::optional<CastPixelLayout> layout = CastPixelLayoutOf(c.format);
        // Has to stop the test on failure, because the layout is dereferenced below.
        ASSERT_TRUE(layout) << c.bytes;
        std::array<unsigned char, 4> pixel{};
        // Spells out one pixel from the format's name: "xRGB" becomes 99 12 34 56 and "BGRA"
        // becomes 56 34 12 99 in hexadecimal. Both must be read back as red 0x12, green 0x34 and
        // blue 0x56.
        for (std::size_t i = 0; i < pixel.size(); ++i) {
            switch (c.bytes[i]) {
            case 'R':
                pixel[i] = 0x12;
                break;
            case 'G':
                pixel[i] = 0x34;
                break;
            case 'B':
                pixel[i] = 0x56;
                break;
            default:
                pixel[i] = 0x99; // padding, or alpha that is never read
            }
        }
        CastFrames frames = Layout({{{0, 0}, {1, 1}, 1}});
        frames.SetFrame(0, CastFrame{pixel.data(), 4, {1, 1}, *layout});
        QImage target(1, 1, QImage::Format_RGB32);
        frames.CopyBlock(QRect(0, 0, 1, 1), target, {0, 0});
        EXPECT_EQ(target.pixel(0, 0), qRgb(0x12, 0x34, 0x56)) << c.bytes;
    }
    // The opposite direction of the loop above: a format added to the offered list without a
    // layout to read it fails here.
    for (const std::uint32_t format : offered) {
        EXPECT_TRUE(CastPixelLayoutOf(format)) << format << " is offered but cannot be read";
    }
    // Three bytes a pixel, or planes: never offered, and refused if a stream says so.
    for (const std::uint32_t format : {SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR,
                                       SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_UNKNOWN}) {
        EXPECT_FALSE(CastPixelLayoutOf(format)) << format;
    }
}

TEST(CastFramesTest, TheBlockLandsWhereAskedAndNeverOutsideTheTarget)
{
    CastFrames frames = Layout({{{0, 0}, {64, 64}, 1}});
    const Frame frame(0, {64, 64}, CastPixelLayout::BGRx);
    frames.SetFrame(0, frame.View());
    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(0);
    // From (2, 1) a 4 x 4 target has room for two columns and three rows, so the last pixel
    // written is (3, 3), taken from source pixel (10 + 1, 10 + 2).
    frames.CopyBlock(QRect(10, 10, 15, 15), target, {2, 1}); // larger than what is left
    // An RGB32 image reports its pixels as opaque, so the fill with 0 reads back as qRgb(0, 0, 0).
    EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(2, 1), Pattern(0, 10, 10));
    EXPECT_EQ(target.pixel(3, 3), Pattern(0, 11, 12));
}

// A buffer as PipeWire maps it: one data block and, when asked for, the cursor metadata.
struct Buffer {
    // Links the members to each other as PipeWire's structures are linked: buffer points to data
    // and meta, data to chunk and memory, meta to cursor. A copy would still point into the object
    // it was copied from, so a Buffer must be used where it was constructed.
    Buffer(std::uint32_t chunkSize, std::int32_t chunkFlags,
           std::optional<spa_meta_cursor> cursorMeta, std::uint32_t chunkOffset = 0,
           std::int32_t chunkStride = 40, std::uint32_t cursorMetaSize = sizeof(spa_meta_cursor))
    {
        // Room for exactly ten rows of 40 bytes, which leaves no slack: one byte less in the
        // chunk, or any offset within the memory, makes the frame incomplete.
        memory.resize(400);
        chunk.offset = chunkOffset;
        chunk.size = chunkSize;
        chunk.stride = chunkStride;
        chunk.flags = chunkFlags;
        data.type = SPA_DATA_MemPtr;
        data.maxsize = static_cast<std::uint32_t>(memory.size());
        data.data = memory.data();
        data.chunk = &chunk;
        buffer.n_datas = 1;
        buffer.datas = &data;
        // Without a cursor n_metas stays 0, and the buffer carries no metadata at all.
        if (cursorMeta) {
            cursor = *cursorMeta;
            meta.type = SPA_META_Cursor;
            // Only the stated size varies. Behind it there is always a single spa_meta_cursor, so
            // nothing past its fields may be read, even when the size claims room for a bitmap.
            meta.size = cursorMetaSize;
            meta.data = &cursor;
            buffer.n_metas = 1;
            buffer.metas = &meta;
        }
    }
    std::vector<unsigned char> memory;
    spa_chunk chunk{};
    spa_data data{};
    spa_meta_cursor cursor{};
    spa_meta meta{};
    spa_buffer buffer{};
};

spa_meta_cursor Cursor(std::uint32_t id, int x, int y)
{
    spa_meta_cursor cursor{};
    // An id of 0 means that there is no cursor here, so the position sent along with it has to be
    // ignored.
    cursor.id = id;
    cursor.position.x = x;
    cursor.position.y = y;
    cursor.hotspot.x = 9; // an offset in the cursor's bitmap: never added
    cursor.hotspot.y = 9;
    return cursor;
}

struct BufferCase {
    const char* what;
    Buffer buffer;
    bool pixels;
    // Two levels, for three answers. An empty outer optional means that the buffer says nothing
    // about the cursor, a set outer one with an empty inner one that the pointer is not on this
    // monitor, and a point is where it is.
    std::optional<std::optional<QPoint>> cursor;
    // Stays 0 even for the chunk offset of 400, because 400 modulo the 400 bytes of memory is 0.
    std::ptrdiff_t offset = 0; // where the pixels start in the memory
};

TEST(CastBufferTest, OnlyWholeFramesArePixelsAndTheCursorComesFromEveryBuffer)
{
    // A 10 × 10 frame of 40-byte rows fills exactly 400 bytes.
    const QSize size(10, 10);
    // Pixels and cursor are judged apart: a chunk that is empty or corrupted yields no pixels but
    // still moves the cursor. The limits are tried one step off: 399 of 400 bytes, rows of 36
    // bytes where ten pixels need 40, and an offset of 4 that leaves 396 bytes. The Buffers are
    // constructed in place in the array and must not be copied out of it.
    BufferCase cases[] = {
        {"a whole frame with the pointer", Buffer(400, 0, Cursor(1, 4, 5)), true, QPoint(4, 5)},
        {"the cursor moved alone: an empty chunk", Buffer(0, 0, Cursor(1, 6, 7)), false,
         QPoint(6, 7)},
        {"a corrupted chunk", Buffer(400, SPA_CHUNK_FLAG_CORRUPTED, Cursor(1, 6, 7)), false,
         QPoint(6, 7)},
        {"the pointer is on another monitor", Buffer(400, 0, Cursor(0, 6, 7)), true,
         std::optional<QPoint>()},
        {"no cursor metadata: the cursor is left as it was", Buffer(400, 0, std::nullopt), true,
         std::nullopt},
        {"a chunk shorter than the frame", Buffer(399, 0, std::nullopt), false, std::nullopt},
        {"rows narrower than the frame", Buffer(400, 0, std::nullopt, 0, 36), false, std::nullopt},
        {"an offset past the end wraps round", Buffer(400, 0, std::nullopt, 400), true,
         std::nullopt},
        {"an offset that leaves too little room", Buffer(400, 0, std::nullopt, 4), false,
         std::nullopt},
        // The metadata's size is what the producer fixed, anywhere in the range asked for.
        {"cursor metadata as large as a 384 × 384 cursor",
         Buffer(400, 0, Cursor(1, 4, 5), 0, 40, CursorMetaSize(384)), true, QPoint(4, 5)},
        {"cursor metadata too small for the cursor's fields",
         Buffer(400, 0, Cursor(1, 4, 5), 0, 40, sizeof(spa_meta_cursor) - 1), true, std::nullopt},
    };
    for (const BufferCase& c : cases) {
        const CastBufferContents contents = ReadCastBuffer(c.buffer.buffer, size);
        EXPECT_EQ(contents.pixels != nullptr, c.pixels) << c.what;
        if (c.pixels && contents.pixels != nullptr) {
            // The result has to point into the buffer's own memory, so it is valid only as long as
            // the buffer is.
            EXPECT_EQ(contents.pixels, c.buffer.memory.data() + c.offset) << c.what;
            EXPECT_EQ(contents.stride, 40) << c.what;
        }
        EXPECT_EQ(contents.cursor, c.cursor) << c.what;
    }
}

struct StreamStateCase {
    const char* name;
    pw_stream_state old;
    pw_stream_state state;
    // Depends on both states: arriving at UNCONNECTED is None when the stream was unconnected
    // before, but Disconnected from the connecting, paused and streaming states. ERROR gives
    // Failed from each old state listed.
    CastStreamEnd end;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const StreamStateCase& c, std::ostream* os)
{
    *os << c.name;
}

const StreamStateCase StreamStateCases[] = {
    {"Connecting", PW_STREAM_STATE_UNCONNECTED, PW_STREAM_STATE_CONNECTING, CastStreamEnd::None},
    {"Connected", PW_STREAM_STATE_CONNECTING, PW_STREAM_STATE_PAUSED, CastStreamEnd::None},
    {"Streaming", PW_STREAM_STATE_PAUSED, PW_STREAM_STATE_STREAMING, CastStreamEnd::None},
    {"Paused", PW_STREAM_STATE_STREAMING, PW_STREAM_STATE_PAUSED, CastStreamEnd::None},
    {"StillUnconnected", PW_STREAM_STATE_UNCONNECTED, PW_STREAM_STATE_UNCONNECTED,
     CastStreamEnd::None},
    {"UnlinkedWhileStreaming", PW_STREAM_STATE_STREAMING, PW_STREAM_STATE_UNCONNECTED,
     CastStreamEnd::Disconnected},
    {"UnlinkedWhilePaused", PW_STREAM_STATE_PAUSED, PW_STREAM_STATE_UNCONNECTED,
     CastStreamEnd::Disconnected},
    {"UnlinkedWhileConnecting", PW_STREAM_STATE_CONNECTING, PW_STREAM_STATE_UNCONNECTED,
     CastStreamEnd::Disconnected},
    {"FailedWhileStreaming", PW_STREAM_STATE_STREAMING, PW_STREAM_STATE_ERROR,
     CastStreamEnd::Failed},
    {"FailedWhileConnecting", PW_STREAM_STATE_CONNECTING, PW_STREAM_STATE_ERROR,
     CastStreamEnd::Failed},
    {"FailedBeforeConnecting", PW_STREAM_STATE_UNCONNECTED, PW_STREAM_STATE_ERROR,
     CastStreamEnd::Failed},
};

class CastStreamStateTest : public testing::TestWithParam<StreamStateCase> {};

// A stream that ends in any state ends the cast, so that the program says so instead of waiting
// for frames for ever; a pause does not.
TEST_P(CastStreamStateTest, EndsTheCastOnlyWhenTheStreamEnds)
{
    EXPECT_EQ(CastStreamEndOf(GetParam().old, GetParam().state), GetParam().end);
}

// The lambda makes the name field the end of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Changes, CastStreamStateTest, testing::ValuesIn(StreamStateCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
