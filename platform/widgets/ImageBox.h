#pragma once

#include <QImage>
#include <QWidget>

namespace platform {

/// An image control: holds no picture or one image, drawn unscaled at its top-left corner in
/// logical pixels. Asking for the canvas while it holds no picture creates a white image of the
/// control's size. Without a picture it draws nothing, so its parent shows through. A hidden
/// control marks nothing for repainting.
class ImageBox final : public QWidget {
    Q_OBJECT
public:
    explicit ImageBox(QWidget* parent = nullptr);

    bool HasPicture() const { return !m_picture.isNull(); }
    /// Releases the picture and marks the control for repainting. Marks are settled when the event
    /// loop runs next: the control is repainted only if its final picture differs from the one
    /// it shows.
    void ClearPicture();
    /// The drawing surface; created white on demand and then kept as the picture. Drawing on it
    /// marks nothing: the caller repaints (or the picture changes already did).
    QImage& Canvas();
    const QImage& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void MarkChanged();
    void RepaintIfChanged();
    void UpdateOpacity();

    QImage m_picture;
    /// The picture last handed to painting.
    QImage m_shown;
    bool m_checkPending = false;
    /// Changed while hidden; a hidden control is checked for nothing.
    bool m_settleOnShow = false;
};

} // namespace platform
