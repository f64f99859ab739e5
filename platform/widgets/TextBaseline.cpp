#include "platform/widgets/TextBaseline.h"

#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform {

double ExactFallbackDrop(const QFont& font, const QString& text)
{
    // A line whose characters are all in the font's own face has that face's ascent: no need to
    // lay it out (the live label's colour texts, every tick). The face of the last font asked
    // about is kept: the same few fonts ask again and again.
    thread_local QFont lastFont;
    thread_local QRawFont face;
    if (!face.isValid() || font != lastFont) {
        lastFont = font;
        face = QRawFont::fromFont(font);
    }
    const QList<uint> characters = text.toUcs4();
    if (face.isValid() && std::all_of(characters.begin(), characters.end(),
                                      [](uint c) { return face.supportsCharacter(c); })) {
        return 0;
    }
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
