#include "platform/widgets/Shape.h"

#include <QColor>
#include <QPainter>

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
    const int w = width();
    const int h = height();
    painter.fillRect(0, 0, w, 1, mask);
    painter.fillRect(0, h - 1, w, 1, mask);
    painter.fillRect(0, 0, 1, h, mask);
    painter.fillRect(w - 1, 0, 1, h, mask);
}

} // namespace platform
