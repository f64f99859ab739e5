/*
 * Decodes the raw pixels of an X image into RGB32. The constructor checks the layout and reduces
 * each mask to a shift and a maximum; a layout it rejects leaves the members at their defaults, so
 * Copy does nothing. Copy clips the request to the rows received and to the target, then writes
 * row by row, either directly for the usual layout or through Pixel, which assembles the bytes and
 * has Expand scale each channel.
 */
#include "platform/screen/X11PixelFormat.h"

#include <QImage>

#include <bit>

namespace platform {

namespace {

constexpr int BitsPerByte = 8;
constexpr int MaxBytesPerPixel = 4;
constexpr int ChannelMax = 255;

bool IsOneRun(quint32 mask)
{
    // Counting the trailing zeros of 0 gives 32, and shifting a 32-bit value that far is
    // undefined.
    if (mask == 0) {
        return false;
    }
    const quint32 shifted = mask >> std::countr_zero(mask);
    // Adding one to an unbroken run carries past it: 0xF8 shifts to 0x1F, and 0x1F & 0x20 is 0. A
    // gap leaves a bit: 0xA0 shifts to 5, and 5 & 6 is 4.
    return (shifted & (shifted + 1)) == 0;
}

} // namespace

X11PixelFormat::X11PixelFormat(int bitsPerPixel, int scanlinePad, int byteOrder, quint32 redMask,
                               quint32 greenMask, quint32 blueMask)
{
    const bool wholeBytes = bitsPerPixel >= BitsPerByte && bitsPerPixel % BitsPerByte == 0 &&
                            bitsPerPixel / BitsPerByte <= MaxBytesPerPixel;
    const bool padded = scanlinePad >= BitsPerByte && scanlinePad % BitsPerByte == 0;
    if (!wholeBytes || !padded || !IsOneRun(redMask) || !IsOneRun(greenMask) ||
        !IsOneRun(blueMask)) {
        return;
    }
    m_bytesPerPixel = bitsPerPixel / BitsPerByte;
    m_scanlinePad = scanlinePad;
    m_msbFirst = byteOrder == MsbFirst;
    m_red = ChannelOf(redMask);
    m_green = ChannelOf(greenMask);
    m_blue = ChannelOf(blueMask);
}

X11PixelFormat::Channel X11PixelFormat::ChannelOf(quint32 mask)
{
    const int shift = std::countr_zero(mask);
    return {shift, mask >> shift};
}

int X11PixelFormat::Expand(quint32 pixel, const Channel& channel)
{
    // 64 bits keep the product with 255 from overflowing on wide channels. A 5-bit 16 becomes (16
    // * 255 + 15) / 31 = 132.
    const quint64 value = (pixel >> channel.shift) & channel.max;
    // Scale to eight bits with rounding, so that a channel's full value stays full.
    return static_cast<int>((value * ChannelMax + channel.max / 2) / channel.max);
}

int X11PixelFormat::Stride(int width) const
{
    const int bits = width * m_bytesPerPixel * BitsPerByte;
    // Rounds up to whole padding units: 3 pixels of 3 bytes are 72 bits, which a 32-bit pad makes
    // 96, so 12 bytes. A default-constructed format would divide by zero here.
    return (bits + m_scanlinePad - 1) / m_scanlinePad * m_scanlinePad / BitsPerByte;
}

QRgb X11PixelFormat::Pixel(const uchar* row, int x) const
{
    const uchar* bytes = row + static_cast<ptrdiff_t>(x) * m_bytesPerPixel;
    quint32 pixel = 0;
    for (int i = 0; i < m_bytesPerPixel; ++i) {
        const int significance = m_msbFirst ? m_bytesPerPixel - 1 - i : i;
        pixel |= static_cast<quint32>(bytes[i]) << (significance * BitsPerByte);
    }
    return qRgb(Expand(pixel, m_red), Expand(pixel, m_green), Expand(pixel, m_blue));
}

void X11PixelFormat::Copy(const uchar* data, int length, const QRect& imageRect, const QRect& part,
                          QImage& target, const QPoint& offset) const
{
    if (!IsValid() || data == nullptr) {
        return;
    }
    const int stride = Stride(imageRect.width());
    // Rows beyond the data received are not there to read.
    const int rows = stride > 0 ? length / stride : 0;
    const QRect available(imageRect.topLeft(), QSize(imageRect.width(), rows));
    // The target's rectangle is moved back by the offset to compare in screen coordinates. If
    // nothing overlaps, the loops below do not run.
    const QRect region = part.intersected(available).intersected(target.rect().translated(-offset));
    // The usual 24-bit screen: four bytes per pixel, least significant first, 8 bits per
    // channel where RGB32 has them; its pixels need no scaling, only their top byte set.
    const bool plainXrgb = m_bytesPerPixel == 4 && !m_msbFirst && m_red.shift == 16 &&
                           m_green.shift == 8 && m_blue.shift == 0 && m_red.max == ChannelMax &&
                           m_green.max == ChannelMax && m_blue.max == ChannelMax;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const uchar* row = data + static_cast<ptrdiff_t>(y - imageRect.top()) * stride;
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y + offset.y()));
        if (plainXrgb) {
            for (int x = region.left(); x <= region.right(); ++x) {
                const uchar* bytes = row + static_cast<ptrdiff_t>(x - imageRect.left()) * 4;
                out[x + offset.x()] = qRgb(bytes[2], bytes[1], bytes[0]);
            }
            continue;
        }
        for (int x = region.left(); x <= region.right(); ++x) {
            out[x + offset.x()] = Pixel(row, x - imageRect.left());
        }
    }
}

} // namespace platform
