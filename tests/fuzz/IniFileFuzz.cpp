// Arbitrary bytes as a settings file, arbitrary reads and writes on it: nothing may crash, and
// what was written reads back while every other line stays where it was.

#include "platform/settings/IniFile.h"
#include "platform/settings/IniText.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

constexpr int MaxWrites = 16;
constexpr size_t MaxNameBytes = 24;
constexpr QByteArrayView ByteOrderMark{"\xEF\xBB\xBF"};

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

QString Text(FuzzedDataProvider& data, size_t maxBytes)
{
    const std::string bytes = data.ConsumeRandomLengthString(maxBytes);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

/// Blanks as the reader trims them, line breaks being written as blanks.
QString TrimmedAsRead(QString text)
{
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

/// A name that reads back as itself: no line structure of its own (a header's bracket, a comment
/// start, an "=" in a key).
bool IsPlainName(const QString& name, bool isKey)
{
    const QString trimmed = TrimmedAsRead(name);
    return !name.contains(u']') && !(isKey && (name.contains(u'=') || trimmed.startsWith(u'[') ||
                                               trimmed.startsWith(u';')));
}

/// Lines split at LF, each keeping any CR it has; at CR where a text has no LF at all.
QList<QByteArray> Lines(QByteArray bytes, char lineBreak)
{
    if (bytes.startsWith(ByteOrderMark)) {
        bytes.remove(0, ByteOrderMark.size());
    }
    QList<QByteArray> lines = bytes.split(lineBreak);
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const int writeCount = data.ConsumeIntegralInRange(0, MaxWrites);
    const bool plainValues = data.ConsumeBool();

    struct Write {
        QString section;
        QString key;
        QString value;
    };
    std::vector<Write> writes;
    for (int i = 0; i < writeCount; ++i) {
        QString section = Text(data, MaxNameBytes);
        QString key = Text(data, MaxNameBytes);
        QString value = Text(data, plainValues ? MaxNameBytes : IniText::MaxValueBytes * 2);
        writes.push_back(Write{std::move(section), std::move(key), std::move(value)});
    }
    const std::string rest = data.ConsumeRemainingBytesAsString();
    const QByteArray original(rest.data(), qsizetype(rest.size()));

    IniText text(original);
    for (const Write& w : writes) {
        (void)text.Value(w.section, w.key);
        (void)IniFile::ParseInteger(text.Value(w.section, w.key).value_or(w.value));
    }
    // Whatever its encoding, even bytes that are none (lone surrogates, stray bytes).
    const bool utf16 = text.ReadEncoding() == IniText::Encoding::Utf16LE ||
                       text.ReadEncoding() == IniText::Encoding::Utf16BE;
    Check(text.ToBytes() == original, "unchanged text keeps every byte");

    for (const Write& w : writes) {
        text.SetValue(w.section, w.key, w.value);
    }
    const QByteArray saved = text.ToBytes();
    const IniText reread(saved);
    Check(reread.ToBytes() == saved, "a saved text reads and saves unchanged");
    Check(original.startsWith(ByteOrderMark) == saved.startsWith(ByteOrderMark),
          "the byte-order mark is kept, and only kept");
    Check(text.WriteEncoding() == text.ReadEncoding() ||
              (text.ReadEncoding() == IniText::Encoding::Cp932 &&
               text.WriteEncoding() == IniText::Encoding::Utf8),
          "a text is written in the encoding it was read in, or code page 932 as UTF-8");
    // The text as a whole decides its encoding, so replaced and added lines can tip it: a code
    // page 932 text can become valid UTF-8 once its only other bytes are replaced, or its UTF-8
    // lines outweigh the rest; it then reads as UTF-8, as any such file would (and the other way
    // round). The checks below need the same reading.
    if (reread.ReadEncoding() != text.WriteEncoding()) {
        return 0;
    }

    // The last write of each name pair reads back as written, unless a name of some write
    // brought line structure of its own (which the program never writes).
    QHash<std::pair<QByteArray, QByteArray>, QString> last;
    for (const Write& w : writes) {
        if (!IsPlainName(w.section, false) || !IsPlainName(w.key, true)) {
            last.clear();
            break;
        }
        last.insert({IniText::NameKey(w.section), IniText::NameKey(w.key)}, w.value);
    }
    for (const Write& w : writes) {
        const auto found = last.constFind({IniText::NameKey(w.section), IniText::NameKey(w.key)});
        if (found == last.cend()) {
            continue;
        }
        const std::optional<QString> value = reread.Value(w.section, w.key);
        Check(value.has_value(), "a written key is found");
        Check(*value == IniText::ReadBack(*found), "a written value reads back");
        Check(value->toUtf8().size() <= IniText::MaxValueBytes, "a value read is cut to the limit");
        const QString& written = *found;
        if (written.toUtf8().size() <= IniText::MaxValueBytes &&
            TrimmedAsRead(written) == written && !written.contains(u'\r') &&
            !written.contains(u'\n') &&
            !(written.size() >= 2 && written.front() == written.back() &&
              (written.front() == u'"' || written.front() == u'\''))) {
            Check(*value == written, "a value without blanks or quotes around it reads back whole");
        }
    }

    // Lines that cannot be key lines are never changed, dropped or reordered (compared as bytes,
    // so only where the bytes keep their encoding).
    if (utf16 || text.WriteEncoding() != text.ReadEncoding()) {
        return 0;
    }
    const char lineBreak = !original.contains('\n') && original.contains('\r') ? '\r' : '\n';
    const QList<QByteArray> before = Lines(original, lineBreak);
    const QList<QByteArray> after = Lines(saved, lineBreak);
    // A last line without a line break gains one (maybe CR LF) when lines are added after it.
    const bool lastUnbroken = !original.isEmpty() && !original.endsWith(lineBreak);
    const auto same = [&](qsizetype b, const QByteArray& a) {
        return a == before[b] || (lastUnbroken && b == before.size() - 1 && a == before[b] + '\r');
    };
    qsizetype next = 0;
    for (qsizetype b = 0; b < before.size(); ++b) {
        if (before[b].contains('=')) {
            continue;
        }
        while (next < after.size() && !same(b, after[next])) {
            ++next;
        }
        Check(next < after.size(), "a line that is no key line survives in its place");
        ++next;
    }
    return 0;
}
