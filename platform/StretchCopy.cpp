#include "platform/StretchCopy.h"

#include <QImage>

#include <vector>

void StretchCopy(const QImage& source, const QRect& sourceRect, QImage& target,
                 const QRect& targetRect)
{
    if (sourceRect.isEmpty() || targetRect.isEmpty()) {
        return;
    }
    const QRect clipped = targetRect.intersected(target.rect());
    // Column map once per copy: target column -> source column.
    std::vector<int> columns(static_cast<size_t>(clipped.width()));
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
        const qint64 offset = qint64(x - targetRect.left()) * sourceRect.width();
        columns[static_cast<size_t>(x - clipped.left())] =
            sourceRect.left() + static_cast<int>(offset / targetRect.width());
    }
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const qint64 offset = qint64(y - targetRect.top()) * sourceRect.height();
        const int sourceY = sourceRect.top() + static_cast<int>(offset / targetRect.height());
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y)) + clipped.left();
        if (sourceY < 0 || sourceY >= source.height()) {
            continue;
        }
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sourceY));
        for (size_t i = 0; i < columns.size(); ++i) {
            const int sourceX = columns[i];
            if (sourceX >= 0 && sourceX < source.width()) {
                out[i] = in[sourceX];
            }
        }
    }
}
