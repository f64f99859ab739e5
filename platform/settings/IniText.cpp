/*
 * Holds the text as one array of eight-bit lines that stays unchanged after construction, and
 * keeps edits beside it, so a line's offset in that array identifies it for the object's whole
 * life. Decode() runs before Survey(), which needs the start of the body and the choice of reading
 * line by line. Value() and SetValue() share one lookup: FindSection() scans for a header and
 * remembers the answer, then FindKey() indexes that section's keys on first use. Edited and added
 * lines are kept in UTF-8, and ToBytes() merges them with the untouched lines and restores the
 * encoding, byte order mark and final line break. Lookups fill these caches even in const methods
 * and nothing here locks, so concurrent reads of one object need a lock outside.
 */
#include "platform/settings/IniText.h"

#include "platform/settings/TextEncoding.h"
#include "platform/settings/Utf8Cut.h"

#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr QByteArrayView ByteOrderMark{"\xEF\xBB\xBF"};
constexpr QByteArrayView Utf16LeMark{"\xFF\xFE"};
constexpr QByteArrayView Utf16BeMark{"\xFE\xFF"};
constexpr QByteArrayView CrLf{"\r\n"};
constexpr char Quote = '"';
constexpr char SingleQuote = '\'';
constexpr char Equals = '=';
constexpr char SectionOpen = '[';
constexpr char SectionClose = ']';
constexpr char CommentStart = ';';
constexpr unsigned char AsciiLimit = 0x80;
constexpr unsigned char Utf8LeadFirst = 0xC0;
// The longest name that FoldedHash() folds on the stack; longer ones go through Fold() and its
// heap copy.
constexpr qsizetype ShortName = 256;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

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
    // Blanks go first, then at most one pair of equal quotes, so blanks inside quotes survive: ` "
    // a " ` gives ` a `. A lone quote is kept, because two characters are needed to make a pair.
    QByteArrayView value = TrimBlanks(raw);
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == Quote || value.front() == SingleQuote)) {
        value = value.sliced(1, value.size() - 2);
    }
    // The cut comes after the quotes are removed, so the limit counts only the bytes between them.
    return Utf8ToText(CutUtf8(value, IniText::MaxValueBytes));
}

/// UTF-8 of a name or value with every line break turned into a blank, so that what is written
/// stays on its one line.
QByteArray OneLine(QStringView text)
{
    // Replacing single bytes is sound here because in UTF-8 a byte below 0x80 is always a whole
    // character. "a\r\nb" becomes "a", two blanks and "b".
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
            // One byte beyond ASCII discards the partial copy and folds the whole name as Unicode.
            // For plain ASCII both ways give the same bytes, so results of either can be compared.
            return Utf8ToText(name).toCaseFolded().toUtf8();
        }
        folded[i] =
            (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    return folded;
}

std::uint32_t HashOfFolded(QByteArrayView folded)
{
    // The fixed seed makes hashes from separate calls comparable. Cutting to 32 bits allows
    // collisions, so a hash only selects candidates and FindKey() still compares the names.
    return static_cast<std::uint32_t>(qHash(folded, 0));
}

/// The hash of Fold(name) without building it for short ASCII names (one per key line).
std::uint32_t FoldedHash(QByteArrayView name)
{
    // This must give the same hash as folding with Fold(), or FindKey() would miss keys that are
    // in the text. The loop stops at the first byte beyond ASCII, and such names take the general
    // way below.
    if (name.size() <= ShortName) {
        QVarLengthArray<char, ShortName> folded(name.size());
        bool ascii = true;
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
    // The first "]" ends the name and whatever follows it is ignored: "[ Main ] x" gives "Main".
    // "[]" is still a header, with an empty name. As the line starts with "[", the only value this
    // test rejects is -1, for no "]" at all.
    const qsizetype close = trimmed.indexOf(SectionClose);
    if (close <= 0) {
        return std::nullopt;
    }
    return TrimBlanks(trimmed.sliced(1, close - 1));
}

/// Whether an ASCII name equals a folded one, without building the folded copy.
bool AsciiFoldedEquals(QByteArrayView name, QByteArrayView folded)
{
    // Comparing sizes is enough because folding ASCII never changes the length. The caller checks
    // that the name is ASCII; a folded name with other characters then simply fails to match.
    if (name.size() != folded.size()) {
        return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : name[i];
        if (lower != folded[i]) {
            return false;
        }
    }
    return true;
}

bool IsAscii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < AsciiLimit; });
}

} // namespace

