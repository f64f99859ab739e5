#include "color/FormatColor.h"

#include <array>
#include <utility>

QString FormatColor(const QString& format, ColorValue color)
{
    const TColorItem item(color);
    // The order matters: decimal placeholders go first so "%rd" is never read as "%r" + "d", and
    // text inserted by one pass may complete a placeholder for a later pass ("%%r" -> "%b1").
    const std::array<std::pair<QLatin1StringView, QString>, 9> passes{{
        {QLatin1StringView("%rd"), item.RedDec()},
        {QLatin1StringView("%gd"), item.GreenDec()},
        {QLatin1StringView("%bd"), item.BlueDec()},
        {QLatin1StringView("%r"), item.RedHex().toLower()},
        {QLatin1StringView("%g"), item.GreenHex().toLower()},
        {QLatin1StringView("%b"), item.BlueHex().toLower()},
        {QLatin1StringView("%R"), item.RedHex()},
        {QLatin1StringView("%G"), item.GreenHex()},
        {QLatin1StringView("%B"), item.BlueHex()},
    }};
    QString text = format;
    for (const auto& [placeholder, value] : passes) {
        text.replace(placeholder, value, Qt::CaseSensitive);
    }
    return text;
}
