/*
 * Holds the list of formats and their mapping to byte orders, which must stay in step: each of the
 * eight listed formats has a case in the switch, and one without a case comes back as nothing.
 */
#include "platform/screen/CastVideoFormat.h"

#include <spa/param/video/raw.h>

namespace platform {

const std::array<std::uint32_t, 8>& CastVideoFormats()
{
    // Static, because callers get a reference that outlives the call.
    static constexpr std::array<std::uint32_t, 8> Formats = {
        SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
        SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};
    return Formats;
}

std::optional<CastPixelLayout> CastPixelLayoutOf(std::uint32_t videoFormat)
{
    switch (videoFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return CastPixelLayout::BGRx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return CastPixelLayout::RGBx;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
        return CastPixelLayout::xRGB;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
        return CastPixelLayout::xBGR;
    default:
        return std::nullopt;
    }
}

} // namespace platform
