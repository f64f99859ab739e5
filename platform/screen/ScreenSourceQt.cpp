#include "platform/screen/ScreenSourceQt.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace platform {

namespace {

// A screen's rectangle in device pixels: its logical origin scaled by its own ratio.
QRect DeviceGeometry(const QScreen* screen)
{
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry();
    return {QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
            QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))};
}

} // namespace

QPoint ScreenSourceQt::PointerPosition()
{
    const QPoint logical = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(logical);
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    return {qRound(logical.x() * ratio), qRound(logical.y() * ratio)};
}

void ScreenSourceQt::CopyBlock(const QRect& source, QImage& target, const QPoint& at)
{
    QPainter painter(&target);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect device = DeviceGeometry(screen);
        const QRect part = source.intersected(device);
        if (part.isEmpty()) {
            continue;
        }
        const qreal ratio = screen->devicePixelRatio();
        const QPoint local = part.topLeft() - device.topLeft();
        // grabWindow takes logical coordinates; grab a little more and crop in device pixels.
        const QRect logical(qFloor(local.x() / ratio), qFloor(local.y() / ratio),
                            qCeil(part.width() / ratio) + 1, qCeil(part.height() / ratio) + 1);
        QImage grabbed =
            screen->grabWindow(0, logical.x(), logical.y(), logical.width(), logical.height())
                .toImage();
        // The grab carries the screen's pixel ratio, which would make the painter shrink it;
        // its pixels are meant one to one.
        grabbed.setDevicePixelRatio(1);
        const QPoint offset(local.x() - qRound(logical.x() * ratio),
                            local.y() - qRound(logical.y() * ratio));
        painter.drawImage(at + part.topLeft() - source.topLeft(), grabbed,
                          QRect(offset, part.size()));
    }
}

} // namespace platform
