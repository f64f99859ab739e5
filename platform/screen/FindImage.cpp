#include "platform/screen/FindImage.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A pointer of 24 × 24 over a window of 268 × 322 hides 0.7 % of it.
constexpr int MostDifferingPerMille = 10;

bool RowAt(const QImage& within, const QImage& picture, int row, QPoint at)
{
    const auto* seen = reinterpret_cast<const QRgb*>(within.constScanLine(at.y() + row)) + at.x();
    const auto* wanted = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
    return std::memcmp(seen, wanted, sizeof(QRgb) * static_cast<size_t>(picture.width())) == 0;
}

bool MostlyAt(const QImage& within, const QImage& picture, QPoint at)
{
    const qint64 allowed =
        static_cast<qint64>(picture.width()) * picture.height() * MostDifferingPerMille / 1000;
    qint64 differing = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* seen = reinterpret_cast<const QRgb*>(within.constScanLine(at.y() + y)) + at.x();
        const auto* wanted = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (seen[x] != wanted[x] && ++differing > allowed) {
                return false;
            }
        }
    }
    return true;
}

/// The row of `rows` in which the colour changes most often along it: a plain row would match
/// every plain stretch of the screen.
int MostVariedRow(const QImage& picture, int first, int end)
{
    int best = first;
    int bestChanges = -1;
    for (int y = first; y < end; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        int changes = 0;
        for (int x = 1; x < picture.width(); ++x) {
            changes += pixels[x] != pixels[x - 1] ? 1 : 0;
        }
        if (changes > bestChanges) {
            best = y;
            bestChanges = changes;
        }
    }
    return best;
}

} // namespace

std::optional<QPoint> FindImage(const QImage& within, const QImage& picture)
{
    if (picture.isNull() || within.width() < picture.width() ||
        within.height() < picture.height()) {
        return std::nullopt;
    }
    // Compared as opaque 32-bit pixels: the copy's and the picture's formats may differ.
    const QImage seen = within.convertToFormat(QImage::Format_RGB32);
    const QImage wanted = picture.convertToFormat(QImage::Format_RGB32);
    // One row from each half: a pointer or a caret never covers both.
    const int half = wanted.height() / 2;
    const int upper = MostVariedRow(wanted, 0, std::max(half, 1));
    const int lower = MostVariedRow(wanted, half, wanted.height());
    for (int y = 0; y + wanted.height() <= seen.height(); ++y) {
        for (int x = 0; x + wanted.width() <= seen.width(); ++x) {
            const QPoint at(x, y);
            if ((RowAt(seen, wanted, upper, at) || RowAt(seen, wanted, lower, at)) &&
                MostlyAt(seen, wanted, at)) {
                return at;
            }
        }
    }
    return std::nullopt;
}

} // namespace platform
