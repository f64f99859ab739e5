#include "platform/BarCombo.h"

#include "platform/Utf8Cut.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringListModel>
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
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("editor"));
    m_combo->setModel(m_model);
    m_combo->setEditable(true);
    // QComboBox would complete inline while typing, compare without case and insert committed
    // text into its list; here typing changes only the edit text, and only the program changes
    // the history.
    m_combo->setCompleter(nullptr);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setMaxVisibleItems(DropDownCount);
    // Sizing to the contents would walk the whole history; the width is fixed anyway.
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_edit = m_combo->lineEdit();
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setValidator(new SingleLineValidator(m_edit));
    // QComboBox elides long entries in the middle, so two templates that differ there look alike;
    // each entry shows from its start and is cut at the list's edge.
    m_combo->view()->setTextElideMode(Qt::ElideNone);
    m_combo->view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop: the field takes the focus by a click only.
    m_combo->setFocusPolicy(Qt::ClickFocus);
    m_edit->setFocusPolicy(Qt::ClickFocus);
    // On editingFinished QComboBox selects the first entry matching the edit text without case
    // and reports it as activated; that would commit on every focus loss.
    QObject::disconnect(m_edit, &QLineEdit::editingFinished, m_combo, nullptr);
    QObject::disconnect(m_edit, &QLineEdit::returnPressed, m_combo, nullptr);
    m_combo->installEventFilter(this);
    m_edit->installEventFilter(this);
    // Created here so that this filter runs before the list's own.
    m_combo->view()->installEventFilter(this);

    layout->addWidget(m_caption);
    layout->addWidget(m_combo);
    layout->addStretch();

    connect(m_combo, &QComboBox::activated, this, &BarCombo::EntryChosen);
    connect(qApp, &QApplication::focusChanged, this, &BarCombo::FocusChanged);
}

BarCombo::~BarCombo()
{
    // The children still lose the focus while they are destroyed; this object must not hear it.
    disconnect(qApp, nullptr, this, nullptr);
    if (m_editing) {
        qApp->removeEventFilter(this);
    }
}

void BarCombo::SetCaption(const QString& caption)
{
    m_caption->setText(caption);
}

void BarCombo::SetEditWidth(int width)
{
    m_combo->setFixedWidth(width);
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
    const EditorState shown = SaveEditor();
    const int row = Count();
    m_model->insertRows(row, 1);
    m_model->setData(m_model->index(row), item);
    SyncListIndex();
    RestoreEditor(shown);
}

void BarCombo::InsertItemAtTop(const QString& item)
{
    const EditorState shown = SaveEditor();
    m_model->insertRows(0, 1);
    m_model->setData(m_model->index(0), item);
    SyncListIndex();
    RestoreEditor(shown);
}

void BarCombo::MoveItemToTop(int index)
{
    if (index <= 0 || index >= Count()) {
        return;
    }
    const EditorState shown = SaveEditor();
    m_model->moveRows(QModelIndex(), index, 1, QModelIndex(), 0);
    SyncListIndex();
    RestoreEditor(shown);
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

bool BarCombo::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the editor always, and on the application while editing, so an event may come
    // by twice; each handler acts only where it also consumes the event.
    if (watched == m_combo || watched == m_edit) {
        switch (event->type()) {
        case QEvent::KeyPress:
            return EditorKeyPress(static_cast<QKeyEvent*>(event));
        case QEvent::ShortcutOverride:
            return EditorShortcutOverride(static_cast<QKeyEvent*>(event));
        case QEvent::Wheel:
            return EditorWheel(static_cast<QWheelEvent*>(event));
        default:
            break;
        }
    }
    if (watched == m_combo->view() && event->type() == QEvent::KeyPress) {
        return ListKeyPress(static_cast<QKeyEvent*>(event));
    }
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (m_editing && press && watched->isWidgetType() && !Owns(static_cast<QWidget*>(watched)) &&
        QApplication::activePopupWidget() == nullptr) {
        // A click on something that takes no focus leaves the field all the same.
        Discard();
        ReturnFocus();
    }
    return QWidget::eventFilter(watched, event);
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
        m_combo->showPopup();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers == Qt::AltModifier) {
            m_combo->showPopup();
        } else if (modifiers == Qt::NoModifier) {
            Step(event->key() == Qt::Key_Up ? -1 : 1);
        }
        // Consumed with any modifier: QComboBox would step its own current index.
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
    // With no entry marked the list view takes its first row as current without showing it, and
    // the first Down would mark the second row; a drop-down list marks the first row then.
    const bool arrow = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    QAbstractItemView* view = m_combo->view();
    const QModelIndex current = view->currentIndex();
    if (!arrow || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || Count() == 0 ||
        (current.isValid() && view->selectionModel()->isSelected(current))) {
        return false;
    }
    view->setCurrentIndex(m_model->index(0));
    return true;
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
    // Consumed even when not editing: QComboBox would step its own current index.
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
    qApp->installEventFilter(this);
}

void BarCombo::EndEdit()
{
    if (!m_editing) {
        return;
    }
    m_editing = false;
    qApp->removeEventFilter(this);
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
    } else if (m_combo->hasFocus()) {
        m_combo->clearFocus();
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
    // The list widget's own current index only tells its drop-down list which row to mark; it
    // follows ItemIndex, and its habit of rewriting the edit text is undone.
    if (m_combo->currentIndex() == m_itemIndex) {
        return;
    }
    const EditorState shown = SaveEditor();
    {
        const QSignalBlocker blocker(m_combo);
        m_combo->setCurrentIndex(m_itemIndex);
    }
    RestoreEditor(shown);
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

BarCombo::EditorState BarCombo::SaveEditor() const
{
    return {m_edit->text(), m_edit->cursorPosition(), m_edit->selectionStart(),
            m_edit->selectionLength()};
}

void BarCombo::RestoreEditor(const EditorState& state)
{
    if (m_edit->text() == state.text) {
        return;
    }
    m_edit->setText(state.text);
    if (state.selectionStart >= 0) {
        m_edit->setSelection(state.selectionStart, state.selectionLength);
    } else {
        m_edit->setCursorPosition(state.cursor);
    }
}

} // namespace platform
