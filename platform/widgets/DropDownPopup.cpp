/*
 * Lets the widget's style paint the whole panel; QFrame's own frame drawing never runs.
 */
#include "platform/widgets/DropDownPopup.h"

#include <QPainter>
#include <QStyleOption>

namespace platform {

void DropDownPopup::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // initFrom does not set the raised flag itself.
    option.state |= QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelMenu, &option, &painter, this);
}

} // namespace platform
