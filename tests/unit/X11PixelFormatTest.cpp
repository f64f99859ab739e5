/*
 * Checks how X11PixelFormat turns raw image bytes into RGB, from pixel size, byte order and colour
 * masks. One table gives single pixels that must decode alike through Pixel and Copy, another
 * gives layouts that IsValid must refuse. The last test copies a padded image of several rows and
 * looks at every target pixel, so that writes outside the requested part show up. A format is
 * asked for IsValid before the table test decodes with it.
 */
#include "platform/screen/X11PixelFormat.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

constexpr int Lsb = X11PixelFormat::LsbFirst;
constexpr int Msb = X11PixelFormat::MsbFirst;

// The bytes stand in memory order. The masks apply to the number those bytes form under byteOrder,
// not to the bytes one by one.
struct PixelCase {
    const char* what;
    int bitsPerPixel;
    int byteOrder;
    quint32 red;
    quint32 green;
    quint32 blue;
    std::vector<uchar> bytes;
    QRgb expected;
};

// In the first row the bytes form 0x000a141e, and the red mask 0xff0000 picks 0x0a. Narrow
// channels are scaled to 255 and rounded: the grey 0x8410 has red 16 of 31, 131.6 and so 132, and
// green 32 of 63, 129.5 and so 130. Ten-bit channels shrink the same way, 1023 of 1023 becoming
// 255.
const PixelCase PixelCases[] = {
    {"32 bits, LSB first",
     32,
     Lsb,
     0xff0000,
     0xff00,
     0xff,
     {0x1e, 0x14, 0x0a, 0x00},
     qRgb(0x0a, 0x14, 0x1e)},
    {"32 bits, MSB first",
     32,
     Msb,
     0xff0000,
     0xff00,
     0xff,
     {0x00, 0x0a, 0x14, 0x1e},
     qRgb(0x0a, 0x14, 0x1e)},
    {"32 bits, top byte ignored",
     32,
     Lsb,
     0xff0000,
     0xff00,
     0xff,
     {0x1e, 0x14, 0x0a, 0xff},
     qRgb(0x0a, 0x14, 0x1e)},
    {"32 bits, blue in the high byte",
     32,
     Lsb,
     0xff,
     0xff00,
     0xff0000,
     {0x1e, 0x14, 0x0a, 0x00},
     qRgb(0x1e, 0x14, 0x0a)},
    {"24 bits packed, LSB first",
     24,
     Lsb,
     0xff0000,
     0xff00,
     0xff,
     {0xc8, 0x64, 0x32},
     qRgb(0x32, 0x64, 0xc8)},
    {"24 bits packed, MSB first",
     24,
     Msb,
     0xff0000,
     0xff00,
     0xff,
     {0x32, 0x64, 0xc8},
     qRgb(0x32, 0x64, 0xc8)},
    {"16 bits 565, full red", 16, Lsb, 0xf800, 0x07e0, 0x001f, {0x00, 0xf8}, qRgb(255, 0, 0)},
    {"16 bits 565, full green", 16, Lsb, 0xf800, 0x07e0, 0x001f, {0xe0, 0x07}, qRgb(0, 255, 0)},
    {"16 bits 565, full blue, MSB first",
     16,
     Msb,
     0xf800,
     0x07e0,
     0x001f,
     {0x00, 0x1f},
     qRgb(0, 0, 255)},
    {"16 bits 565, middle grey rounds",
     16,
     Lsb,
     0xf800,
     0x07e0,
     0x001f,
     {0x10, 0x84},
     qRgb(132, 130, 132)},
    {"30-bit channels narrowed",
     32,
     Lsb,
     0x3ff00000,
     0xffc00,
     0x3ff,
     {0xff, 0x03, 0x00, 0x00},
     qRgb(0, 0, 255)},
};

