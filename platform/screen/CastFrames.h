#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <optional>
#include <vector>

namespace platform {

/// The byte order of one 4-byte pixel in a screen cast frame, as the stream negotiated it; the
/// fourth byte (padding or alpha) is never read.
enum class CastPixelLayout {
    BGRx,
    RGBx,
    xRGB,
    xBGR,
};

/// A frame of one stream as the stream's buffer holds it, in device pixels. The pixels belong to
/// the buffer: they stay valid until the frame is replaced or cleared.
struct CastFrame {
    const unsigned char* pixels = nullptr;
    int stride = 0; ///< bytes from one row to the next
    QSize size;
    CastPixelLayout layout = CastPixelLayout::BGRx;
};

/// What the screen cast's streams show, joined into the desktop's device pixels: the newest
/// frame of each monitor's stream and where the cursor metadata puts the pointer. Knows nothing
/// of PipeWire, so the mapping and the copies can be checked with frames in memory.
///
/// A stream covers `logical position × scale` with the size of its frames, where the scale is its
/// frame width over its logical width (the compositor places monitors in logical pixels and casts
/// them in device pixels).
class CastFrames final {
public:
    struct Monitor {
        QPoint logicalPosition;
        QSize logicalSize;
    };

    explicit CastFrames(std::vector<Monitor> monitors = {});

    std::size_t Count() const { return m_streams.size(); }

    /// The stream's negotiated frame size in device pixels; an empty size forgets it.
    void SetDeviceSize(std::size_t stream, QSize size);
    /// The stream's newest frame; a frame without pixels forgets the one held.
    void SetFrame(std::size_t stream, const CastFrame& frame);
    /// The cursor metadata of the stream's newest buffer: the hot spot in the frame's device
    /// pixels, or nothing when the pointer is not on this stream's monitor.
    void SetCursor(std::size_t stream, std::optional<QPoint> hotSpot);
    /// Forgets every frame and the pointer, as when the cast ends.
    void Clear();

    /// The stream's rectangle on the desktop in device pixels; empty until its size is known.
    QRect DeviceRect(std::size_t stream) const;
    /// The pointer's hot spot on the desktop in device pixels, from the stream that most
    /// recently said the pointer is on it; nothing before any stream has said so. When the
    /// pointer leaves every stream (hidden), the last place it was seen stays.
    std::optional<QPoint> Pointer() const;
    /// The pointer is known and the stream it is on has a frame: a tick can show true pixels.
    bool Live() const;
    /// Some stream has sent cursor metadata (on its monitor or not) since the frames began or
    /// were last cleared; a producer that never does leaves the pointer unknown for good.
    bool CursorSeen() const { return m_cursorSeen; }

    /// Copies the pixels of `source` (desktop device pixels) one to one into `target` (RGB32) at
    /// `at`, from whichever streams' frames cover them; pixels on no frame, and places outside
    /// `target`, are left alone.
    void CopyBlock(const QRect& source, QImage& target, const QPoint& at) const;

private:
    struct Stream {
        Monitor monitor;
        QSize deviceSize;
        CastFrame frame;
        std::optional<QPoint> cursor;
    };

    std::vector<Stream> m_streams;
    std::optional<std::size_t> m_pointerStream;
    std::optional<QPoint> m_lastPointer;
    bool m_cursorSeen = false;
};

} // namespace platform
