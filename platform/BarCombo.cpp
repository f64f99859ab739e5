#include "platform/BarCombo.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

BarCombo::BarCombo(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_caption = new QLabel(this);
    m_caption->setTextFormat(Qt::PlainText);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("editor"));
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setCompleter(nullptr);
    m_combo->setMaxVisibleItems(8);
    layout->addWidget(m_caption);
    layout->addWidget(m_combo);
    layout->addStretch();
    connect(m_combo->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { SetText(m_combo->currentText()); });
}

QString BarCombo::Caption() const
{
    return m_caption->text();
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
    const bool changed = text != m_text;
    m_text = text;
    if (m_itemIndex < 0 || m_items.at(m_itemIndex) != text) {
        m_itemIndex = IndexOf(text);
    }
    m_combo->setEditText(text);
    if (changed) {
        Q_EMIT OnChange();
    }
}

QString BarCombo::EditText() const
{
    return m_combo->currentText();
}

void BarCombo::AppendItem(const QString& item)
{
    m_items.append(item);
    SyncList();
}

void BarCombo::InsertItemAtTop(const QString& item)
{
    m_items.prepend(item);
    SyncList();
}

void BarCombo::MoveItemToTop(int index)
{
    m_items.move(index, 0);
    SyncList();
}

int BarCombo::IndexOf(const QString& text) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (QString::compare(m_items.at(i), text, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

void BarCombo::SyncList()
{
    const QSignalBlocker blocker(m_combo);
    m_combo->clear();
    m_combo->addItems(m_items);
    m_combo->setEditText(m_text);
}
