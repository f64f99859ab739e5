/*
 * Draws plain text on a single line from the top-left corner, measuring and painting with the same
 * flags so that the size hint fits what is drawn.
 */
#include "platform/CaptionLabel.h"

#include <QPainter>

namespace platform {

namespace {
constexpr int Flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;
}

CaptionLabel::CaptionLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QSize CaptionLabel::sizeHint() const
{
    return fontMetrics().size(Flags, text());
}

void CaptionLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Flags, text());
}

} // namespace platform
