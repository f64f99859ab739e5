#pragma once

#include "color/ColorItem.h"

#include <QString>

/// The template expanded for one colour value: the nine placeholders (%rd %gd %bd decimal,
/// %r %g %b lower-case and %R %G %B upper-case hexadecimal) replaced in that order, everything
/// else copied through. Pure: the same template and colour always give the same text.
QString FormatColor(const QString& format, ColorValue color);
