#include "platform/widgets/ImageBox.h"

#include "platform/widgets/AccessibleFactory.h"

#include <QPainter>

#include <cstring>

namespace {

// As QImage's own comparison, which reads RGB32 pixel by pixel; rows whose bytes are equal are
// equal, so at rest (nothing changed) a byte comparison gives the answer far sooner.
bool SamePicture(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull()) {
        return a.isNull() == b.isNull();
    }
    if (a.size() != b.size() || a.format() != b.format() || a.depth() % 8 != 0) {
        return a == b;
    }
    const auto rowBytes = static_cast<size_t>(a.width()) * static_cast<size_t>(a.depth() / 8);
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0) {
            return a == b; // bytes that mean nothing (RGB32's top byte) may differ
        }
    }
    return true;
}

} // namespace

namespace platform {

ImageBox::ImageBox(QWidget* parent) : QWidget(parent)
{
    InstallAccessibleFactory();
    // An empty box lets its parent show through; it is opaque only while a picture covers it.
    setAttribute(Qt::WA_NoSystemBackground);
}

void ImageBox::ClearPicture()
{
    if (m_picture.isNull()) {
        return;
    }
    m_picture = QImage();
    MarkChanged();
}

QImage& ImageBox::Canvas()
{
    if (m_picture.isNull()) {
        m_picture = QImage(size(), QImage::Format_RGB32);
        m_picture.fill(Qt::white);
        MarkChanged();
    }
    return m_picture;
}

void ImageBox::MarkChanged()
{
    if (isHidden()) {
        // Nothing to repaint (the scratch image is hidden for good): settled when shown.
        m_settleOnShow = true;
        return;
    }
    if (m_checkPending) {
        return;
    }
    m_checkPending = true;
    // Checked once the current handler is done: only the final picture counts, and a picture
    // whose pixels did not change (a pointer at rest) costs no repaint at all.
    QMetaObject::invokeMethod(this, &ImageBox::RepaintIfChanged, Qt::QueuedConnection);
}

void ImageBox::RepaintIfChanged()
{
    m_checkPending = false;
    if (SamePicture(m_picture, m_shown)) {
        return;
    }
    m_shown = m_picture;
    UpdateOpacity();
    update();
}

void ImageBox::showEvent(QShowEvent* /*event*/)
{
    if (m_settleOnShow) {
        m_settleOnShow = false;
        m_shown = m_picture;
        UpdateOpacity();
    }
}

void ImageBox::resizeEvent(QResizeEvent* /*event*/)
{
    UpdateOpacity();
}

void ImageBox::UpdateOpacity()
{
    // While the picture covers the whole control nothing beneath needs repainting with it, which
    // spares the panels and the group box a repaint on every tick.
    const bool covered =
        !m_picture.isNull() && m_picture.width() >= width() && m_picture.height() >= height();
    setAttribute(Qt::WA_OpaquePaintEvent, covered);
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

} // namespace platform
