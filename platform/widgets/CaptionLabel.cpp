#include "platform/widgets/CaptionLabel.h"

#include "platform/widgets/TextBaseline.h"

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
    // Japanese characters from the fallback face must not push the Latin text down; the few
    // pixels they then reach below the label's cell are theirs. The rise is exact, not a whole
    // logical pixel: at a fractional scale the remainder would move the text a device pixel.
    painter.drawText(QRectF(rect()).translated(0, -ExactFallbackDrop(font(), text())),
                     Flags | Qt::TextDontClip, text());
}

} // namespace platform
