/*
 * Each channel text comes from shifting that channel's byte lowest, then masking off whatever lies
 * above it.
 */
#include "color/ColorItem.h"

namespace {

constexpr ColorValue ChannelMask = 0xFF;
constexpr int GreenShift = 8;
constexpr int BlueShift = 16;

QString Hex(ColorValue channel)
{
    // Zero padding keeps two digits, so 10 gives "0A", not "A".
    return QStringLiteral("%1").arg(channel & ChannelMask, 2, 16, QLatin1Char('0')).toUpper();
}

QString Dec(ColorValue channel)
{
    return QString::number(channel & ChannelMask);
}

} // namespace

QString TColorItem::RedHex() const
{
    return Hex(Color);
}

QString TColorItem::GreenHex() const
{
    return Hex(Color >> GreenShift);
}

QString TColorItem::BlueHex() const
{
    return Hex(Color >> BlueShift);
}

QString TColorItem::RedDec() const
{
    return Dec(Color);
}

QString TColorItem::GreenDec() const
{
    return Dec(Color >> GreenShift);
}

QString TColorItem::BlueDec() const
{
    // For 0x12EFCDAB the shift leaves 0x12EF; the mask in Dec drops 0x12, giving "239".
    return Dec(Color >> BlueShift);
}
