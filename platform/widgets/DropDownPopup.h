#pragma once

#include <QFrame>

namespace platform {

/// The drop-down list's window: drawn as the style draws a combo box's list, a menu's panel.
class DropDownPopup final : public QFrame {
public:
    explicit DropDownPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace platform
