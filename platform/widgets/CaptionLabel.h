#pragma once

#include <QLabel>

namespace platform {

/// A one-line plain-text label that treats "&" as a mnemonic marker, as captions do: a single
/// "&" is hidden and underlines the next character, "&&" shows one "&". It claims no shortcut.
class CaptionLabel final : public QLabel {
    Q_OBJECT
public:
    explicit CaptionLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace platform