IniText::IniText(QByteArray bytes) : m_bytes(std::move(bytes))
{
    // Key offsets are later stored in 32 bits by IndexKeys(), so the text needs an upper limit.
    // The excess is cut before decoding.
    if (m_bytes.size() > MaxTextBytes) {
        m_bytes.truncate(MaxTextBytes);
    }
    Decode();
    Survey();
}

QByteArray IniText::NameKey(QStringView name)
{
    // Line breaks become blanks before trimming, so a break at either end of a name disappears.
    // Every lookup and both indexes use this form, which matches what HeaderName() and KeyNameAt()
    // give after folding. The trimmed view points into a temporary that lives until Fold() has
    // made its copy.
    return Fold(TrimBlanks(OneLine(name)));
}

void IniText::Decode()
{
    const QByteArrayView bytes(m_bytes);
    const bool littleMark = bytes.startsWith(Utf16LeMark);
    // Unset means eight-bit text, true little-endian and false big-endian UTF-16. A mark decides;
    // the guess from the content is made only when there is none.
    std::optional<bool> little;
    QByteArrayView body = bytes;
    if (littleMark || bytes.startsWith(Utf16BeMark)) {
        little = littleMark;
        m_utf16Mark = true;
        body = bytes.sliced(Utf16LeMark.size());
    } else if (!bytes.startsWith(ByteOrderMark)) {
        little = Utf16WithoutMark(bytes);
    }
    if (little) {
        m_encoding = *little ? Encoding::Utf16LE : Encoding::Utf16BE;
        // UTF-16 needs pairs of bytes, so a stray last byte is set aside and ToBytes() appends it
        // again.
        if (body.size() % 2 != 0) {
            m_oddByte = body.last(1).toByteArray();
            body.chop(1);
        }
        // The view reads from the array being assigned, which works because the conversion
        // finishes into a new array first. Neither view may be used after this line.
        m_bytes = Utf16ToEightBit(body, *little);
        return;
    }
    if (bytes.startsWith(ByteOrderMark)) {
        // The mark stays in the array and the body starts behind it. Without this step a header on
        // the first line would not be seen as the first thing on its line.
        m_bodyStart = ByteOrderMark.size();
    }
    // Lines are read on their own only when some line needs it (and the converter is there).
    m_perLine = !bytes.sliced(m_bodyStart).isValidUtf8() && Cp932Available();
}

qsizetype IniText::LineEnd(qsizetype pos) const
{
    // The position of the break itself, or the text's size when the last line has none. With "\n"
    // as the break, the "\r" of a "\r\n" still belongs to this range; RawLine() takes it off.
    const qsizetype end = m_bytes.indexOf(m_break, pos);
    return end < 0 ? m_bytes.size() : end;
}

qsizetype IniText::NextLine(qsizetype pos) const
{
    const qsizetype end = LineEnd(pos);
    // Gives the text's size after the last line, with or without a final break, which is what ends
    // the loops over lines.
    return end < m_bytes.size() ? end + 1 : end;
}

