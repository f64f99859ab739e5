#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The encodings a settings file may come in besides UTF-8: Windows' Japanese code page 932 and
// UTF-16 in either byte order. Settings text is kept as 8-bit text throughout; these convert a
// file's bytes to it and back, so that lines nobody changed go back to the file byte for byte.

namespace platform {

/// Whether Qt's converter knows code page 932 here (it reaches ICU by name).
bool Cp932Available();

/// A stretch of code page 932 as UTF-8.
QByteArray DecodeCp932(QByteArrayView raw);

/// Code page 932 of a UTF-8 text; nothing when some character has no code there or would come
/// back as another one (the converter maps a few characters one way only).
std::optional<QByteArray> EncodeCp932(QByteArrayView utf8);

/// Whether a stretch of code page 932 converts without a substitute.
bool DecodesCleanly(QByteArrayView raw);

/// How many characters beyond ASCII a stretch of code page 932 holds; nothing when it is no code
/// page 932 (a byte that neither is a character nor begins one, a pair cut short or with a wrong
/// second byte). Codes with no character assigned count as characters.
std::optional<qsizetype> Cp932NonAsciiCharacters(QByteArrayView raw);

/// UTF-16 as 8-bit text that keeps every unit, lone surrogates included (each as the three bytes
/// UTF-8 would give it), so that unchanged lines go back byte for byte.
QByteArray Utf16ToEightBit(QByteArrayView bytes, bool little);

/// The way back: every sequence Utf16ToEightBit makes gives its units again.
QByteArray EightBitToUtf16(QByteArrayView text, bool little);

/// Whether a text without a byte-order mark is UTF-16, and in which byte order (true: little
/// endian).
std::optional<bool> Utf16WithoutMark(QByteArrayView bytes);

} // namespace platform
