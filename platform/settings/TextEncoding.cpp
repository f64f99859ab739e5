#include "platform/settings/TextEncoding.h"

#include "platform/settings/Utf8Cut.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace platform {

namespace {

// Windows Japanese as ICU names it (Qt's converter reaches ICU by name).
constexpr char Cp932Name[] = "windows-31j";
constexpr unsigned char AsciiLimit = 0x80;
constexpr char16_t HighSurrogateFirst = 0xD800;
constexpr char16_t LowSurrogateFirst = 0xDC00;
constexpr char16_t SurrogateEnd = 0xE000;
constexpr char16_t Replacement = 0xFFFD;
// A text without a byte-order mark is taken for UTF-16 when its first unit is ASCII and so are
// most units of its start, each with its zero byte; no 8-bit settings text has such zero bytes.
constexpr qsizetype Utf16Sample = 512;
constexpr int Utf16AsciiShare = 4; ///< at least 3 in 4 units

/// Whether the converter rotates three control characters: ICU's table for code page 932 is
/// IBM's, which gives byte 0x1A to U+001C, 0x1C to U+007F and 0x7F to U+001A, where Windows gives
/// each its own code, as a line of ASCII alone is read here too. Which converter Qt has depends
/// on the platform, so it is asked.
bool ConverterRotatesControls()
{
    static const bool rotates = [] {
        QStringEncoder encoder(Cp932Name);
        return QByteArray(encoder.encode(QStringView(u"\x1a\x1c\x7f"))) != "\x1a\x1c\x7f";
    }();
    return rotates;
}

/// Undoes the rotation on text the converter decoded (`decoded`), or prepares text for it.
void MapRotatedControls(QString& text, bool decoded)
{
    if (!ConverterRotatesControls()) {
        return;
    }
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0x1A:
            c = QChar(decoded ? 0x7F : 0x1C);
            break;
        case 0x1C:
            c = QChar(decoded ? 0x1A : 0x7F);
            break;
        case 0x7F:
            c = QChar(decoded ? 0x1C : 0x1A);
            break;
        default:
            break;
        }
    }
}

QString DecodeCp932Text(QByteArrayView raw)
{
    QStringDecoder decoder(Cp932Name);
    QString text = decoder.decode(raw);
    MapRotatedControls(text, true);
    return text;
}

char16_t Utf16Unit(QByteArrayView bytes, qsizetype at, bool little)
{
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return little ? char16_t(first | (second << 8)) : char16_t((first << 8) | second);
}

} // namespace

bool Cp932Available()
{
    return QStringDecoder(Cp932Name).isValid();
}

QByteArray DecodeCp932(QByteArrayView raw)
{
    return DecodeCp932Text(raw).toUtf8();
}

std::optional<QByteArray> EncodeCp932(QByteArrayView utf8)
{
    const QString text = Utf8ToText(utf8);
    QString prepared = text;
    MapRotatedControls(prepared, false);
    QStringEncoder encoder(Cp932Name);
    QByteArray bytes = encoder.encode(prepared);
    if (encoder.hasError() || DecodeCp932Text(bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}

bool DecodesCleanly(QByteArrayView raw)
{
    QStringDecoder decoder(Cp932Name);
    (void)QString(decoder.decode(raw));
    return !decoder.hasError();
}

std::optional<qsizetype> Cp932NonAsciiCharacters(QByteArrayView raw)
{
    // By the byte ranges alone, without the converter: a whole file's lines are counted at once.
    const auto inRange = [](unsigned char b, unsigned char first, unsigned char last) {
        return b >= first && b <= last;
    };
    qsizetype count = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < AsciiLimit) {
            continue;
        }
        ++count;
        if (inRange(byte, 0xA1, 0xDF)) {
            continue; // a half-width katakana
        }
        if (!inRange(byte, 0x81, 0x9F) && !inRange(byte, 0xE0, 0xFC)) {
            return std::nullopt;
        }
        if (++i >= raw.size()) {
            return std::nullopt;
        }
        const auto second = static_cast<unsigned char>(raw[i]);
        if (!inRange(second, 0x40, 0x7E) && !inRange(second, 0x80, 0xFC)) {
            return std::nullopt;
        }
    }
    return count;
}

QByteArray Utf16ToEightBit(QByteArrayView bytes, bool little)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const qsizetype units = bytes.size() / 2;
    for (qsizetype i = 0; i < units; ++i) {
        char32_t code = Utf16Unit(bytes, 2 * i, little);
        if (code >= HighSurrogateFirst && code < LowSurrogateFirst && i + 1 < units) {
            const char16_t next = Utf16Unit(bytes, 2 * (i + 1), little);
            if (next >= LowSurrogateFirst && next < SurrogateEnd) {
                code = 0x10000 + ((code - HighSurrogateFirst) << 10) + (next - LowSurrogateFirst);
                ++i;
            }
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

QByteArray EightBitToUtf16(QByteArrayView text, bool little)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    const auto put = [&out, little](char16_t unit) {
        const char low = char(unit & 0xFF);
        const char high = char(unit >> 8);
        out += little ? low : high;
        out += little ? high : low;
    };
    const auto byteAt = [&text](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    for (qsizetype i = 0; i < text.size();) {
        const unsigned char lead = byteAt(i);
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (int n = 1; n < length; ++n) {
            if (i + n >= text.size() || !IsUtf8Continuation(text[i + n])) {
                length = 0;
                break;
            }
            code = (code << 6) | (byteAt(i + n) & 0x3F);
        }
        if (length == 0) {
            put(Replacement);
            ++i;
            continue;
        }
        i += length;
        if (code >= 0x10000) {
            put(char16_t(HighSurrogateFirst + ((code - 0x10000) >> 10)));
            put(char16_t(LowSurrogateFirst + ((code - 0x10000) & 0x3FF)));
        } else {
            put(char16_t(code));
        }
    }
    return out;
}

std::optional<bool> Utf16WithoutMark(QByteArrayView bytes)
{
    if (bytes.size() < 4 || bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const QByteArrayView sample = bytes.first(std::min(bytes.size(), Utf16Sample));
    for (const bool little : {true, false}) {
        const auto isAscii = [&](qsizetype unit) {
            const char16_t u = Utf16Unit(sample, 2 * unit, little);
            return u > 0 && u < AsciiLimit;
        };
        const qsizetype units = sample.size() / 2;
        qsizetype ascii = 0;
        for (qsizetype i = 0; i < units; ++i) {
            ascii += isAscii(i) ? 1 : 0;
        }
        if (isAscii(0) && ascii * Utf16AsciiShare >= units * (Utf16AsciiShare - 1)) {
            return little;
        }
    }
    return std::nullopt;
}

} // namespace platform