void IniText::Survey()
{
    const QByteArrayView body = QByteArrayView(m_bytes).sliced(m_bodyStart);
    const qsizetype lfCount = body.count('\n');
    // "\r" counts as the line break only in a text without a single "\n". The break must be
    // settled before the loop below, which walks the lines by it.
    if (lfCount == 0 && body.contains('\r')) {
        m_break = '\r';
        m_eol = QByteArrayLiteral("\r");
    } else if (const qsizetype crLfCount = body.count(CrLf); crLfCount > lfCount - crLfCount) {
        // New lines get "\r\n" only when more than half of the breaks are that: 3 of 5 gives 3 >
        // 2, while 2 of 4 gives 2 > 2 and leaves the ending as it was. Existing lines keep their
        // own endings either way.
        m_eol = CrLf.toByteArray();
    }
    // An empty body does not count as lacking a break, so lines added to an empty text end with
    // one.
    m_missingFinalBreak = !body.isEmpty() && body.back() != m_break;
    if (!m_perLine) {
        return;
    }
    // The text's own encoding: the one more of its characters beyond ASCII are in. Characters
    // are weighed rather than lines, as a short line of code page 932 (two half-width katakana,
    // say) is valid UTF-8 as often as not, where a longer one hardly ever is. A line neither
    // encoding reads (a stray byte) counts for neither.
    qsizetype utf8Characters = 0;
    qsizetype cp932Characters = 0;
    for (qsizetype pos = m_bodyStart; pos < m_bytes.size(); pos = NextLine(pos)) {
        const QByteArrayView line = QByteArrayView(m_bytes).sliced(pos, LineEnd(pos) - pos);
        if (IsAscii(line)) {
            continue;
        }
        if (line.isValidUtf8()) {
            // Counting lead bytes counts characters: continuation bytes run from 0x80 to 0xBF and
            // are skipped, so a three-byte character weighs 1 and not 3.
            utf8Characters += std::count_if(line.begin(), line.end(), [](char c) {
                return static_cast<unsigned char>(c) >= Utf8LeadFirst;
            });
        } else {
            cp932Characters += Cp932NonAsciiCharacters(line).value_or(0);
        }
    }
    if (cp932Characters > utf8Characters) {
        m_encoding = Encoding::Cp932;
    }
}

QByteArrayView IniText::RawLine(qsizetype offset) const
{
    // The offset must be the start of a line. A "\r" is dropped only when a "\n" follows it; at
    // the end of a text without a final break it stays part of the line.
    const qsizetype end = LineEnd(offset);
    QByteArrayView line = QByteArrayView(m_bytes).sliced(offset, end - offset);
    if (m_break == '\n' && line.endsWith('\r') && end < m_bytes.size()) {
        line.chop(1);
    }
    return line;
}

bool IniText::IsCp932Line(QByteArrayView line) const
{
    if (!m_perLine || IsAscii(line)) {
        return false;
    }
    // Such a line counts as code page 932 even when it does not decode cleanly, so code that must
    // not lose bytes has to test DecodesCleanly() as well, as ToBytes() does.
    if (!line.isValidUtf8()) {
        return true;
    }
    // In a code page 932 text, a line that reads both ways is valid UTF-8 by accident.
    return m_encoding == Encoding::Cp932 && DecodesCleanly(line);
}

QByteArray IniText::Utf8Of(QByteArrayView raw, QByteArrayView line) const
{
    // The encoding is judged on the whole line and then applied to the part: a key name alone may
    // be plain ASCII or valid UTF-8 by chance while the rest of its line shows the encoding.
    return IsCp932Line(line) ? DecodeCp932(raw) : raw.toByteArray();
}

IniText::Header IniText::HeaderAt(qsizetype pos, qsizetype end, QByteArrayView folded) const
{
    // This cheap test on the first character that is not a blank rejects most lines before
    // anything is decoded. It works on undecoded bytes because "[" at the start of a line cannot
    // be the second byte of a character.
    qsizetype first = pos;
    while (first < end && IsBlank(m_bytes[first])) {
        ++first;
    }
    if (first >= end || m_bytes[first] != SectionOpen) {
        return Header::None;
    }
    // "]" may be the second byte of a code page 932 character, so such a line is decoded first.
    const QByteArrayView line = RawLine(pos);
    if (IsCp932Line(line)) {
        const QByteArray utf8 = DecodeCp932(line);
        const std::optional<QByteArrayView> name = HeaderName(utf8);
        return !name ? Header::None : Fold(*name) == folded ? Header::Match : Header::Other;
    }
    const std::optional<QByteArrayView> name = HeaderName(line);
    if (!name) {
        return Header::None;
    }
    // Plain ASCII names (nearly all) are compared in place, with nothing built per line.
    const bool match = IsAscii(*name) ? AsciiFoldedEquals(*name, folded) : Fold(*name) == folded;
    return match ? Header::Match : Header::Other;
}

