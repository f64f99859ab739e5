#include "platform/settings/Utf8Cut.h"

#include <QByteArray>
#include <QStringDecoder>

namespace platform {

namespace {

constexpr unsigned char ContinuationMask = 0xC0;
constexpr unsigned char ContinuationBits = 0x80;
// A character of UTF-8 has at most three bytes after its first.
constexpr int MaxContinuationBytes = 3;

} // namespace

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & ContinuationMask) == ContinuationBits;
}

QByteArrayView CutUtf8(QByteArrayView utf8, qsizetype maxBytes)
{
    if (utf8.size() <= maxBytes) {
        return utf8;
    }
    qsizetype cut = maxBytes < 0 ? 0 : maxBytes;
    for (int n = 0; n < MaxContinuationBytes && cut > 0 && IsUtf8Continuation(utf8[cut]); ++n) {
        --cut;
    }
    return utf8.first(cut);
}

QString Utf8ToText(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

QString CutToUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    // Only a text that may be too long is converted: most are far shorter than any limit.
    if (text.size() * 3 <= maxBytes) {
        return text;
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes) {
        return text;
    }
    return Utf8ToText(CutUtf8(utf8, maxBytes));
}

} // namespace platform
