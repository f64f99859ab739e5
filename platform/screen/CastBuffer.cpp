/*
 * Reads a mapped buffer in two independent steps. The cursor metadata comes first, so a buffer
 * whose pixels are absent or refused still reports the pointer. The pixel checks then return early
 * with a null pixel pointer; on success the result points into the buffer's own memory and lasts
 * no longer than it.
 */
#include "platform/screen/CastBuffer.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstdint>

namespace platform {

namespace {

constexpr unsigned BytesPerPixel = 4;

} // namespace

unsigned CursorMetaSize(unsigned side)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * BytesPerPixel;
}

CastBufferContents ReadCastBuffer(const spa_buffer& buffer, QSize frameSize)
{
    CastBufferContents contents;
    if (const auto* cursor = static_cast<const spa_meta_cursor*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        if (spa_meta_cursor_is_valid(cursor)) {
            contents.cursor = std::optional<QPoint>(QPoint(cursor->position.x, cursor->position.y));
        } else {
            // Metadata came, but without a pointer: std::nullopt here would empty the outer
            // optional and read as no metadata.
            contents.cursor = std::optional<QPoint>();
        }
    }
    if (buffer.n_datas < 1 || buffer.datas == nullptr || frameSize.isEmpty()) {
        return contents;
    }
    const spa_data& data = buffer.datas[0];
    if (data.data == nullptr || data.chunk == nullptr) {
        return contents;
    }
    const spa_chunk& chunk = *data.chunk;
    // Producers send the cursor's moves alone in buffers without pixels.
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
        return contents;
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(frameSize.width()) * BytesPerPixel;
    const std::uint64_t stride =
        chunk.stride == 0 ? rowBytes : static_cast<std::uint64_t>(chunk.stride);
    // The upper bound keeps the cast to int below exact.
    if (chunk.stride < 0 || stride < rowBytes || stride > INT32_MAX) {
        return contents;
    }
    // Only a buffer that holds every row of the frame is read.
    const std::uint64_t needed =
        stride * static_cast<std::uint64_t>(frameSize.height() - 1) + rowBytes;
    // The last row needs no padding: 100 × 10 pixels at stride 512 need 512 × 9 + 400 = 5008
    // bytes. A maxsize of zero skips the division and fails the next check.
    const std::uint64_t offset = data.maxsize == 0 ? 0 : chunk.offset % data.maxsize;
    if (chunk.size < needed || offset + needed > data.maxsize) {
        return contents;
    }
    contents.pixels = static_cast<const unsigned char*>(data.data) + offset;
    contents.stride = static_cast<int>(stride);
    return contents;
}

} // namespace platform