std::optional<qsizetype> IniText::FindSection(const QByteArray& folded) const
{
    // Missing sections are remembered too, as -1, so repeated reads of an absent section do not
    // scan the text again. SetValue() replaces that entry when it creates the section.
    const auto known = m_sectionIndex.constFind(folded);
    if (known != m_sectionIndex.cend()) {
        return *known < 0 ? std::nullopt : std::optional(*known);
    }
    // Of repeated sections the first counts; the section ends at the next header of any name.
    // Only lines with a "[" can be headers, so the search goes from one "[" to the next.
    std::optional<qsizetype> header;
    qsizetype end = m_bytes.size();
    for (qsizetype bracket = m_bytes.indexOf(SectionOpen, m_bodyStart); bracket >= 0;) {
        // Stepping back over blanks shows whether the "[" opens its line: in "key=[x]" the step
        // stops at "=", so the line is no header.
        qsizetype start = bracket;
        while (start > m_bodyStart && IsBlank(m_bytes[start - 1])) {
            --start;
        }
        const bool first = start == m_bodyStart || m_bytes[start - 1] == m_break;
        const Header kind = first ? HeaderAt(start, LineEnd(start), folded) : Header::None;
        // Once the wanted header is found, the next header ends the section even if it has the
        // same name, so keys in a repeated section are not seen.
        if (kind != Header::None && header) {
            end = start;
            break;
        }
        if (kind == Header::Match) {
            header = start;
        }
        // Only the first "[" of a line can open a header, so the rest of the line is skipped.
        const qsizetype next = NextLine(bracket);
        bracket = next < m_bytes.size() ? m_bytes.indexOf(SectionOpen, next) : -1;
    }
    if (!header) {
        m_sectionIndex.insert(folded, -1);
        return std::nullopt;
    }
    // With no key line known yet, the insertion point is the header itself; IndexKeys() moves it
    // down. Callers refer to a section by its index here, which stays valid as more are appended.
    m_sections.push_back(Section{false, *header, end, *header, false, {}});
    const auto index = qsizetype(m_sections.size()) - 1;
    m_sectionIndex.insert(folded, index);
    return index;
}

void IniText::IndexKeys(Section& section) const
{
    section.indexed = true;
    const QByteArrayView bytes(m_bytes);
    // Two passes, so that the index is allocated once at its size and never more.
    const auto forEachKeyLine = [&](const auto& visit) {
        for (qsizetype pos = NextLine(section.header); pos < section.end; pos = NextLine(pos)) {
            const QByteArrayView content = bytes.sliced(pos, LineEnd(pos) - pos);
            // "=" (0x3D) is never part of a double-byte character of code page 932.
            const qsizetype equals = content.indexOf(Equals);
            // A line without "=" is no key line, and neither is "; a=b". Both stay in the text
            // untouched.
            if (equals >= 0 && !TrimBlanks(content).startsWith(CommentStart)) {
                visit(pos, TrimBlanks(content.first(equals)));
            }
        }
    };
    std::size_t count = 0;
    forEachKeyLine([&count](qsizetype, QByteArrayView) { ++count; });
    section.keys.reserve(count);
    forEachKeyLine([&](qsizetype pos, QByteArrayView name) {
        // The hash must be of the UTF-8 name, as the one searched for is. An ASCII name has the
        // same bytes in both encodings and skips the decoding.
        const std::uint32_t hash = !IsAscii(name) && IsCp932Line(RawLine(pos))
                                       ? FoldedHash(DecodeCp932(name))
                                       : FoldedHash(name);
        section.keys.push_back(KeyEntry{hash, std::uint32_t(pos)});
        // Ends up at the section's last key line, so new keys go directly after it and before the
        // blank lines or comments that trail the section.
        section.at = pos;
    });
    std::sort(section.keys.begin(), section.keys.end());
}

