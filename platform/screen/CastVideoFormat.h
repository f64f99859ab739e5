#pragma once

#include "platform/screen/CastFrames.h"

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

/// The four-byte video formats a screen cast stream may send, each a PipeWire spa_video_format,
/// the preferred one first. Desktops send the layout of their own buffers: mutter BGRx or BGRA,
/// KWin any of the eight by its output's format.
const std::array<std::uint32_t, 8>& CastVideoFormats();

/// The byte order of a negotiated spa_video_format; nothing for one the program cannot read.
/// Alpha is read as padding: a desktop's frames are opaque.
std::optional<CastPixelLayout> CastPixelLayoutOf(std::uint32_t videoFormat);

} // namespace platform
