#include "platform/widgets/GroupBoxStyle.h"

#include "platform/widgets/TextBaseline.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QStyleOptionGroupBox>

namespace platform {

namespace {

const QStyleOptionGroupBox* PlainGroupBox(QStyle::ComplexControl control,
                                          const QStyleOptionComplex* option)
{
    if (control != QStyle::CC_GroupBox) {
        return nullptr;
    }
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (box == nullptr || (box->subControls & QStyle::SC_GroupBoxCheckBox) != 0) {
        return nullptr;
    }
    return box;
}

constexpr int CaptionFlags =
    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;

QRect CaptionRect(const QStyleOptionGroupBox* box)
{
    if (box->text.isEmpty()) {
        return {};
    }
    const QSize size = box->fontMetrics.size(CaptionFlags, box->text);
    return {box->rect.left() + GroupBoxStyle::CaptionIndent, box->rect.top(), size.width(),
            box->fontMetrics.height()};
}

// Whether any of `rect` (in the painter's coordinates) is to be painted now. A repaint of another
// part of the box, such as the strip a shorter live text uncovers, then leaves the caption alone,
// which would otherwise be measured and laid out anew each time.
bool Exposed(const QPainter& painter, const QRect& rect)
{
    const QPaintEngine* engine = painter.paintEngine();
    const QRegion painted = engine != nullptr ? engine->systemClip() : QRegion();
    return painted.isEmpty() ||
           painted.intersects(painter.deviceTransform().mapRect(QRectF(rect)).toAlignedRect());
}

} // namespace

GroupBoxStyle::GroupBoxStyle() = default;

QRect GroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                    SubControl subControl, const QWidget* widget) const
{
    const QStyleOptionGroupBox* box = PlainGroupBox(control, option);
    if (box == nullptr) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const int textHeight = box->fontMetrics.height();
    switch (subControl) {
    case SC_GroupBoxFrame:
        return box->rect.adjusted(0, FrameTop(textHeight), 0, 0);
    case SC_GroupBoxLabel:
        return CaptionRect(box);
    case SC_GroupBoxContents:
        return box->rect.adjusted(ClientInset, textHeight + ClientInset, -ClientInset,
                                  -ClientInset);
    default:
        return {};
    }
}

void GroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const
{
    const QStyleOptionGroupBox* box = PlainGroupBox(control, option);
    if (box == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    if ((box->features & QStyleOptionFrame::Flat) == 0) {
        // An etched rectangle: the shadow outline, and one pixel right and down a light one.
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        painter->setPen(box->palette.color(QPalette::Light));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame.adjusted(1, 1, -1, -1));
        painter->setPen(box->palette.color(QPalette::Dark));
        painter->drawRect(frame.adjusted(0, 0, -2, -2));
    }
    // The caption's line is checked first: measuring the caption is itself a layout.
    const QRect captionLine(box->rect.left(), box->rect.top(), box->rect.width(),
                            box->fontMetrics.height());
    const QRect caption = Exposed(*painter, captionLine) ? CaptionRect(box) : QRect();
    if (!caption.isEmpty()) {
        // The caption cuts the frame's top line: its cell takes the window's colour.
        painter->fillRect(caption, box->palette.window());
        // Written whole, on the baseline the window font puts it, also where the fallback face
        // of Japanese characters has taller lines than the cell.
        const QRect text = caption.translated(0, -FallbackDrop(painter->font(), box->text));
        proxy()->drawItemText(painter, text, CaptionFlags | Qt::TextDontClip, box->palette,
                              (box->state & State_Enabled) != 0, box->text, QPalette::WindowText);
    }
    painter->restore();
}

} // namespace platform
