#pragma once

#include <QPoint>
#include <QSize>

#include <optional>

struct spa_buffer;

namespace platform {

/// The room cursor metadata takes with a `side` × `side` bitmap of the cursor (4 bytes a pixel).
/// The program never reads the bitmap, but producers fix its largest size and the stream's
/// metadata size must take it: asked for as a range from `SmallestCursorSide` to
/// `LargestCursorSide`, preferring `PreferredCursorSide`.
unsigned CursorMetaSize(unsigned side);
inline constexpr unsigned PreferredCursorSide = 64;
inline constexpr unsigned SmallestCursorSide = 1;
inline constexpr unsigned LargestCursorSide = 1024;

/// What one buffer of a screen cast stream carries.
struct CastBufferContents {
    /// The cursor metadata, when the buffer has any: the hot spot in the frame's device pixels,
    /// or nothing when the pointer is not on this stream.
    std::optional<std::optional<QPoint>> cursor;
    /// The frame's first row, when the buffer holds a whole frame of the negotiated size; null
    /// for a buffer that only moves the cursor (empty or corrupted chunk), or one too small.
    const unsigned char* pixels = nullptr;
    int stride = 0;
};

/// Reads a buffer mapped by PipeWire; touches nothing but the buffer's own descriptions. The
/// cursor metadata is read whatever its size, as long as it holds the cursor's own fields.
CastBufferContents ReadCastBuffer(const spa_buffer& buffer, QSize frameSize);

} // namespace platform
