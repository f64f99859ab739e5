#include "platform/widgets/BarCombo.h"

#include "platform/settings/Utf8Cut.h"
#include "platform/widgets/DropDownBox.h"
#include "platform/widgets/DropDownPopup.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemDelegate>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>
#include <QStringListModel>
#include <QStyle>
#include <QVBoxLayout>
#include <QValidator>
#include <QWheelEvent>

#include <algorithm>

namespace platform {

namespace {

constexpr int CaptionSpacing = 4;
// One notch of a mouse wheel.
constexpr int WheelNotch = 120;

bool IsLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

qsizetype FirstLineBreak(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsLineBreak(text.at(i))) {
            return i;
        }
    }
    return -1;
}

// QLineEdit takes pasted or dropped line breaks into its one line. Here, as in single-line fields
// on the desktop, an insertion keeps its text up to its first line break. Typing enters no break,
// so every break comes with the insertion that ends at the cursor.
class SingleLineValidator final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        const qsizetype cut = FirstLineBreak(input);
        if (cut < 0) {
            return Acceptable;
        }
        const qsizetype insertionEnd = pos > cut ? pos : input.size();
        input.remove(cut, insertionEnd - cut);
        pos = static_cast<int>(cut);
        const qsizetype left = FirstLineBreak(input);
        if (left >= 0) {
            input.truncate(left);
        }
        return Acceptable;
    }
};

} // namespace

BarCombo::BarCombo(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(CaptionSpacing);
    m_caption = new QLabel(this);
    m_caption->setTextFormat(Qt::PlainText);

    m_model = new QStringListModel(this);
    m_box = new DropDownBox(this, [this] {
        if (DroppedDown()) {
            HideDropDown();
        } else {
            ShowDropDown();
        }
    });
    m_box->setObjectName(QStringLiteral("editor"));
    m_edit = new QLineEdit(m_box);
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setFrame(false);
    m_edit->setValidator(new SingleLineValidator(m_edit));
    m_box->SetEdit(m_edit);
    // Not a Tab stop: the field takes the focus by a click only.
    m_box->setFocusPolicy(Qt::ClickFocus);
    m_edit->setFocusPolicy(Qt::ClickFocus);
    m_box->installEventFilter(this);
    m_edit->installEventFilter(this);

    // The drop-down list: a popup window of the field's own, so opening it keeps the edit.
    m_popup = new DropDownPopup(this);
    m_popup->setObjectName(QStringLiteral("dropDown"));
    // The field's font and colours, as a combo box gives its list.
    m_popup->setAttribute(Qt::WA_WindowPropagation);
    m_popup->setFrameStyle(style()->styleHint(QStyle::SH_ComboBox_PopupFrameStyle, nullptr, this));
    auto* popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(m_popup);
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new QItemDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // Each entry shows from its start and is cut at the list's edge, so two templates that
    // differ in the middle never look alike.
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list takes the popup's size, however few rows it has.
    m_list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    popupLayout->addWidget(m_list);
    m_popup->setFocusProxy(m_list);
    m_popup->installEventFilter(this);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);

    layout->addWidget(m_caption);
    layout->addWidget(m_box);
    layout->addStretch();

    connect(qApp, &QApplication::focusChanged, this, &BarCombo::FocusChanged);
}

BarCombo::~BarCombo()
{
    // The children still lose the focus while they are destroyed; this object must not hear it.
    disconnect(qApp, nullptr, this, nullptr);
    WatchWindow(false);
}

void BarCombo::SetCaption(const QString& caption)
{
    m_caption->setText(caption);
    // Screen readers name the edit box by its caption (a caption without "&" claims no
    // mnemonic through its buddy).
    m_caption->setBuddy(m_edit);
    m_edit->setAccessibleName(caption);
}

void BarCombo::SetEditWidth(int width)
{
    m_box->setFixedWidth(width);
}

void BarCombo::SetText(const QString& text)
{
    AssignText(text, false);
}

QString BarCombo::EditText() const
{
    return m_edit->text();
}

int BarCombo::Count() const
{
    return m_model->rowCount();
}

