#pragma once

#include <QColor>
#include <QWidget>

/// A rectangle outline one logical pixel wide, drawn over its siblings beneath by masking:
/// each pixel on the outline becomes (pixel beneath AND NOT pen colour). With a grey pen every
/// channel loses its top bit, so the line is invisible over black.
class Shape final : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);

    QColor Pen() const { return m_pen; }
    void SetPen(const QColor& pen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_pen{128, 128, 128};
};
