#include "platform/ImageBox.h"

#include <QPainter>

ImageBox::ImageBox(QWidget* parent) : QWidget(parent)
{
    // Nothing of the parent needs repainting beneath an opaque picture, but an empty box must
    // let it show through, so the widget stays non-opaque.
    setAttribute(Qt::WA_NoSystemBackground);
}

void ImageBox::ClearPicture()
{
    if (m_picture.isNull()) {
        return;
    }
    m_picture = QImage();
    update();
}

QImage& ImageBox::Canvas()
{
    if (m_picture.isNull()) {
        m_picture = QImage(size(), QImage::Format_RGB32);
        m_picture.fill(Qt::white);
        update();
    }
    return m_picture;
}

void ImageBox::paintEvent(QPaintEvent* /*event*/)
{
    if (m_picture.isNull()) {
        return;
    }
    QPainter painter(this);
    // Each logical pixel becomes a block of device pixels; never smooth.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(QPoint(0, 0), m_picture.size()), m_picture);
}
