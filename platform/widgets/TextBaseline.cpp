#include "platform/widgets/TextBaseline.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QTextLayout>

#include <cmath>

namespace platform {

int FallbackDrop(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) {
        return 0;
    }
    const qreal drop = line.ascent() - QFontMetricsF(font).ascent();
    return drop > 0 ? static_cast<int>(std::lround(drop)) : 0;
}

} // namespace platform