QByteArray IniText::KeyNameAt(qsizetype offset) const
{
    // Only for offsets that IndexKeys() stored: those lines contain an "=", so the search for it
    // cannot fail.
    const QByteArrayView line = RawLine(offset);
    return Fold(Utf8Of(TrimBlanks(line.first(line.indexOf(Equals))), line));
}

std::optional<IniText::LineRef> IniText::FindKey(qsizetype section, const QByteArray& folded) const
{
    Section& s = m_sections[section];
    // A new section has no lines in the original text, so its keys are found only among the added
    // ones below.
    if (!s.isNew && !s.indexed) {
        IndexKeys(s);
    }
    const KeyEntry probe{HashOfFolded(folded), 0};
    for (auto it = std::lower_bound(s.keys.begin(), s.keys.end(), probe);
         it != s.keys.end() && it->hash == probe.hash; ++it) {
        // The name is read from the original text even when the line has been replaced. That holds
        // because SetValue() keeps the key's spelling when it builds the new line.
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
        const auto replaced = m_replaced.constFind(ref.at);
        const QByteArrayView line = RawLine(ref.at);
        // A replacement hides the original line, so a read after a write gives the new value.
        // Every branch returns UTF-8, whatever the text's encoding.
        return replaced != m_replaced.cend() ? *replaced : Utf8Of(line, line);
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
    // Must come before the moves below, which leave the text empty.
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

IniText::LineRef IniText::AddLine(const Section& section, QByteArray text)
{
    NoteAdded(text);
    std::vector<QByteArray>& lines =
        section.isNew ? m_newSections[section.at].lines : m_addedAfter[section.at];
    // Lines are only appended or overwritten, never removed, so the slot in the returned reference
    // stays valid.
    lines.push_back(std::move(text));
    return LineRef{section.isNew ? LineRef::Kind::NewSection : LineRef::Kind::AddedAfter,
                   section.at, qsizetype(lines.size()) - 1};
}

void IniText::NoteAdded(const QByteArray& utf8)
{
    // One character that code page 932 lacks turns the whole output into UTF-8. The flag stays set
    // even if that line is overwritten later.
    if (m_encoding == Encoding::Cp932 && !m_toUtf8 && !EncodeCp932(utf8)) {
        m_toUtf8 = true;
    }
}

QByteArray IniText::Encoded(const QByteArray& utf8) const
{
    // Only a text that is mainly code page 932 gets edits in it. In a mainly UTF-8 text, an edited
    // code page 932 line comes out as UTF-8.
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
    // Splits at the first "=", so "a=b=c" has the value "b=c". A key with nothing after its "="
    // gives an empty string, not the "missing" result.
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
        // The index is taken before the section is appended, so it is the new element's own. For a
        // new section the insertion point is a position in m_newSections, not an offset in the
        // text.
        index = qsizetype(m_sections.size());
        m_sections.push_back(Section{true, 0, 0, qsizetype(m_newSections.size()) - 1, true, {}});
        m_sectionIndex.insert(foldedSection, *index);
    }

    const QByteArray foldedKey = NameKey(key);
    // Must run before AddLine() below: it indexes the section, and that moves the insertion point
    // from the header to the last key line.
    const std::optional<LineRef> ref = FindKey(*index, foldedKey);
    if (ref) {
        // The key keeps its spelling from the file; blanks around the "=" are dropped.
        const QByteArray old = LineUtf8(*ref);
        // "Name = x" set to "y" becomes "Name=y", whatever case the caller used for the key.
        QByteArray text = TrimBlanks(QByteArrayView(old).first(old.indexOf(Equals))).toByteArray();
        text += Equals;
        text += valueText;
        ReplaceLine(*ref, std::move(text));
        return;
    }
    QByteArray text = keyName;
    text += Equals;
    text += valueText;
    // Recording the folded key lets a later write of it replace this line instead of adding a
    // second one.
    m_addedKeys.insert(std::pair(*index, foldedKey), AddLine(m_sections[*index], std::move(text)));
}

QByteArray IniText::ToBytes() const
{
    const QByteArrayView bytes(m_bytes);
    const qsizetype size = bytes.size();
    QByteArray out;
    out.reserve(size + 64);
    out += bytes.first(m_bodyStart);
    // Length of the break written last, which is what has to come off at the end if the text had
    // no final break.
    qsizetype lastEol = 0;
    const auto emitAdded = [&](const QByteArray& utf8) {
        out += Encoded(utf8);
        out += m_eol;
        lastEol = m_eol.size();
    };
    // The line ending a whole line from..to ends with.
    const auto endingOf = [&](qsizetype from, qsizetype to) {
        return m_break == '\n' && bytes.sliced(from, to - from).endsWith(CrLf) ? CrLf.size()
                                                                               : qsizetype(1);
    };
    // Unchanged lines from..to (whole lines); a final line without a break gets one for now.
    const auto copyLines = [&](qsizetype from, qsizetype to) {
        // An empty range must leave lastEol alone, as the output still ends with whatever was
        // written before.
        if (from >= to) {
            return;
        }
        if (!m_toUtf8) {
            out += bytes.sliced(from, to - from);
        } else {
            // A code page 932 text turned into UTF-8: its UTF-8 lines stay, and lines that are
            // no valid code page 932 keep their bytes, as nothing could be made of them.
            for (qsizetype pos = from; pos < to;) {
                const qsizetype end = std::min(NextLine(pos), to);
                const QByteArrayView line = bytes.sliced(pos, end - pos);
                out += IsCp932Line(line) && DecodesCleanly(line) ? DecodeCp932(line)
                                                                 : line.toByteArray();
                pos = end;
            }
        }
        // The break keeps lines added after this one separate. With "\n" endings, "[A]\nk=1" plus
        // j=2 is built as "[A]\nk=1\nj=2\n", and the last step takes off the final "\n".
        if (to == size && m_missingFinalBreak) {
            out += m_eol;
            lastEol = m_eol.size();
        } else {
            lastEol = endingOf(from, to);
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
    // The walk below only moves forward, so offsets must ascend. One line can be both replaced and
    // followed by added lines, and without removing the duplicate it would be written twice.
    std::sort(edits.begin(), edits.end());
    edits.erase(std::unique(edits.begin(), edits.end()), edits.end());
    qsizetype pos = m_bodyStart;
    for (const qsizetype at : edits) {
        // For each edit the order is: untouched lines before it, the line itself or its
        // replacement, then the lines added after it.
        copyLines(pos, at);
        const qsizetype lineEnd = LineEnd(at);
        pos = NextLine(at);
        const auto replaced = m_replaced.constFind(at);
        if (replaced != m_replaced.cend()) {
            out += Encoded(*replaced);
            // The line keeps its own ending.
            const QByteArrayView eol = lineEnd == size
                                           ? QByteArrayView(m_eol)
                                           : bytes.sliced(at, pos - at).last(endingOf(at, pos));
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
    // Without edits this copies the whole body in one piece, so an unedited eight-bit text comes
    // out byte for byte.
    copyLines(pos, size);
    // New sections follow the whole original text in the order they were created, with no blank
    // line between them.
    for (const NewSection& section : m_newSections) {
        emitAdded(section.header);
        std::for_each(section.lines.begin(), section.lines.end(), emitAdded);
    }
    if (m_missingFinalBreak) {
        out.chop(lastEol);
    }
    // The conversion comes last, because everything above works on eight-bit text. The mark
    // returns only if the input had one, and the stray byte goes back to the very end.
    if (m_encoding == Encoding::Utf16LE || m_encoding == Encoding::Utf16BE) {
        const bool little = m_encoding == Encoding::Utf16LE;
        QByteArray utf16 =
            m_utf16Mark ? (little ? Utf16LeMark : Utf16BeMark).toByteArray() : QByteArray();
        utf16 += EightBitToUtf16(out, little);
        utf16 += m_oddByte;
        return utf16;
    }
    return out;
}

QString IniText::ReadBack(QStringView written)
{
    // Runs a value through the same steps as writing and reading it, so a caller can learn what
    // will come back: values are written without added quotes, so outer blanks and a pair of outer
    // quotes are lost.
    return ValueFromRaw(OneLine(written));
}

} // namespace platform
