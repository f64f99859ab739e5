#pragma once

#include <QString>

#include <ostream>

// Failing expectations print Qt strings as text, not as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
