#pragma once

#include <QByteArrayView>
#include <QString>

namespace platform {

/// Whether a byte continues a character of UTF-8 rather than starting one.
bool IsUtf8Continuation(char c);

/// UTF-8 as text, keeping a leading U+FEFF: QString::fromUtf8 takes it for a byte-order mark and
/// drops it, which would lose it from the start of a value, a name or a piece of a path.
QString Utf8ToText(QByteArrayView utf8);

/// The one rule by which texts are cut to a number of bytes of UTF-8 (a committed template, a
/// value read from the settings file): the longest start of at most maxBytes bytes that does not
/// end inside a character. Where the limit falls on a continuation byte the cut backs off to the
/// start of that character, by at most three bytes, so that bytes that are not UTF-8 are still
/// cut near the limit.
QByteArrayView CutUtf8(QByteArrayView utf8, qsizetype maxBytes);

/// The same cut of a text's UTF-8 form; a text within the limit comes back unchanged.
QString CutToUtf8Bytes(const QString& text, qsizetype maxBytes);

} // namespace platform
