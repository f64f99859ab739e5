#pragma once

#include <QPoint>
#include <QSize>

#include <optional>

struct spa_buffer;

namespace platform {

/// The room asked for the cursor metadata: the cursor itself and a 64 × 64 bitmap of it, which
/// the program never reads but producers expect to have room for.
unsigned CursorMetaSize();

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

/// Reads a buffer mapped by PipeWire; touches nothing but the buffer's own descriptions.
CastBufferContents ReadCastBuffer(const spa_buffer& buffer, QSize frameSize);

} // namespace platform
