/*
 * Keeps the text of a settings file as bytes plus a separate set of edits, so that untouched lines
 * go back as they were unless the encoding has to change. Construction detects the encoding and
 * notes where the section headers stand; the keys of a section are indexed on its first lookup.
 * Value and SetValue share one path: fold the name, find it by hash, confirm it against the text.
 * Byte offsets into m_bytes identify lines, which works because edits go into side containers, and
 * ToBytes merges both into a new array.
 */
#include "platform/IniText.h"

#include "platform/Utf8Cut.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr QByteArrayView ByteOrderMark{"\xEF\xBB\xBF"};
constexpr QByteArrayView Utf16LeMark{"\xFF\xFE"};
// Both UTF-16 marks are two bytes long; Decode relies on this when it cuts off either one by the
// size of Utf16LeMark.
constexpr QByteArrayView Utf16BeMark{"\xFE\xFF"};
constexpr QByteArrayView Lf{"\n"};
constexpr QByteArrayView CrLf{"\r\n"};
// Windows Japanese as ICU names it (Qt's converter reaches ICU by name).
constexpr char Cp932Name[] = "windows-31j";
constexpr char Quote = '"';
constexpr char Equals = '=';
constexpr char SectionOpen = '[';
constexpr char SectionClose = ']';
constexpr char CommentStart = ';';
constexpr unsigned char AsciiLimit = 0x80;
// Longest name in bytes that FoldedHash folds on the stack. Longer names get the same hash through
// Fold, so this value affects speed and not results.
constexpr qsizetype ShortName = 256;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The result is a view into the argument, whose bytes must outlive it. Text of blanks alone gives
// an empty view.
QByteArrayView TrimBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

/// The value part of a key line (UTF-8) as read back.
QString ValueFromRaw(QByteArrayView raw)
{
    QByteArrayView value = TrimBlanks(raw);
    // The size check keeps a lone quote as a value, since front and back would be the same
    // character. One pair is removed and blanks inside it stay.
    if (value.size() >= 2 && value.front() == Quote && value.back() == Quote) {
        value = value.sliced(1, value.size() - 2);
    }
    // The limit applies after the quotes are removed, so they use up none of it.
    return QString::fromUtf8(CutUtf8(value, IniText::MaxValueBytes));
}

/// UTF-8 of a name or value with every line break turned into a blank, so that what is written
/// stays on its one line.
QByteArray OneLine(QStringView text)
{
    // Replacing single bytes is enough: in UTF-8 these two values do not occur inside a longer
    // character. A CR LF pair becomes two blanks.
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return bytes;
}

