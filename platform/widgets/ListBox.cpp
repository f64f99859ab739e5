#include "platform/widgets/ListBox.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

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

} // namespace platform
