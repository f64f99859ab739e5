/*
 * Joins the streams' frames and cursor places into one desktop in device pixels. The setters store
 * what each stream last sent, and DeviceRect works out a stream's place from its size on each
 * call, so Pointer, Live and CopyBlock follow a new size at once. Frames are held as bare
 * pointers: replace or clear one before its buffer's memory goes away.
 */
#include "platform/screen/CastFrames.h"

#include <QRgb>

namespace platform {

namespace {

// The layout names bytes in memory order: bytes 10, 20, 30 as BGRx give red 30, green 20, blue 10.
// qRgb sets full alpha.
QRgb PixelAt(const unsigned char* pixel, CastPixelLayout layout)
{
    switch (layout) {
    case CastPixelLayout::BGRx:
        return qRgb(pixel[2], pixel[1], pixel[0]);
    case CastPixelLayout::RGBx:
        return qRgb(pixel[0], pixel[1], pixel[2]);
    case CastPixelLayout::xRGB:
        return qRgb(pixel[1], pixel[2], pixel[3]);
    case CastPixelLayout::xBGR:
        return qRgb(pixel[3], pixel[2], pixel[1]);
    }
    return qRgb(0, 0, 0);
}

// Whole-number arithmetic: at scale 2 a logical origin of 641 is device pixel 1282 exactly.
int ToDevice(int logical, int deviceExtent, int logicalExtent)
{
    if (logicalExtent <= 0) {
        return logical;
    }
    const long long scaled = static_cast<long long>(logical) * deviceExtent;
    // Rounds to nearest, halves away from zero on both sides: 3 × 3 / 2 gives 5 and -3 × 3 / 2
    // gives -5. Plain division would cut towards zero.
    const long long rounded = scaled >= 0 ? (scaled + logicalExtent / 2) / logicalExtent
                                          : -((-scaled + logicalExtent / 2) / logicalExtent);
    return static_cast<int>(rounded);
}

} // namespace

CastFrames::CastFrames(std::vector<Monitor> monitors)
{
    m_streams.reserve(monitors.size());
    // A stream's index is its monitor's place in this list.
    for (const Monitor& monitor : monitors) {
        m_streams.push_back(Stream{monitor, {}, {}, {}});
    }
}

void CastFrames::SetDeviceSize(std::size_t stream, QSize size)
{
    if (stream < m_streams.size()) {
        m_streams[stream].deviceSize = size;
    }
}

void CastFrames::SetFrame(std::size_t stream, const CastFrame& frame)
{
    if (stream < m_streams.size()) {
        // Storing an empty frame drops the old size and stride along with the pixels.
        m_streams[stream].frame = frame.pixels != nullptr ? frame : CastFrame{};
    }
}

void CastFrames::SetCursor(std::size_t stream, std::optional<QPoint> hotSpot)
{
    if (stream >= m_streams.size()) {
        return;
    }
    // This must run before the stream's cursor is overwritten, as Pointer() still reads it. If
    // stream 1 has already claimed the pointer, a late "nothing" from stream 0 fails this test and
    // leaves the claim alone.
    if (!hotSpot && m_pointerStream == stream) {
        // Off this monitor: until another stream says it has the pointer, it was last seen here.
        m_lastPointer = Pointer();
        m_pointerStream.reset();
    }
    m_cursorSeen = true;
    m_streams[stream].cursor = hotSpot;
    if (hotSpot) {
        m_pointerStream = stream;
    }
}

void CastFrames::Clear()
{
    // Monitors and device sizes stay, so DeviceRect still answers after a clear.
    for (Stream& stream : m_streams) {
        stream.frame = {};
        stream.cursor.reset();
    }
    m_pointerStream.reset();
    m_lastPointer.reset();
    m_cursorSeen = false;
}

QRect CastFrames::DeviceRect(std::size_t stream) const
{
    if (stream >= m_streams.size()) {
        return {};
    }
    const Stream& s = m_streams[stream];
    if (s.deviceSize.isEmpty()) {
        return {};
    }
    // Each axis has its own scale: a 1920 wide monitor cast 2880 wide, at logical x 1920, starts
    // at device x 2880.
    const QPoint origin(ToDevice(s.monitor.logicalPosition.x(), s.deviceSize.width(),
                                 s.monitor.logicalSize.width()),
                        ToDevice(s.monitor.logicalPosition.y(), s.deviceSize.height(),
                                 s.monitor.logicalSize.height()));
    return {origin, s.deviceSize};
}

std::optional<QPoint> CastFrames::Pointer() const
{
    if (!m_pointerStream) {
        return m_lastPointer;
    }
    const QRect rect = DeviceRect(*m_pointerStream);
    if (rect.isEmpty()) {
        return m_lastPointer;
    }
    // The cursor is set whenever m_pointerStream names its stream: SetCursor and Clear change both
    // together.
    return rect.topLeft() + *m_streams[*m_pointerStream].cursor;
}

bool CastFrames::Live() const
{
    const std::optional<QPoint> pointer = Pointer();
    if (!pointer) {
        return false;
    }
    for (std::size_t index = 0; index < m_streams.size(); ++index) {
        // Any stream's frame under the pointer will do, and a remembered place counts like a
        // current one.
        if (m_streams[index].frame.pixels != nullptr && DeviceRect(index).contains(*pointer)) {
            return true;
        }
    }
    return false;
}

void CastFrames::CopyBlock(const QRect& source, QImage& target, const QPoint& at) const
{
    // Rows are written as 4-byte QRgb values, so another depth would put pixels in the wrong
    // places.
    if (target.depth() != 32) {
        return;
    }
    // Only what lands inside the target is read.
    const QRect wanted = source & QRect(source.topLeft() - at, target.size());
    // Monitors of different scales may overlap in device pixels: the pointer's own stream is
    // copied last, so that around the pointer its pixels win.
    std::vector<std::size_t> order;
    order.reserve(m_streams.size());
    for (std::size_t index = 0; index < m_streams.size(); ++index) {
        // An empty m_pointerStream equals no index, so every stream is then listed here.
        if (index != m_pointerStream) {
            order.push_back(index);
        }
    }
    if (m_pointerStream) {
        order.push_back(*m_pointerStream);
    }
    for (const std::size_t index : order) {
        const CastFrame& frame = m_streams[index].frame;
        if (frame.pixels == nullptr) {
            continue;
        }
        const QRect rect = DeviceRect(index);
        // A frame of an older size than the one negotiated is read only where it has pixels.
        const QRect covered = wanted & QRect(rect.topLeft(), rect.size().boundedTo(frame.size));
        for (int y = covered.top(); y <= covered.bottom(); ++y) {
            // Frame rows count from the stream's own corner: desktop x 2890 in a stream starting
            // at 2880 is byte 40 of its row.
            const unsigned char* row = frame.pixels +
                                       static_cast<std::ptrdiff_t>(y - rect.y()) * frame.stride +
                                       static_cast<std::ptrdiff_t>(covered.x() - rect.x()) * 4;
            auto* out = reinterpret_cast<QRgb*>(target.scanLine(at.y() + y - source.y())) +
                        (at.x() + covered.x() - source.x());
            for (int x = 0; x < covered.width(); ++x) {
                out[x] = PixelAt(row + static_cast<std::ptrdiff_t>(x) * 4, frame.layout);
            }
        }
    }
}

} // namespace platform
