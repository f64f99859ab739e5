#include "platform/StretchCopy.h"

#include <QImage>
#include <QPainter>

namespace platform {

void StretchCopy(const QImage& source, const QRect& sourceRect, QImage& target,
                 const QRect& targetRect)
{
    QPainter painter(&target);
    // Plain copy, and no SmoothPixmapTransform: Qt scales by nearest neighbour.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(targetRect, source, sourceRect);
}

} // namespace platform
