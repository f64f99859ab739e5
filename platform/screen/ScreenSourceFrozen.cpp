/*
 * Serves the sampler from still copies: PointAt chooses a copy and a pixel in it, and CopyBlock
 * then reads from that one copy, clipped to its edges and the target's.
 */
#include "platform/screen/ScreenSourceFrozen.h"

#include <QImage>

namespace platform {

ScreenSourceFrozen::ScreenSourceFrozen(std::vector<OutputCopy> copies) : m_copies(std::move(copies))
{}

void ScreenSourceFrozen::PointAt(size_t copy, QPoint pixel)
{
    // A bad index leaves the previous copy and pixel in force together.
    if (copy < m_copies.size()) {
        m_copy = copy;
        m_pixel = pixel;
    }
}

void ScreenSourceFrozen::CopyBlock(const QRect& source, QImage& target, const QPoint& at)
{
    if (m_copy >= m_copies.size() || target.isNull()) {
        return;
    }
    const QImage& pixels = m_copies[m_copy].pixels;
    const QRect inside = source & pixels.rect();
    if (inside.isEmpty()) {
        return;
    }
    // One to one, whatever the images' device pixel ratios say.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        // With source.top() at -2 and at.y() at 5, copy row 0 lands on target row 7.
        const int ty = at.y() + y - source.top();
        if (ty < 0 || ty >= target.height()) {
            continue;
        }
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int tx = at.x() + x - source.left();
            if (tx >= 0 && tx < target.width()) {
                target.setPixel(tx, ty, pixels.pixel(x, y));
            }
        }
    }
}

} // namespace platform
