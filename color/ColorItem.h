#pragma once

#include <QString>
#include <QtGlobal>

/// A colour value as the screen gives it: 0x00BBGGRR, red in the low byte. The top byte is
/// ignored everywhere.
using ColorValue = quint32;

/// The six channel texts of one colour value. Hexadecimal texts are two upper-case digits,
/// decimal texts have no leading zeros.
class TColorItem final {
public:
    explicit TColorItem(ColorValue value) { SetColor(value); }

    void SetColor(ColorValue value) { Color = value; }

    QString RedHex() const;
    QString GreenHex() const;
    QString BlueHex() const;
    QString RedDec() const;
    QString GreenDec() const;
    QString BlueDec() const;

    ColorValue Color = 0;
};
