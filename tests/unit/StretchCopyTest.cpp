/*
 * Checks that StretchCopy scales an image by repeating whole source pixels, without blending, and
 * writes nothing outside the target rectangle. The sources encode each pixel's position in its
 * colour, so a result can be traced back to the column and row it came from. One test counts how
 * often each source pixel is repeated, one looks at the surroundings of the target, and the last
 * compares the result pixel by pixel with what QPainter draws for the same rectangles.
 */
#include "platform/widgets/StretchCopy.h"
#include "tests/QtPrinters.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace platform;

namespace {

// Every source pixel gets its own colour, so each target pixel names the pixel it came from and
// any blend of two shows as a colour that belongs to none.
constexpr int ColourStep = 16;
// The same in every source pixel, so a target pixel left white, with blue 255, never passes for a
// copied one.
constexpr int Blue = 100;

// Coordinates 0 to 15 each get a value of their own, up to 15 * 16 = 240. From 16 on qRgb keeps
// only the low eight bits, so 16 * 16 = 256 becomes 0 again. Tests that read a position back from
// a colour therefore need sources of at most 16 x 16 pixels.
QRgb SourceColour(int x, int y)
{
    return qRgb(x * ColourStep, y * ColourStep, Blue);
}

QImage DistinctImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, SourceColour(x, y));
        }
    }
    return image;
}

// Lengths of the runs of equal source index along one axis, in order.
std::vector<int> Runs(const std::vector<int>& indices)
{
    std::vector<int> runs;
    // A new run starts at the first element and wherever the index changes: {0, 0, 1} gives {2,
    // 1}, and an empty list gives no runs.
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i == 0 || indices[i] != indices[i - 1]) {
            runs.push_back(0);
        }
        ++runs.back();
    }
    return runs;
}

struct MagnifyCase {
    const char* what;
    QSize sourceSize;
    QRect sourceRect;
    QSize targetSize;
    std::map<int, int> runCounts; // run length -> how many runs of it, on each axis
};

// The run lengths must add up to the target's side and their number to the source's: for 15 pixels
// onto 80, 10 * 5 + 5 * 6 = 80 in 15 runs. One set of counts serves both axes, so source and
// target rectangles have to be square.
const MagnifyCase MagnifyCases[] = {
    {"block over the magnifier", {16, 16}, {0, 0, 15, 15}, {80, 80}, {{5, 10}, {6, 5}}},
    {"centre pixel over the swatch", {16, 16}, {7, 7, 1, 1}, {27, 27}, {{27, 1}}},
    {"one pixel over a larger swatch", {1, 1}, {0, 0, 1, 1}, {54, 54}, {{54, 1}}},
    {"one to one", {15, 15}, {0, 0, 15, 15}, {15, 15}, {{1, 15}}},
    {"block at twice the magnifier", {16, 16}, {0, 0, 15, 15}, {160, 160}, {{10, 5}, {11, 10}}},
};

TEST(StretchCopyTest, ReplicatesEachSourcePixelIntoContiguousRunsInOrder)
{
    for (const MagnifyCase& c : MagnifyCases) {
        SCOPED_TRACE(c.what);
        const QImage source = DistinctImage(c.sourceSize);
        QImage target(c.targetSize, QImage::Format_RGB32);
        target.fill(Qt::white);
        StretchCopy(source, c.sourceRect, target, target.rect());

        // Which source column and row each target column and row shows, read off the colours.
        std::vector<int> columns;
        std::vector<int> rows;
        for (int x = 0; x < target.width(); ++x) {
            // The first row is enough to find the columns, as the first column is for the rows,
            // because the loop further down holds every other pixel to the same indices. A blended
            // red of 24 would be read as column 1 here and then fail there, since column 1 has red
            // 16.
            columns.push_back(qRed(target.pixel(x, 0)) / ColourStep);
        }
        for (int y = 0; y < target.height(); ++y) {
            rows.push_back(qGreen(target.pixel(0, y)) / ColourStep);
        }
        // Every target pixel is exactly the source pixel of its column and row: no smoothing.
        for (int y = 0; y < target.height(); ++y) {
            for (int x = 0; x < target.width(); ++x) {
                ASSERT_EQ(target.pixel(x, y), SourceColour(columns[static_cast<size_t>(x)],
                                                           rows[static_cast<size_t>(y)]))
                    << "target pixel (" << x << ", " << y << ")";
            }
        }
        for (const std::vector<int>* axis : {&columns, &rows}) {
            // The source pixels appear once each, in order, from the first to the last.
            std::vector<int> order;
            for (size_t i = 0; i < axis->size(); ++i) {
                if (i == 0 || (*axis)[i] != (*axis)[i - 1]) {
                    order.push_back((*axis)[i]);
                }
            }
            // The address tells which axis this pass looks at, and with it which side of the
            // source rectangle applies.
            const int first = axis == &columns ? c.sourceRect.left() : c.sourceRect.top();
            const int count = axis == &columns ? c.sourceRect.width() : c.sourceRect.height();
            // Stops the test on a wrong count, since the loop below indexes order up to count.
            ASSERT_EQ(order.size(), static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(order[static_cast<size_t>(i)], first + i);
            }
            std::map<int, int> counts;
            for (const int run : Runs(*axis)) {
                ++counts[run];
            }
            EXPECT_EQ(counts, c.runCounts);
        }
    }
}

