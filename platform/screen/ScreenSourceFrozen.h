#pragma once

#include "platform/screen/ScreenSource.h"
#include "platform/screen/WlrScreenCopy.h"

#include <vector>

namespace platform {

/// The screen as it was copied when the user froze it: the sampler reads the copies instead of
/// the screen, with the pointer where the window showing a copy last saw it. Coordinates are
/// the device pixels of the copy the pointer is on; a block reaching past its edges leaves the
/// pixels beyond as the target holds them, as on the edges of the X11 desktop.
class ScreenSourceFrozen final : public ScreenSource {
public:
    explicit ScreenSourceFrozen(std::vector<OutputCopy> copies);

    const std::vector<OutputCopy>& Copies() const { return m_copies; }

    /// The pointer is over device pixel `pixel` of copy `copy`.
    void PointAt(size_t copy, QPoint pixel);

    QPoint PointerPosition() override { return m_pixel; }
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) override;

private:
    std::vector<OutputCopy> m_copies;
    size_t m_copy = 0;
    QPoint m_pixel;
};

} // namespace platform
