#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

/// The tool bar's editable drop-down field. It keeps a committed text apart from what the
/// editor shows: typing changes only the edit text, Enter or Tab commits it. OnChange is raised
/// while the committed text is being set, exactly when it differs from the old one.
class BarCombo final : public QWidget {
    Q_OBJECT
public:
    explicit BarCombo(QWidget* parent = nullptr);

    QString Caption() const;
    void SetCaption(const QString& caption);
    /// Width of the edit box with its drop-down button.
    void SetEditWidth(int width);

    /// The committed text; never the edit text.
    QString Text() const { return m_text; }
    void SetText(const QString& text);
    QString EditText() const;

    int Count() const { return static_cast<int>(m_items.size()); }
    QString Item(int index) const { return m_items.at(index); }
    void AppendItem(const QString& item);
    void InsertItemAtTop(const QString& item);
    void MoveItemToTop(int index);
    /// First entry equal to text with letter case ignored, or -1.
    int IndexOf(const QString& text) const;
    /// The entry the committed text stands for, or -1.
    int ItemIndex() const { return m_itemIndex; }

Q_SIGNALS:
    void OnChange();

private:
    void SyncList();

    QLabel* m_caption = nullptr;
    QComboBox* m_combo = nullptr;
    QString m_text;
    QStringList m_items;
    int m_itemIndex = -1;
};
