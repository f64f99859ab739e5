#include "platform/StretchCopy.h"

#include <QImage>
#include <QVarLengthArray>

#include <cstring>

void StretchCopy(const QImage& source, const QRect& sourceRect, QImage& target,
                 const QRect& targetRect)
{
    if (sourceRect.isEmpty() || targetRect.isEmpty()) {
        return;
    }
    const QRect clipped = targetRect.intersected(target.rect());
    if (clipped.isEmpty()) {
        return;
    }
    // Column map once per copy: target column -> source column; on the stack for the sizes
    // a tick uses.
    constexpr qsizetype TypicalWidth = 256;
    QVarLengthArray<int, TypicalWidth> columns(clipped.width());
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
        const qint64 offset = qint64(x - targetRect.left()) * sourceRect.width();
        columns[x - clipped.left()] =
            sourceRect.left() + static_cast<int>(offset / targetRect.width());
    }
    const bool columnsInside = columns.front() >= 0 && columns.back() < source.width();
    const size_t rowBytes = static_cast<size_t>(columns.size()) * sizeof(QRgb);
    const QRgb* previousOut = nullptr;
    int previousY = -1;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const qint64 offset = qint64(y - targetRect.top()) * sourceRect.height();
        const int sourceY = sourceRect.top() + static_cast<int>(offset / targetRect.height());
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y)) + clipped.left();
        if (sourceY < 0 || sourceY >= source.height()) {
            continue;
        }
        if (columnsInside && previousOut != nullptr && sourceY == previousY) {
            // An enlarged row repeats the one above it.
            std::memcpy(out, previousOut, rowBytes);
            continue;
        }
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sourceY));
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const int sourceX = columns[i];
            out[i] = sourceX >= 0 && sourceX < source.width() ? in[sourceX] : out[i];
        }
        previousOut = out;
        previousY = sourceY;
    }
}
