#pragma once

#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QtGlobal>

class QImage;

namespace platform {

/// The layout of pixels in an X server's Z-format image of a true-colour window: bytes per
/// pixel, byte order, row padding and the three channel masks. Turns those pixels into RGB32.
class X11PixelFormat final {
public:
    static constexpr int LsbFirst = 0;
    static constexpr int MsbFirst = 1;

    X11PixelFormat() = default;
    X11PixelFormat(int bitsPerPixel, int scanlinePad, int byteOrder, quint32 redMask,
                   quint32 greenMask, quint32 blueMask);

    /// False for layouts that cannot be decoded: fewer than 8 bits per pixel, a channel without
    /// bits, a mask that is not one run of bits.
    bool IsValid() const { return m_bytesPerPixel > 0; }

    /// Bytes per row of an image `width` pixels wide.
    int Stride(int width) const;

    QRgb Pixel(const uchar* row, int x) const;

    /// Copies the pixels of `part` (screen coordinates) from an image of `imageRect` held in
    /// `data` (`length` bytes) to `target`, screen point p landing on p + `offset`. Pixels that
    /// fall outside the image, the data or the target are skipped.
    void Copy(const uchar* data, int length, const QRect& imageRect, const QRect& part,
              QImage& target, const QPoint& offset) const;

private:
    struct Channel {
        int shift = 0;
        quint32 max = 0;
    };

    static Channel ChannelOf(quint32 mask);
    static int Expand(quint32 pixel, const Channel& channel);

    int m_bytesPerPixel = 0;
    int m_scanlinePad = 0;
    bool m_msbFirst = false;
    Channel m_red;
    Channel m_green;
    Channel m_blue;
};

} // namespace platform