QString BarCombo::Item(int index) const
{
    return m_model->data(m_model->index(index)).toString();
}

void BarCombo::AppendItem(const QString& item)
{
    const int row = Count();
    m_model->insertRows(row, 1);
    m_model->setData(m_model->index(row), item);
    SyncListIndex();
}

void BarCombo::InsertItemAtTop(const QString& item)
{
    m_model->insertRows(0, 1);
    m_model->setData(m_model->index(0), item);
    SyncListIndex();
}

void BarCombo::MoveItemToTop(int index)
{
    if (index <= 0 || index >= Count()) {
        return;
    }
    m_model->moveRows(QModelIndex(), index, 1, QModelIndex(), 0);
    SyncListIndex();
}

int BarCombo::IndexOf(const QString& text) const
{
    const QStringList items = m_model->stringList();
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (QString::compare(items.at(i), text, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void BarCombo::ShowDropDown()
{
    if (Count() == 0 || DroppedDown()) {
        return;
    }
    if (!m_box->hasFocus()) {
        m_box->setFocus(Qt::MouseFocusReason);
    }
    SyncListIndex();
    if (m_list->currentIndex().isValid()) {
        m_list->scrollTo(m_list->currentIndex());
    }
    m_list->setVerticalScrollBarPolicy(Count() > DropDownCount ? Qt::ScrollBarAlwaysOn
                                                               : Qt::ScrollBarAlwaysOff);
    m_listPressed = false;
    m_dragChoosing = false;
    m_openedAt = QCursor::pos();
    m_list->setFocus(Qt::PopupFocusReason);
    // Sized once shown: only then does the list have the field's font and the style's frame.
    m_popup->setGeometry(QRect(m_box->mapToGlobal(QPoint(0, m_box->height())), m_box->size()));
    m_popup->show();
    const int rows = std::min(Count(), DropDownCount);
    const int height = rows * m_list->sizeHintForRow(0) + 2 * m_popup->frameWidth();
    // Over the field's bottom line, as a combo box places its list.
    QRect place(m_box->mapToGlobal(QPoint(0, m_box->height() - 1)), QSize(m_box->width(), height));
    if (const QScreen* screen = m_box->screen()) {
        // Above the field where the screen ends below it.
        if (place.bottom() > screen->availableGeometry().bottom()) {
            place.moveBottom(m_box->mapToGlobal(QPoint(0, 0)).y() - 1);
        }
    }
    m_popup->setGeometry(place);
    m_box->SetDroppedDown(true);
}

void BarCombo::HideDropDown()
{
    if (DroppedDown()) {
        m_popup->hide();
    }
}

bool BarCombo::DroppedDown() const
{
    return m_popup->isVisible();
}

bool BarCombo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_box || watched == m_edit) {
        switch (event->type()) {
        case QEvent::KeyPress:
            return EditorKeyPress(static_cast<QKeyEvent*>(event));
        case QEvent::ShortcutOverride:
            return EditorShortcutOverride(static_cast<QKeyEvent*>(event));
        case QEvent::Wheel:
            return EditorWheel(static_cast<QWheelEvent*>(event));
        default:
            return QWidget::eventFilter(watched, event);
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        return ListKeyPress(static_cast<QKeyEvent*>(event));
    }
    if (watched == m_list->viewport()) {
        return ListMouse(event);
    }
    if (watched == m_popup) {
        if (event->type() == QEvent::Hide) {
            m_box->SetDroppedDown(false);
        } else if (event->type() == QEvent::MouseButtonPress) {
            // A press outside the open list closes it; a press on the field's own box is not
            // handed on as well, or the drop-down button would open the list again at once.
            const auto* press = static_cast<QMouseEvent*>(event);
            const QPoint onBox = m_box->mapFromGlobal(press->globalPosition().toPoint());
            if (m_box->rect().contains(onBox)) {
                m_popup->setAttribute(Qt::WA_NoMouseReplay);
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (m_editing && press && watched->isWidgetType() &&
        QApplication::activePopupWidget() == nullptr) {
        PressOutside(static_cast<QWidget*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

void BarCombo::PressOutside(const QWidget* watched)
{
    if (Owns(watched)) {
        return;
    }
    // A click on something that takes no focus leaves the field all the same.
    Discard();
    ReturnFocus();
}

bool BarCombo::EditorKeyPress(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Commit();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            return false;
        }
        Commit();
        return true;
    case Qt::Key_Escape:
        Discard();
        ReturnFocus();
        return true;
    case Qt::Key_F4:
        if (modifiers != Qt::NoModifier) {
            return false;
        }
        ShowDropDown();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers == Qt::AltModifier) {
            ShowDropDown();
        } else if (modifiers == Qt::NoModifier) {
            Step(event->key() == Qt::Key_Up ? -1 : 1);
        }
        // Consumed with any modifier: the line edit would move its cursor to an end.
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool BarCombo::ListKeyPress(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const QModelIndex current = m_list->currentIndex();
    const bool marked = current.isValid() && m_list->selectionModel()->isSelected(current);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        HideDropDown();
        if (marked) {
            EntryChosen(current.row());
        }
        return true;
    case Qt::Key_Escape:
    case Qt::Key_F4:
        HideDropDown();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers == Qt::AltModifier) {
            HideDropDown();
            return true;
        }
        if (modifiers == Qt::NoModifier && !marked) {
            // With no entry marked, the first arrow key marks the first entry.
            const QModelIndex first = m_model->index(0);
            m_list->setCurrentIndex(first);
            m_list->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool BarCombo::ListMouse(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // A press on the arrow held and dragged down the list chooses where it is let go, as
        // in any drop-down field; a click's own jitter does not.
        if ((move->buttons() & Qt::LeftButton) != 0 &&
            (move->globalPosition().toPoint() - m_openedAt).manhattanLength() >=
                QApplication::startDragDistance()) {
            m_dragChoosing = true;
        }
        // The entry under the pointer is marked, as in any drop-down list.
        const QModelIndex under = m_list->indexAt(move->position().toPoint());
        if (under.isValid() && under != m_list->currentIndex()) {
            m_list->setCurrentIndex(under);
            m_list->selectionModel()->select(under, QItemSelectionModel::ClearAndSelect);
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_listPressed = true;
        return false;
    case QEvent::MouseButtonRelease: {
        const auto* release = static_cast<QMouseEvent*>(event);
        const QModelIndex under = m_list->indexAt(release->position().toPoint());
        // The release of the click that opened the list chooses nothing, unless that press
        // was dragged into the list.
        if (release->button() != Qt::LeftButton || !(m_listPressed || m_dragChoosing) ||
            !under.isValid()) {
            return false;
        }
        HideDropDown();
        EntryChosen(under.row());
        return true;
    }
    default:
        return false;
    }
}

bool BarCombo::EditorShortcutOverride(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2) {
        // F2 belongs to the window's capture action, also while the user edits.
        event->ignore();
        return true;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_F4:
        if (modifiers == Qt::NoModifier) {
            event->accept();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool BarCombo::EditorWheel(const QWheelEvent* event)
{
    // Consumed even when not editing: the wheel over the field steps only an edit.
    if (!m_editing) {
        return true;
    }
    m_wheelRemainder += event->angleDelta().y();
    while (m_wheelRemainder >= WheelNotch) {
        m_wheelRemainder -= WheelNotch;
        Step(-1);
    }
    while (m_wheelRemainder <= -WheelNotch) {
        m_wheelRemainder += WheelNotch;
        Step(1);
    }
    return true;
}

void BarCombo::FocusChanged(QWidget* old, QWidget* now)
{
    const bool wasInside = Owns(old);
    const bool isInside = Owns(now);
    if (isInside && !wasInside) {
        if (old != nullptr) {
            m_returnFocus = old;
        }
        if (!m_editing) {
            BeginEdit();
        }
        return;
    }
    if (wasInside && !isInside && m_editing) {
        Discard();
        if (now == nullptr && !window()->isActiveWindow()) {
            // Switched to another program: the field is left as by a click elsewhere, so the
            // window comes back with the focus where it was before editing.
            ReturnFocus();
        }
    }
}

void BarCombo::BeginEdit()
{
    m_editing = true;
    m_stepIndex = m_itemIndex;
    m_wheelRemainder = 0;
    ShowEditText(m_itemIndex >= 0 ? Item(m_itemIndex) : m_text);
    WatchWindow(true);
}

void BarCombo::EndEdit()
{
    if (!m_editing) {
        return;
    }
    m_editing = false;
    WatchWindow(false);
}

void BarCombo::WatchWindow(bool on)
{
    // While editing, presses anywhere else in this window end the edit, also on controls that
    // take no focus (labels, tool buttons).
    for (const QPointer<QWidget>& widget : std::as_const(m_watched)) {
        if (widget != nullptr) {
            widget->removeEventFilter(this);
        }
    }
    m_watched.clear();
    if (!on) {
        return;
    }
    QWidget* top = window();
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* widget : std::as_const(widgets)) {
        if (!Owns(widget) && !widget->isWindow()) {
            widget->installEventFilter(this);
            m_watched.append(widget);
        }
    }
    if (top != this && !Owns(top)) {
        top->installEventFilter(this);
        m_watched.append(top);
    }
}

void BarCombo::Commit()
{
    AssignText(CutToUtf8Bytes(m_edit->text(), MaxCommitBytes), false);
    ReturnFocus();
    // Without a control to go back to the field may still hold the focus; the edit is over.
    Discard();
}

void BarCombo::Discard()
{
    EndEdit();
    ShowCommitted();
}

void BarCombo::ReturnFocus()
{
    QWidget* target = m_returnFocus;
    if (target != nullptr && target->window() == window() && target->isVisible() &&
        target->isEnabled() && target->focusPolicy() != Qt::NoFocus) {
        target->setFocus(Qt::OtherFocusReason);
    } else if (m_box->hasFocus()) {
        m_edit->clearFocus();
    }
}

void BarCombo::Step(int delta)
{
    const int count = Count();
    if (!m_editing || count == 0 || (m_stepIndex < 0 && delta < 0)) {
        return;
    }
    const int next = m_stepIndex < 0 ? 0 : std::clamp(m_stepIndex + delta, 0, count - 1);
    if (next == m_stepIndex) {
        return;
    }
    m_stepIndex = next;
    m_edit->setText(Item(next));
    m_edit->selectAll();
}

void BarCombo::EntryChosen(int index)
{
    if (index < 0 || index >= Count()) {
        return;
    }
    m_stepIndex = index;
    if (m_editing) {
        ShowEditText(Item(index));
    }
    if (index == m_itemIndex) {
        return;
    }
    m_itemIndex = index;
    AssignText(Item(index), true);
}

void BarCombo::AssignText(const QString& text, bool raiseAlways)
{
    const bool changed = text != m_text;
    m_text = text;
    if (m_itemIndex < 0 || m_itemIndex >= Count() || Item(m_itemIndex) != text) {
        m_itemIndex = IndexOf(text);
    }
    SyncListIndex();
    if (!m_editing) {
        ShowCommitted();
    } else if (changed) {
        ShowEditText(text);
        m_stepIndex = m_itemIndex;
    }
    if (changed || raiseAlways) {
        Q_EMIT OnChange();
    }
}

void BarCombo::ShowCommitted()
{
    if (m_edit->text() != m_text) {
        m_edit->setText(m_text);
    }
    // The start of a long template tells more than its end.
    m_edit->setCursorPosition(0);
}

void BarCombo::ShowEditText(const QString& text)
{
    if (m_edit->text() != text) {
        m_edit->setText(text);
    }
}

void BarCombo::SyncListIndex()
{
    // The list marks the current entry; with none, nothing is marked until the first arrow key.
    if (m_itemIndex >= 0 && m_itemIndex < Count()) {
        const QModelIndex current = m_model->index(m_itemIndex);
        m_list->setCurrentIndex(current);
        m_list->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    } else {
        m_list->selectionModel()->clear();
    }
}

bool BarCombo::Owns(const QWidget* widget) const
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w == this) {
            return true;
        }
    }
    return false;
}

} // namespace platform
