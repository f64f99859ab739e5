#include "platform/widgets/StretchCopy.h"

#include <QImage>
#include <QPainter>
#include <QVarLengthArray>

#include <cstring>

namespace {

bool IsPlain32(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
}

// Nearest-neighbour steps as Qt's raster engine takes them, in 16.16 fixed point: a step of
// the source length over the target length, starting half a step in. Exact halves round as
// Qt's do, which a plain division would not.
struct Steps {
    Steps(int sourceStart, int sourceLength, int targetLength)
        : step(static_cast<qint64>(FixedOne / (static_cast<double>(targetLength) / sourceLength))),
          start(static_cast<qint64>(sourceStart) * FixedOne + step / 2)
    {}
    int Index(int at) const { return static_cast<int>((start + at * step) >> FixedShift); }

    static constexpr int FixedShift = 16;
    static constexpr qint64 FixedOne = qint64{1} << FixedShift;
    qint64 step;
    qint64 start;
};

} // namespace

namespace platform {

void StretchCopy(const QImage& source, const QRect& sourceRect, QImage& target,
                 const QRect& targetRect)
{
    // The sampler's own case, once per tick: enlarging 32-bit pixels of one format, both
    // rectangles inside their images. Replicating directly costs a small part of a painter's
    // set-up and scaling.
    if (source.format() == target.format() && IsPlain32(source) && !sourceRect.isEmpty() &&
        targetRect.width() >= sourceRect.width() && targetRect.height() >= sourceRect.height() &&
        source.rect().contains(sourceRect) && target.rect().contains(targetRect)) {
        const Steps across(sourceRect.left(), sourceRect.width(), targetRect.width());
        const Steps down(sourceRect.top(), sourceRect.height(), targetRect.height());
        QVarLengthArray<int, 256> columns(targetRect.width());
        for (int x = 0; x < targetRect.width(); ++x) {
            columns[x] = across.Index(x);
        }
        const auto rowBytes = static_cast<size_t>(targetRect.width()) * sizeof(QRgb);
        const QRgb* previous = nullptr;
        int previousIndex = -1;
        for (int y = 0; y < targetRect.height(); ++y) {
            const int index = down.Index(y);
            auto* out =
                reinterpret_cast<QRgb*>(target.scanLine(targetRect.top() + y)) + targetRect.left();
            if (index == previousIndex) {
                std::memcpy(out, previous, rowBytes); // a row repeated to enlarge
            } else {
                const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(index));
                for (int x = 0; x < targetRect.width(); ++x) {
                    out[x] = in[columns[x]];
                }
            }
            previous = out;
            previousIndex = index;
        }
        return;
    }
    QPainter painter(&target);
    // Plain copy, and no SmoothPixmapTransform: Qt scales by nearest neighbour.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(targetRect, source, sourceRect);
}

} // namespace platform
