#include "platform/widgets/TextBaseline.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform {

double ExactFallbackDrop(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) {
        return 0;
    }
    return std::max(0.0, line.ascent() - QFontMetricsF(font).ascent());
}

int FallbackDrop(const QFont& font, const QString& text)
{
    return static_cast<int>(std::lround(ExactFallbackDrop(font, text)));
}

} // namespace platform
