#include "platform/widgets/Shape.h"

#include <QColor>
#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace platform {

namespace {

// The cross-hair's grey pen.
constexpr QRgb PenRgb = 0x808080;

} // namespace

Shape::Shape(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void Shape::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // dst AND NOT pen, written as dst AND (NOT pen with an opaque alpha): the backing store may
    // carry an alpha channel, which must survive the mask.
    const QRgb notPen = ~PenRgb | 0xFF000000u;
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    const QColor mask = QColor::fromRgba(notPen);
    // Drawn in device pixels: at a fractional scale a logical pixel begins on a whole device
    // pixel or inside one, and would come out one or two wide. Each line is the scale rounded,
    // along the outline's edge rounded to the nearest device pixel.
    const QTransform toDevice = painter.deviceTransform();
    const QRect edges = toDevice.mapRect(QRectF(rect())).toRect();
    const int across = std::max(1, qRound(toDevice.m11()));
    const int down = std::max(1, qRound(toDevice.m22()));
    painter.setWorldTransform(toDevice.inverted());
    painter.fillRect(edges.left(), edges.top(), edges.width(), down, mask);
    painter.fillRect(edges.left(), edges.bottom() + 1 - down, edges.width(), down, mask);
    painter.fillRect(edges.left(), edges.top(), across, edges.height(), mask);
    painter.fillRect(edges.right() + 1 - across, edges.top(), across, edges.height(), mask);
}

} // namespace platform
