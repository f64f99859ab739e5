#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMouseEvent;
class QStringListModel;
class QWheelEvent;

namespace platform {

class DropDownBox;

/// The tool bar's editable drop-down field, built from a line edit, a drop-down button drawn by
/// the style as a combo box's, and a drop-down list of its own.
///
/// It keeps the committed text (Text) apart from the edit text its editor shows: typing changes
/// only the edit text; Enter or Tab commits it (cut to MaxCommitBytes of UTF-8 by
/// CutToUtf8Bytes); Esc and leaving the field in any other way discard it. OnChange is raised
/// while the committed text is being set, after the field took it, exactly when it differs from
/// the old one in any character, and also when an entry other than the current one is chosen
/// from the drop-down list.
///
/// The history is the drop-down list: never sorted, no length limit, changed only by the calls
/// below. The field takes the focus by a click only (it is no Tab stop), and after Enter, Tab or
/// Esc hands it back to the control that had it before.
class BarCombo final : public QWidget {
    Q_OBJECT
public:
    /// Rows the drop-down list shows before it scrolls.
    static constexpr int DropDownCount = 8;
    /// A commit from the editor keeps at most this many bytes of UTF-8.
    static constexpr qsizetype MaxCommitBytes = 254;

    explicit BarCombo(QWidget* parent = nullptr);
    ~BarCombo() override;

    /// The caption before the edit box; it also names the edit box for screen readers.
    void SetCaption(const QString& caption);
    /// Width of the edit box with its drop-down button.
    void SetEditWidth(int width);

    /// The committed text; never the edit text.
    QString Text() const { return m_text; }
    /// Sets the committed text and updates ItemIndex: the current entry stays when it equals
    /// text exactly, else the first entry equal to it with letter case ignored, else none.
    /// Raises OnChange before returning when text differs from the old committed text. While the
    /// user edits, a changed text replaces the edit text; an unchanged one leaves it alone.
    void SetText(const QString& text);
    /// What the editor shows: the edit text while editing, else the committed text.
    QString EditText() const;
    /// True from the moment the field takes the focus until the edit is committed or discarded.
    bool Editing() const { return m_editing; }

    int Count() const;
    QString Item(int index) const;
    void AppendItem(const QString& item);
    void InsertItemAtTop(const QString& item);
    /// Moves entry index to index 0; entries 0 to index - 1 move down by one.
    void MoveItemToTop(int index);
    /// First entry equal to text with letter case ignored, or -1.
    int IndexOf(const QString& text) const;
    /// The entry the committed text stands for, or -1. Inserting or moving entries keeps the
    /// number, not the entry.
    int ItemIndex() const { return m_itemIndex; }

    /// Opens the drop-down list below the field, the current entry marked.
    void ShowDropDown();
    /// Closes the drop-down list without choosing.
    void HideDropDown();
    bool DroppedDown() const;

Q_SIGNALS:
    void OnChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool EditorKeyPress(const QKeyEvent* event);
    bool EditorShortcutOverride(QKeyEvent* event);
    bool ListKeyPress(const QKeyEvent* event);
    bool ListMouse(QEvent* event);
    bool EditorWheel(const QWheelEvent* event);
    void PressOutside(const QWidget* watched);
    void FocusChanged(QWidget* old, QWidget* now);
    void BeginEdit();
    void EndEdit();
    void WatchWindow(bool on);
    void Commit();
    void Discard();
    void ReturnFocus();
    void Step(int delta);
    void EntryChosen(int index);
    void AssignText(const QString& text, bool raiseAlways);
    void ShowCommitted();
    void ShowEditText(const QString& text);
    /// The list's marked row follows ItemIndex.
    void SyncListIndex();
    bool Owns(const QWidget* widget) const;

    QLabel* m_caption = nullptr;
    DropDownBox* m_box = nullptr;
    QLineEdit* m_edit = nullptr;
    QFrame* m_popup = nullptr;
    QListView* m_list = nullptr;
    QStringListModel* m_model = nullptr;
    QString m_text;
    int m_itemIndex = -1;
    bool m_editing = false;
    /// The entry the last Up/Down showed; starts at the current entry when editing begins.
    int m_stepIndex = -1;
    int m_wheelRemainder = 0;
    /// A press in the open list came before its release: the release chooses.
    bool m_listPressed = false;
    /// Where the pointer was when the list opened, and whether the press that opened it has
    /// since been dragged into the list: then its release chooses too.
    QPoint m_openedAt;
    bool m_dragChoosing = false;
    QPointer<QWidget> m_returnFocus;
    /// The window's widgets watched for presses while editing.
    QList<QPointer<QWidget>> m_watched;
};

} // namespace platform