TEST(X11PixelFormatTest, DecodesOnePixelOfEachLayout)
{
    for (const PixelCase& c : PixelCases) {
        const X11PixelFormat format(c.bitsPerPixel, 32, c.byteOrder, c.red, c.green, c.blue);
        ASSERT_TRUE(format.IsValid()) << c.what;
        EXPECT_EQ(format.Pixel(c.bytes.data(), 0), c.expected)
            << c.what << ": got " << std::hex << format.Pixel(c.bytes.data(), 0);
        // A whole copy decodes it alike (the usual layout takes a shorter way there).
        QImage target(1, 1, QImage::Format_RGB32);
        // No case expects white, so a copy that writes nothing fails the check.
        target.fill(Qt::white);
        std::vector<uchar> row = c.bytes;
        row.resize(4, 0); // padded to 32 bits
        // Image and requested area are the same pixel at (5, 5), and the offset (-5, -5) brings it
        // to (0, 0) of the target.
        const QRect one(5, 5, 1, 1);
        format.Copy(row.data(), static_cast<int>(row.size()), one, one, target, QPoint(-5, -5));
        EXPECT_EQ(target.pixel(0, 0), c.expected)
            << c.what << " copied: got " << std::hex << target.pixel(0, 0);
    }
}

struct InvalidCase {
    const char* what;
    int bitsPerPixel;
    int scanlinePad;
    quint32 red;
};

// Each row spoils one property and leaves the green and blue masks valid. The mask 0xf0f000 has a
// gap between its two groups of bits, so no single shift and width describe it.
const InvalidCase InvalidCases[] = {
    {"indexed 4 bits", 4, 32, 0xff0000},          {"no red bits", 32, 32, 0},
    {"red mask in two pieces", 32, 32, 0xf0f000}, {"more than four bytes", 64, 32, 0xff0000},
    {"odd bits per pixel", 12, 32, 0xff0000},
};

TEST(X11PixelFormatTest, RefusesLayoutsItCannotDecode)
{
    for (const InvalidCase& c : InvalidCases) {
        const X11PixelFormat format(c.bitsPerPixel, c.scanlinePad, Lsb, c.red, 0xff00, 0xff);
        EXPECT_FALSE(format.IsValid()) << c.what;
    }
}

TEST(X11PixelFormatTest, CopiesAPaddedImageOnlyWhereAskedAndInsideTheTarget)
{
    // Three pixels of 24 bits take nine bytes; rows are padded to twelve.
    const X11PixelFormat format(24, 32, Lsb, 0xff0000, 0xff00, 0xff);
    // 3 * 24 = 72 bits are rounded up to the next multiple of 32, which is 96 bits or 12 bytes.
    ASSERT_EQ(format.Stride(3), 12);
    const QRect image(100, 200, 3, 2);
    std::vector<uchar> data(24, 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            uchar* pixel = data.data() + y * 12 + x * 3;
            // The value names its place, so a shifted row or column is noticed: column 2 of row 1
            // holds 21. Green stays 0 from the vector's fill.
            pixel[0] = static_cast<uchar>(10 * x + y); // blue
            pixel[2] = 0x80;                           // red
        }
    }
    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(Qt::white);
    // Screen (100, 200) lands on target (1, 2); the last image column would fall off the target.
    format.Copy(data.data(), static_cast<int>(data.size()), image, QRect(101, 200, 2, 2), target,
                QPoint(-99, -198));
    const QRgb white = qRgb(255, 255, 255);
    // Screen columns 101 and 102 go to target columns 2 and 3, and rows 200 and 201 to rows 2 and
    // 3. Target (1, 2) stays white because image column 100 was not asked for.
    const std::vector<std::vector<QRgb>> expected = {
        {white, white, white, white},
        {white, white, white, white},
        {white, white, qRgb(0x80, 0, 10), qRgb(0x80, 0, 20)},
        {white, white, qRgb(0x80, 0, 11), qRgb(0x80, 0, 21)},
    };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(target.pixel(x, y), expected[static_cast<size_t>(y)][static_cast<size_t>(x)])
                << "target (" << x << ", " << y << ")";
        }
    }

    // A reply shorter than the rectangle claims: the missing rows are left alone.
    QImage shortTarget(3, 2, QImage::Format_RGB32);
    shortTarget.fill(Qt::white);
    // The 12 bytes hold just the first row, while the rectangle speaks of two. The copy must go by
    // the byte count and leave row 1 white.
    format.Copy(data.data(), 12, image, image, shortTarget, QPoint(-100, -200));
    EXPECT_EQ(shortTarget.pixel(0, 0), qRgb(0x80, 0, 0));
    EXPECT_EQ(shortTarget.pixel(0, 1), white);
}

} // namespace