/// Names compare case-folded; plain ASCII takes the short way.
QByteArray Fold(QByteArrayView name)
{
    QByteArray folded(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= AsciiLimit) {
            return QString::fromUtf8(name).toCaseFolded().toUtf8();
        }
        folded[i] =
            (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    return folded;
}

// The fixed seed makes separately computed hashes comparable. With 32 bits two names can share a
// hash, so FindSection and FindKey also compare the names.
std::uint32_t HashOfFolded(QByteArrayView folded)
{
    return static_cast<std::uint32_t>(qHash(folded, 0));
}

/// The hash of Fold(name) without building it for short ASCII names (one per key line).
std::uint32_t FoldedHash(QByteArrayView name)
{
    if (name.size() <= ShortName) {
        QVarLengthArray<char, ShortName> folded(name.size());
        bool ascii = true;
        // Must fold exactly as Fold does: lookups hash the output of Fold and search among hashes
        // stored from here. "Size" gives the hash of "size" either way.
        for (qsizetype i = 0; i < name.size() && ascii; ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            ascii = c < AsciiLimit;
            folded[i] =
                (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        }
        if (ascii) {
            return HashOfFolded(QByteArrayView(folded.data(), folded.size()));
        }
    }
    return HashOfFolded(Fold(name));
}

/// The section name of a header line (UTF-8), or nothing when the line is no header.
std::optional<QByteArrayView> HeaderName(QByteArrayView line)
{
    const QByteArrayView trimmed = TrimBlanks(line);
    if (!trimmed.startsWith(SectionOpen)) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(SectionClose);
    // A missing "]" gives -1. The first "]" ends the name and the rest of the line is ignored: "[
    // Main ] x" gives "Main", and "[]" is a header with an empty name.
    if (close <= 0) {
        return std::nullopt;
    }
    return TrimBlanks(trimmed.sliced(1, close - 1));
}

/// UTF-8 as text, a leading U+FEFF included (QString::fromUtf8 drops it).
QString FromUtf8(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

QByteArray DecodeCp932(QByteArrayView raw)
{
    QStringDecoder decoder(Cp932Name);
    return QString(decoder.decode(raw)).toUtf8();
}

/// Code page 932 of a UTF-8 text; nothing when some character has no code there or would come
/// back as another one (the converter maps a few characters one way only).
std::optional<QByteArray> EncodeCp932(QByteArrayView utf8)
{
    const QString text = FromUtf8(utf8);
    QStringEncoder encoder(Cp932Name);
    QByteArray bytes = encoder.encode(text);
    QStringDecoder decoder(Cp932Name);
    if (encoder.hasError() || QString(decoder.decode(bytes)) != text) {
        return std::nullopt;
    }
    return bytes;
}

/// Whether a stretch of code page 932 converts without a substitute.
bool DecodesCleanly(QByteArrayView raw)
{
    // decode() converts lazily, when its result is turned into a string, so hasError() means
    // something only after that conversion.
    QStringDecoder decoder(Cp932Name);
    (void)QString(decoder.decode(raw));
    return !decoder.hasError();
}

} // namespace

IniText::IniText(QByteArray bytes) : m_bytes(std::move(bytes))
{
    // Parse needs the encoding, the body start and, for UTF-16, the converted bytes, so Decode has
    // to run first.
    Decode();
    Parse();
}

QByteArray IniText::NameKey(QStringView name)
{
    // Line breaks become blanks before trimming, so a name ending in a line break has the same key
    // as the name without it.
    return Fold(TrimBlanks(OneLine(name)));
}

void IniText::Decode()
{
    const QByteArrayView bytes(m_bytes);
    const bool little = bytes.startsWith(Utf16LeMark);
    if (little || bytes.startsWith(Utf16BeMark)) {
        m_encoding = little ? Encoding::Utf16LE : Encoding::Utf16BE;
        // The mark is cut off here; a second one is text, which the decoder would drop.
        QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::ConvertInitialBom);
        // The view still points into the old m_bytes, which is replaced only once the conversion
        // is complete; the view must not be used afterwards.
        m_bytes = QString(decoder.decode(bytes.sliced(Utf16LeMark.size()))).toUtf8();
        return;
    }
    if (bytes.startsWith(ByteOrderMark)) {
        // The mark stays in m_bytes and is skipped by Parse, so offsets include its three bytes
        // and ToBytes can copy it back.
        m_bodyStart = ByteOrderMark.size();
        return;
    }
    // Plain ASCII is valid UTF-8 and does not get here. Without a converter the encoding is left
    // alone and the bytes are used unconverted.
    if (!bytes.isValidUtf8() && QStringDecoder(Cp932Name).isValid()) {
        m_encoding = Encoding::Cp932;
    }
}

QByteArrayView IniText::RawLine(qsizetype offset) const
{
    const QByteArrayView rest = QByteArrayView(m_bytes).sliced(offset);
    qsizetype end = rest.indexOf('\n');
    if (end < 0) {
        return rest;
    }
    // A CR counts as part of the break only directly before the LF; on a last line without LF it
    // stays in the content.
    if (end > 0 && rest[end - 1] == '\r') {
        --end;
    }
    return rest.first(end);
}

QByteArray IniText::Utf8Of(QByteArrayView raw) const
{
    return m_encoding == Encoding::Cp932 ? DecodeCp932(raw) : raw.toByteArray();
}

void IniText::Parse()
{
    const QByteArrayView bytes(m_bytes);
    const qsizetype size = bytes.size();
    qsizetype crLfCount = 0;
    qsizetype lfCount = 0;
    // Lines before the first header belong to no section: lookups do not see them, but ToBytes
    // copies them.
    qsizetype pos = m_bodyStart;
    while (pos < size) {
        const qsizetype newline = bytes.indexOf('\n', pos);
        const qsizetype lineEnd = newline < 0 ? size : newline;
        // Requiring newline > pos keeps the test inside this line and also covers a missing
        // newline (-1).
        const bool crLf = newline > pos && bytes[newline - 1] == '\r';
        if (newline >= 0) {
            (crLf ? crLfCount : lfCount) += 1;
        }
        qsizetype first = pos;
        while (first < lineEnd && IsBlank(bytes[first])) {
            ++first;
        }
        if (first < lineEnd && bytes[first] == SectionOpen) {
            // "[" never follows a lead byte here; "]" may, in code page 932, so that is decoded.
            const QByteArrayView content = bytes.sliced(pos, lineEnd - (crLf ? 1 : 0) - pos);
            const QByteArray utf8 = Utf8Of(content);
            const std::optional<QByteArrayView> name = HeaderName(utf8);
            if (name) {
                if (!m_sections.empty()) {
                    // A section ends where the next header begins; the last one keeps the text
                    // size as its end.
                    m_sections.back().end = pos;
                }
                // The section number is the size before the push below, so these two calls must
                // stay in this order.
                m_headers.push_back(HeaderEntry{FoldedHash(*name), qsizetype(m_sections.size())});
                m_sections.push_back(Section{false, pos, size, pos, false, {}});
            }
        }
        if (newline < 0) {
            m_missingFinalBreak = true;
            break;
        }
        pos = newline + 1;
    }
    // The more frequent break is used for added lines; a tie, as in an empty file, gives LF.
    m_eol = crLfCount > lfCount ? CrLf.toByteArray() : Lf.toByteArray();
    std::sort(m_headers.begin(), m_headers.end());
}

void IniText::IndexKeys(Section& section) const
{
    section.indexed = true;
    const QByteArrayView bytes(m_bytes);
    qsizetype pos = bytes.indexOf('\n', section.header);
    // A header that is the last line and has no break leaves nothing to index.
    pos = pos < 0 ? section.end : pos + 1;
    while (pos < section.end) {
        const qsizetype newline = bytes.indexOf('\n', pos);
        const qsizetype lineEnd = newline < 0 ? bytes.size() : newline;
        const QByteArrayView content = bytes.sliced(pos, lineEnd - pos);
        // "=" (0x3D) is never part of a double-byte character of code page 932.
        const qsizetype equals = content.indexOf(Equals);
        if (equals >= 0 && !TrimBlanks(content).startsWith(CommentStart)) {
            const QByteArrayView name = TrimBlanks(content.first(equals));
            const std::uint32_t hash =
                m_encoding == Encoding::Cp932 ? FoldedHash(DecodeCp932(name)) : FoldedHash(name);
            section.keys.push_back(KeyEntry{hash, pos});
            // Ends up at the last key line, or stays at the header if there is none. In
            // "[a]\nx=1\n\n[b]" it is 4, so a new key of "a" goes before the blank line.
            section.at = pos;
        }
        pos = newline < 0 ? section.end : newline + 1;
    }
    std::sort(section.keys.begin(), section.keys.end());
}

QByteArray IniText::SectionNameAt(qsizetype header) const
{
    const QByteArray line = Utf8Of(RawLine(header));
    return Fold(HeaderName(line).value_or(QByteArrayView()));
}

// The offset must come from a key entry: the line is then known to contain "=".
QByteArray IniText::KeyNameAt(qsizetype offset) const
{
    const QByteArrayView line = RawLine(offset);
    return Fold(Utf8Of(TrimBlanks(line.first(line.indexOf(Equals)))));
}

std::optional<qsizetype> IniText::FindSection(const QByteArray& folded) const
{
    // Of repeated sections the first counts: the lowest number of a matching header.
    const HeaderEntry probe{HashOfFolded(folded), 0};
    for (auto it = std::lower_bound(m_headers.begin(), m_headers.end(), probe);
         it != m_headers.end() && it->hash == probe.hash; ++it) {
        if (SectionNameAt(m_sections[it->section].header) == folded) {
            return it->section;
        }
    }
    const auto added = m_addedSections.constFind(folded);
    return added == m_addedSections.cend() ? std::nullopt : std::optional(*added);
}

std::optional<IniText::LineRef> IniText::FindKey(qsizetype section, const QByteArray& folded) const
{
    Section& s = m_sections[section];
    // The index is built on demand, even from a const lookup. New sections have no bytes to scan;
    // their keys are found through m_addedKeys below.
    if (!s.isNew && !s.indexed) {
        IndexKeys(s);
    }
    const KeyEntry probe{HashOfFolded(folded), 0};
    for (auto it = std::lower_bound(s.keys.begin(), s.keys.end(), probe);
         it != s.keys.end() && it->hash == probe.hash; ++it) {
        if (KeyNameAt(it->offset) == folded) {
            return LineRef{LineRef::Kind::Original, it->offset, 0};
        }
    }
    const auto added = m_addedKeys.constFind(std::pair(section, folded));
    return added == m_addedKeys.cend() ? std::nullopt : std::optional(*added);
}

QByteArray IniText::LineUtf8(const LineRef& ref) const
{
    switch (ref.kind) {
    case LineRef::Kind::Original: {
        // An earlier replacement wins over the bytes on file, so reads and further writes see the
        // latest value.
        const auto replaced = m_replaced.constFind(ref.at);
        return replaced != m_replaced.cend() ? *replaced : Utf8Of(RawLine(ref.at));
    }
    case LineRef::Kind::AddedAfter:
        return (*m_addedAfter.constFind(ref.at))[ref.slot];
    case LineRef::Kind::NewSection:
        return m_newSections[ref.at].lines[ref.slot];
    }
    return {};
}

void IniText::ReplaceLine(const LineRef& ref, QByteArray text)
{
    NoteAdded(text);
    switch (ref.kind) {
    case LineRef::Kind::Original:
        m_replaced.insert(ref.at, std::move(text));
        break;
    case LineRef::Kind::AddedAfter:
        m_addedAfter[ref.at][ref.slot] = std::move(text);
        break;
    case LineRef::Kind::NewSection:
        m_newSections[ref.at].lines[ref.slot] = std::move(text);
        break;
    }
}

// Lines added at the same place keep their order of arrival, and none is removed, so the returned
// slot stays valid.
IniText::LineRef IniText::AddLine(const Section& section, QByteArray text)
{
    NoteAdded(text);
    std::vector<QByteArray>& lines =
        section.isNew ? m_newSections[section.at].lines : m_addedAfter[section.at];
    lines.push_back(std::move(text));
    return LineRef{section.isNew ? LineRef::Kind::NewSection : LineRef::Kind::AddedAfter,
                   section.at, qsizetype(lines.size()) - 1};
}

void IniText::NoteAdded(const QByteArray& utf8)
{
    // The other encodings can hold any text. Once set, the flag stays set, even if the line that
    // raised it is replaced later.
    if (m_encoding == Encoding::Cp932 && !m_toUtf8 && !EncodeCp932(utf8)) {
        m_toUtf8 = true;
    }
}

QByteArray IniText::Encoded(const QByteArray& utf8) const
{
    if (m_encoding == Encoding::Cp932 && !m_toUtf8) {
        return EncodeCp932(utf8).value_or(utf8);
    }
    return utf8;
}

std::optional<QString> IniText::Value(QStringView section, QStringView key) const
{
    const std::optional<qsizetype> s = FindSection(NameKey(section));
    if (!s) {
        return std::nullopt;
    }
    const std::optional<LineRef> ref = FindKey(*s, NameKey(key));
    if (!ref) {
        return std::nullopt;
    }
    const QByteArray text = LineUtf8(*ref);
    // The first "=" separates key and value, so "a=b=c" gives "b=c" for "a".
    return ValueFromRaw(QByteArrayView(text).sliced(text.indexOf(Equals) + 1));
}

void IniText::SetValue(QStringView section, QStringView key, QStringView value)
{
    const QByteArray sectionName = OneLine(section);
    const QByteArray keyName = OneLine(key);
    const QByteArray valueText = OneLine(value);

    const QByteArray foldedSection = NameKey(section);
    std::optional<qsizetype> index = FindSection(foldedSection);
    if (!index) {
        QByteArray header = SectionOpen + sectionName + SectionClose;
        NoteAdded(header);
        m_newSections.push_back(NewSection{std::move(header), {}});
        index = qsizetype(m_sections.size());
        // Marked as indexed, and its position is a slot in m_newSections instead of a byte offset.
        m_sections.push_back(Section{true, 0, 0, qsizetype(m_newSections.size()) - 1, true, {}});
        m_addedSections.insert(foldedSection, *index);
    }

    const QByteArray foldedKey = NameKey(key);
    const std::optional<LineRef> ref = FindKey(*index, foldedKey);
    if (ref) {
        // The key keeps its spelling from the file; blanks around the "=" are dropped.
        const QByteArray old = LineUtf8(*ref);
        // For example, "  Size = 10" with the new value 20 becomes "Size=20".
        QByteArray text = TrimBlanks(QByteArrayView(old).first(old.indexOf(Equals))).toByteArray();
        text += Equals;
        text += valueText;
        ReplaceLine(*ref, std::move(text));
        return;
    }
    QByteArray text = keyName;
    text += Equals;
    text += valueText;
    // FindKey above has already indexed the section, which AddLine needs to place the line after
    // the last key.
    m_addedKeys.insert(std::pair(*index, foldedKey), AddLine(m_sections[*index], std::move(text)));
}

QByteArray IniText::ToBytes() const
{
    const QByteArrayView bytes(m_bytes);
    const qsizetype size = bytes.size();
    QByteArray out;
    out.reserve(size + 64);
    out += bytes.first(m_bodyStart);
    qsizetype lastEol = 0;
    const auto emitAdded = [&](const QByteArray& utf8) {
        out += Encoded(utf8);
        out += m_eol;
        lastEol = m_eol.size();
    };
    // Unchanged lines from..to (whole lines); a final line without a break gets one for now.
    const auto copyLines = [&](qsizetype from, qsizetype to) {
        if (from >= to) {
            return;
        }
        if (!m_toUtf8) {
            out += bytes.sliced(from, to - from);
        } else {
            // A code page 932 text turned into UTF-8: lines that are no valid code page 932 keep
            // their bytes, as nothing could be made of them.
            for (qsizetype pos = from; pos < to;) {
                const qsizetype newline = bytes.indexOf('\n', pos);
                const qsizetype end = newline < 0 || newline >= to ? to : newline + 1;
                const QByteArrayView line = bytes.sliced(pos, end - pos);
                out += DecodesCleanly(line) ? DecodeCp932(line) : line.toByteArray();
                pos = end;
            }
        }
        if (to == size && m_missingFinalBreak) {
            out += m_eol;
            lastEol = m_eol.size();
        } else {
            lastEol = bytes.sliced(from, to - from).endsWith(CrLf) ? CrLf.size() : Lf.size();
        }
    };
    std::vector<qsizetype> edits;
    edits.reserve(size_t(m_replaced.size() + m_addedAfter.size()));
    for (auto it = m_replaced.cbegin(); it != m_replaced.cend(); ++it) {
        edits.push_back(it.key());
    }
    for (auto it = m_addedAfter.cbegin(); it != m_addedAfter.cend(); ++it) {
        edits.push_back(it.key());
    }
    std::sort(edits.begin(), edits.end());
    // A line both replaced and followed by added lines is in both maps but must be emitted once.
    edits.erase(std::unique(edits.begin(), edits.end()), edits.end());
    qsizetype pos = m_bodyStart;
    for (const qsizetype at : edits) {
        copyLines(pos, at);
        const qsizetype newline = bytes.indexOf('\n', at);
        pos = newline < 0 ? size : newline + 1;
        const auto replaced = m_replaced.constFind(at);
        if (replaced != m_replaced.cend()) {
            out += Encoded(*replaced);
            // A replaced line keeps its own kind of break, even where the file mixes them.
            const QByteArrayView eol = newline < 0                                 ? m_eol
                                       : bytes.sliced(at, pos - at).endsWith(CrLf) ? CrLf
                                                                                   : Lf;
            out += eol;
            lastEol = eol.size();
        } else {
            copyLines(at, pos);
        }
        const auto added = m_addedAfter.constFind(at);
        if (added != m_addedAfter.cend()) {
            std::for_each(added->begin(), added->end(), emitAdded);
        }
    }
    copyLines(pos, size);
    for (const NewSection& section : m_newSections) {
        emitAdded(section.header);
        std::for_each(section.lines.begin(), section.lines.end(), emitAdded);
    }
    // Removes the break lent to the last line, so the text again ends without one. "[a]\nx=1" plus
    // y=2 is built as "[a]\nx=1\ny=2\n" and loses the final LF.
    if (m_missingFinalBreak) {
        out.chop(lastEol);
    }
    if (m_encoding == Encoding::Utf16LE || m_encoding == Encoding::Utf16BE) {
        const bool little = m_encoding == Encoding::Utf16LE;
        QStringEncoder encoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        // Decode cut the mark off and the encoder does not write one by default, so it is put back
        // here.
        return (little ? Utf16LeMark : Utf16BeMark).toByteArray() +
               QByteArray(encoder.encode(FromUtf8(out)));
    }
    return out;
}

// Runs a value through the same steps as writing and reading it, without a file: outer blanks and
// one pair of quotes are lost, and line breaks become blanks.
QString IniText::ReadBack(QStringView written)
{
    return ValueFromRaw(OneLine(written));
}

} // namespace platform
