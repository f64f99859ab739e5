#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QStyleOptionComboBox;

namespace platform {

/// The format field's edit box: the style draws it as an editable combo box's frame with its
/// drop-down button, and the line edit sits in the frame's edit field, so the field looks as the
/// desktop's own editable drop-down fields do.
class DropDownBox final : public QWidget {
public:
    /// `buttonPressed` runs on a left press on the drop-down button.
    DropDownBox(QWidget* parent, std::function<void()> buttonPressed);

    void SetEdit(QLineEdit* edit);
    /// Draws the button pressed while the list is open.
    void SetDroppedDown(bool down);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    bool OnButton(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QStyleOptionComboBox Option() const;
    void PlaceEdit();

    std::function<void()> m_buttonPressed;
    QLineEdit* m_edit = nullptr;
    bool m_down = false;
};

} // namespace platform
