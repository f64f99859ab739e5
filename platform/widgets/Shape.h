#pragma once

#include <QWidget>

namespace platform {

/// A rectangle outline one logical pixel wide (the scale rounded, in device pixels), drawn over its
/// siblings beneath by masking: each pixel on the outline becomes (pixel beneath AND NOT pen
/// colour). The pen is grey (128, 128, 128): every channel loses its top bit, so the line is
/// invisible over black.
class Shape final : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace platform
