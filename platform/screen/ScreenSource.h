#pragma once

#include <QPoint>
#include <QRect>

#include <memory>

class QImage;

namespace platform {

/// Where the sampler reads the screen. Coordinates are device (physical) pixels of the whole
/// desktop, whatever scale the interface is drawn at.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    /// The pointer's hot spot. Throws Exception when it cannot be read.
    virtual QPoint PointerPosition() = 0;

    /// Copies the screen pixels of `source` one to one into `target` at `at`. Pixels that lie on
    /// no monitor are left as `target` holds them. Never throws: a copy that cannot be made
    /// leaves `target` unchanged.
    virtual void CopyBlock(const QRect& source, QImage& target, const QPoint& at) = 0;
};

/// The backend for the platform the program runs on; tests may install their own.
std::unique_ptr<ScreenSource> CreateScreenSource();

} // namespace platform