TEST(StretchCopyTest, WritesOnlyInsideTheTargetRectangle)
{
    const QImage source = DistinctImage({15, 15});
    QImage target(40, 40, QImage::Format_RGB32);
    target.fill(Qt::white);
    // The same size as the source, so each pixel is copied once: target (10, 10) shows source (0,
    // 0) and (24, 24) shows (14, 14).
    const QRect inner(10, 10, 15, 15);
    StretchCopy(source, source.rect(), target, inner);
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const QRgb expected =
                inner.contains(x, y) ? SourceColour(x - 10, y - 10) : qRgb(255, 255, 255);
            ASSERT_EQ(target.pixel(x, y), expected) << "(" << x << ", " << y << ")";
        }
    }
}

struct PainterCase {
    QSize sourceSize;
    QRect sourceRect;
    QRect targetRect;
    QImage::Format format;
};

// Besides whole and fractional enlargements there are rectangles away from the origin on both
// sides, an image format with alpha, and a reduction from 80 to 15 pixels.
const PainterCase PainterCases[] = {
    {{16, 16}, {0, 0, 15, 15}, {0, 0, 80, 80}, QImage::Format_RGB32},
    {{16, 16}, {7, 7, 1, 1}, {0, 0, 27, 27}, QImage::Format_RGB32},
    {{16, 16}, {0, 0, 15, 15}, {0, 0, 160, 160}, QImage::Format_RGB32},
    {{15, 15}, {0, 0, 15, 15}, {0, 0, 120, 120}, QImage::Format_RGB32},
    {{20, 20}, {3, 5, 13, 7}, {4, 2, 61, 33}, QImage::Format_RGB32},
    {{16, 16}, {0, 0, 15, 15}, {10, 10, 80, 80}, QImage::Format_ARGB32},
    {{80, 80}, {0, 0, 80, 80}, {0, 0, 15, 15}, QImage::Format_RGB32},
};

// Takes the target by value, so the caller's image stays as it was and can serve StretchCopy as
// the same starting point. Without the smooth transform hint QPainter picks the nearest source
// pixel, and the Source mode replaces the target's pixels instead of blending into them.
QImage PainterStretch(const QImage& source, const QRect& sourceRect, QImage target,
                      const QRect& targetRect)
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(targetRect, source, sourceRect);
    // The painter has to let go of the image before it is returned.
    painter.end();
    return target;
}

// Returns an empty string when the images agree, otherwise the first differing pixel in row order
// with both colours in hexadecimal, such as ff100064 for source pixel (1, 0). It walks over the
// size of expected, so got must be at least as large.
QString FirstDifference(const QImage& got, const QImage& expected)
{
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (got.pixel(x, y) != expected.pixel(x, y)) {
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixel(x, y), 8, 16)
                    .arg(expected.pixel(x, y), 8, 16);
            }
        }
    }
    return {};
}

// The images the sampler stretches take a direct path; its pixels must be those a painter draws.
TEST(StretchCopyTest, GivesThePixelsOfAPaintersNearestNeighbourScaling)
{
    for (const PainterCase& c : PainterCases) {
        const QImage source = DistinctImage(c.sourceSize).convertToFormat(c.format);
        // right() is the last column inside the rectangle, so adding 5 leaves four white columns
        // beyond it, and likewise four rows. A rectangle of 80 from 0 gives an image 84 wide. Both
        // images start out white, so a stray write into this margin counts as a difference.
        QImage expected(c.targetRect.right() + 5, c.targetRect.bottom() + 5, c.format);
        expected.fill(Qt::white);
        // Copied before the painter draws, so StretchCopy starts from the blank image.
        QImage target = expected;
        expected = PainterStretch(source, c.sourceRect, expected, c.targetRect);
        StretchCopy(source, c.sourceRect, target, c.targetRect);
        EXPECT_EQ(FirstDifference(target, expected), QString())
            << c.sourceRect.width() << " x " << c.sourceRect.height() << " onto "
            << c.targetRect.width() << " x " << c.targetRect.height();
    }
    // Every length of a row up to the block's onto every length up to twice the magnifier's.
    for (int from = 1; from <= 16; ++from) {
        const QImage source = DistinctImage({from, 1});
        // Starts at from, so this part covers equal lengths and enlargements only, 2440 pairs in
        // all.
        for (int to = from; to <= 160; ++to) {
            QImage target(to, 1, QImage::Format_RGB32);
            target.fill(Qt::white);
            const QImage expected = PainterStretch(source, source.rect(), target, target.rect());
            StretchCopy(source, source.rect(), target, target.rect());
            ASSERT_EQ(FirstDifference(target, expected), QString()) << from << " onto " << to;
        }
    }
}

} // namespace
