#include "platform/widgets/ListBox.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace platform {

ListBox::ListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setUniformItemSizes(true);
}

void ListBox::OpenContextMenuFromKeyboard()
{
    // At the current line when it is in view, else at the top left.
    QPoint at(0, 0);
    const QRect line = visualRect(currentIndex());
    if (line.isValid() && viewport()->rect().intersects(line)) {
        at = QPoint(line.left(), line.center().y());
    }
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport(), &menu);
}

std::vector<bool> ListBox::SelectedLines() const
{
    std::vector<bool> selected(static_cast<size_t>(count()), false);
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            selected[static_cast<size_t>(row)] = true;
        }
    }
    return selected;
}

bool ListBox::HasSelection() const
{
    return selectionModel()->hasSelection();
}

void ListBox::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        event->ignore(); // the list has no copy key; only the Copy command copies
        return;
    }
    if (event->key() == Qt::Key_F10 &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        // The desktop's other context-menu key; X11 sends no context-menu event for it.
        OpenContextMenuFromKeyboard();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void ListBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept(); // the context menu follows; the selection stays as it is
        return;
    }
    QListWidget::mousePressEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

void ListBox::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (count() != 0 || !hasFocus()) {
        return;
    }
    // The view draws the focus mark with its current line, which an empty list lacks; a line
    // without text is drawn in its place, only its focus showing.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral(" ");
    option.state |= QStyle::State_HasFocus;
    const int height =
        style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
    option.rect = QRect(0, 0, viewport()->width(), height);
    option.text.clear();
    QPainter painter(viewport());
    style()->drawControl(QStyle::CE_ItemViewItem, &option, &painter, this);
}

} // namespace platform
