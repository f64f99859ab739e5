#pragma once

#include <QRect>

class QImage;

namespace platform {

/// Copies `source` onto `target`, stretching or shrinking by pixel replication: every target
/// pixel takes the source pixel its position maps to, with no smoothing. Enlarging 15 pixels to
/// 80 gives runs of 5 or 6 pixels, contiguous and in order. Nothing outside `targetRect` changes.
void StretchCopy(const QImage& source, const QRect& sourceRect, QImage& target,
                 const QRect& targetRect);

} // namespace platform
