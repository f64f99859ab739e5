#include "platform/widgets/DropDownBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

namespace {

// The lowest text line a combo box gives room for, and the room around it.
constexpr int MinTextHeight = 14;
constexpr int TextPadding = 2;

} // namespace

DropDownBox::DropDownBox(QWidget* parent, std::function<void()> buttonPressed)
    : QWidget(parent), m_buttonPressed(std::move(buttonPressed))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DropDownBox::SetEdit(QLineEdit* edit)
{
    m_edit = edit;
    setFocusProxy(edit);
    PlaceEdit();
}

void DropDownBox::SetDroppedDown(bool down)
{
    m_down = down;
    update();
}

QSize DropDownBox::sizeHint() const
{
    // As a combo box sizes itself for one line of text beside a small icon.
    const int iconHeight = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int textHeight =
        std::max(static_cast<int>(std::ceil(QFontMetricsF(font()).height())), MinTextHeight);
    const QSize contents(0, std::max(textHeight, iconHeight) + TextPadding);
    const QStyleOptionComboBox option = Option();
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this);
}

bool DropDownBox::OnButton(const QPoint& pos) const
{
    const QStyleOptionComboBox option = Option();
    return style()->hitTestComplexControl(QStyle::CC_ComboBox, &option, pos, this) ==
           QStyle::SC_ComboBoxArrow;
}

void DropDownBox::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawComplexControl(QStyle::CC_ComboBox, Option());
}

void DropDownBox::resizeEvent(QResizeEvent* /*event*/)
{
    PlaceEdit();
}

void DropDownBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        updateGeometry();
        PlaceEdit();
    }
    QWidget::changeEvent(event);
}

void DropDownBox::mousePressEvent(QMouseEvent* event)
{
    // A press on the frame stays in the field, as one on its edit box does.
    event->accept();
    if (event->button() == Qt::LeftButton && OnButton(event->position().toPoint())) {
        m_buttonPressed();
    }
}

// A right click on the frame gives the edit box's menu, as anywhere in the field.
void DropDownBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_edit != nullptr) {
        QContextMenuEvent forwarded(event->reason(), m_edit->mapFromGlobal(event->globalPos()),
                                    event->globalPos(), event->modifiers());
        QApplication::sendEvent(m_edit, &forwarded);
    }
}

QStyleOptionComboBox DropDownBox::Option() const
{
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.frame = true;
    option.subControls = QStyle::SC_All;
    option.iconSize = QSize(style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this),
                            style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this));
    if (m_down) {
        option.activeSubControls = QStyle::SC_ComboBoxArrow;
        option.state |= QStyle::State_On | QStyle::State_Sunken;
    }
    if (m_edit != nullptr) {
        option.currentText = m_edit->text();
    }
    return option;
}

void DropDownBox::PlaceEdit()
{
    if (m_edit == nullptr) {
        return;
    }
    const QStyleOptionComboBox option = Option();
    m_edit->setGeometry(
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this));
}

} // namespace platform
