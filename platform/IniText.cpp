#include "platform/IniText.h"

#include <utility>

namespace {

constexpr QByteArrayView ByteOrderMark{"\xEF\xBB\xBF"};
constexpr QByteArrayView Lf{"\n"};
constexpr QByteArrayView CrLf{"\r\n"};
constexpr char Quote = '"';
constexpr char Equals = '=';
constexpr char SectionOpen = '[';
constexpr char SectionClose = ']';
constexpr char CommentStart = ';';
constexpr unsigned char AsciiLimit = 0x80;
constexpr unsigned char ContinuationMask = 0xC0;
constexpr unsigned char ContinuationBits = 0x80;
constexpr int MaxContinuationBytes = 3;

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

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & ContinuationMask) == ContinuationBits;
}

/// The value part of a key line as read back.
QString ValueFromRaw(QByteArrayView raw)
{
    QByteArrayView value = TrimBlanks(raw);
    if (value.size() >= 2 && value.front() == Quote && value.back() == Quote) {
        value = value.sliced(1, value.size() - 2);
    }
    if (value.size() > IniText::MaxValueBytes) {
        // Back off to the start of a character cut by the limit (at most a character's length,
        // so that invalid text is still cut near the limit).
        qsizetype cut = IniText::MaxValueBytes;
        for (int n = 0; n < MaxContinuationBytes && cut > 0 && IsContinuation(value[cut]); ++n) {
            --cut;
        }
        value = value.first(cut);
    }
    return QString::fromUtf8(value);
}

/// UTF-8 of a name or value with every line break turned into a blank, so that what is written
/// stays on its one line.
QByteArray OneLine(QStringView text)
{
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

} // namespace

IniText::IniText(QByteArray bytes) : m_bytes(std::move(bytes))
{
    Parse();
}

QByteArray IniText::NameKey(QStringView name)
{
    return Fold(TrimBlanks(OneLine(name)));
}

void IniText::Parse()
{
    if (QByteArrayView(m_bytes).startsWith(ByteOrderMark)) {
        m_bodyStart = ByteOrderMark.size();
    }
    qsizetype crLfCount = 0;
    qsizetype lfCount = 0;
    qsizetype pos = m_bodyStart;
    const qsizetype size = m_bytes.size();
    while (pos < size) {
        const qsizetype newline = m_bytes.indexOf('\n', pos);
        if (newline < 0) {
            m_lines.push_back(Line{pos, size - pos, 0, std::nullopt});
            break;
        }
        const bool crLf = newline > pos && m_bytes[newline - 1] == '\r';
        const qsizetype eolSize = crLf ? CrLf.size() : Lf.size();
        m_lines.push_back(Line{pos, newline + 1 - eolSize - pos, eolSize, std::nullopt});
        (crLf ? crLfCount : lfCount) += 1;
        pos = newline + 1;
    }
    m_missingFinalBreak = !m_lines.empty() && m_lines.back().eolSize == 0;
    m_eol = crLfCount > lfCount ? CrLf.toByteArray() : Lf.toByteArray();

    // Keys before the first section header, and those of a repeated section, are never read.
    qsizetype current = -1;
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const QByteArrayView content = LineText(LineRef{LineRef::Kind::Original, i, 0});
        const QByteArrayView trimmed = TrimBlanks(content);
        if (trimmed.startsWith(SectionOpen)) {
            const qsizetype close = trimmed.indexOf(SectionClose);
            if (close > 0) {
                const QByteArray name = Fold(TrimBlanks(trimmed.sliced(1, close - 1)));
                current = -1;
                if (!m_sectionIndex.contains(name)) {
                    current = qsizetype(m_sections.size());
                    m_sections.push_back(Section{false, i, {}});
                    m_sectionIndex.insert(name, current);
                }
                continue;
            }
        }
        if (current < 0 || trimmed.startsWith(CommentStart)) {
            continue;
        }
        const qsizetype equals = content.indexOf(Equals);
        if (equals < 0) {
            continue;
        }
        Section& section = m_sections[current];
        const QByteArray name = Fold(TrimBlanks(content.first(equals)));
        if (!section.keys.contains(name)) {
            section.keys.insert(name, LineRef{LineRef::Kind::Original, i, 0});
        }
        section.index = i;
    }
}

QByteArrayView IniText::LineText(const LineRef& ref) const
{
    switch (ref.kind) {
    case LineRef::Kind::Original: {
        const Line& line = m_lines[ref.index];
        if (line.replaced) {
            return *line.replaced;
        }
        return QByteArrayView(m_bytes).sliced(line.begin, line.size);
    }
    case LineRef::Kind::AddedAfter:
        return (*m_addedAfter.constFind(ref.index))[ref.slot];
    case LineRef::Kind::NewSection:
        return m_newSections[ref.index].lines[ref.slot];
    }
    return {};
}

void IniText::ReplaceLine(const LineRef& ref, const QByteArray& text)
{
    switch (ref.kind) {
    case LineRef::Kind::Original:
        m_lines[ref.index].replaced = text;
        break;
    case LineRef::Kind::AddedAfter:
        m_addedAfter[ref.index][ref.slot] = text;
        break;
    case LineRef::Kind::NewSection:
        m_newSections[ref.index].lines[ref.slot] = text;
        break;
    }
}

IniText::LineRef IniText::AddLine(const Section& section, QByteArray text)
{
    std::vector<QByteArray>& lines =
        section.isNew ? m_newSections[section.index].lines : m_addedAfter[section.index];
    lines.push_back(std::move(text));
    return LineRef{section.isNew ? LineRef::Kind::NewSection : LineRef::Kind::AddedAfter,
                   section.index, qsizetype(lines.size()) - 1};
}

std::optional<QString> IniText::Value(QStringView section, QStringView key) const
{
    const auto found = m_sectionIndex.constFind(NameKey(section));
    if (found == m_sectionIndex.cend()) {
        return std::nullopt;
    }
    const Section& s = m_sections[*found];
    const auto keyFound = s.keys.constFind(NameKey(key));
    if (keyFound == s.keys.cend()) {
        return std::nullopt;
    }
    const QByteArrayView text = LineText(*keyFound);
    return ValueFromRaw(text.sliced(text.indexOf(Equals) + 1));
}

void IniText::SetValue(QStringView section, QStringView key, QStringView value)
{
    const QByteArray sectionName = OneLine(section);
    const QByteArray keyName = OneLine(key);
    const QByteArray valueText = OneLine(value);

    const QByteArray foldedSection = NameKey(section);
    auto found = m_sectionIndex.constFind(foldedSection);
    qsizetype index = 0;
    if (found == m_sectionIndex.cend()) {
        m_newSections.push_back(NewSection{SectionOpen + sectionName + SectionClose, {}});
        index = qsizetype(m_sections.size());
        m_sections.push_back(Section{true, qsizetype(m_newSections.size()) - 1, {}});
        m_sectionIndex.insert(foldedSection, index);
    } else {
        index = *found;
    }
    Section& s = m_sections[index];

    const QByteArray foldedKey = NameKey(key);
    const auto keyFound = s.keys.constFind(foldedKey);
    if (keyFound != s.keys.cend()) {
        // The key keeps its spelling from the file; blanks around the "=" are dropped.
        const LineRef ref = *keyFound;
        const QByteArrayView old = LineText(ref);
        QByteArray text = TrimBlanks(old.first(old.indexOf(Equals))).toByteArray();
        text += Equals;
        text += valueText;
        ReplaceLine(ref, text);
        return;
    }
    QByteArray text = keyName;
    text += Equals;
    text += valueText;
    s.keys.insert(foldedKey, AddLine(s, std::move(text)));
}

QByteArray IniText::ToBytes() const
{
    QByteArray out;
    out.reserve(m_bytes.size() + m_bytes.size() / 2 + 64);
    out += QByteArrayView(m_bytes).first(m_bodyStart);
    qsizetype lastEol = 0;
    const auto emitLine = [&](QByteArrayView text, QByteArrayView eol) {
        out += text;
        out += eol;
        lastEol = eol.size();
    };
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const Line& line = m_lines[i];
        const QByteArrayView eol = line.eolSize == 0             ? QByteArrayView(m_eol)
                                   : line.eolSize == CrLf.size() ? CrLf
                                                                 : Lf;
        emitLine(LineText(LineRef{LineRef::Kind::Original, i, 0}), eol);
        if (!m_addedAfter.isEmpty()) {
            const auto added = m_addedAfter.constFind(i);
            if (added != m_addedAfter.cend()) {
                for (const QByteArray& text : *added) {
                    emitLine(text, m_eol);
                }
            }
        }
    }
    for (const NewSection& section : m_newSections) {
        emitLine(section.header, m_eol);
        for (const QByteArray& text : section.lines) {
            emitLine(text, m_eol);
        }
    }
    if (m_missingFinalBreak) {
        out.chop(lastEol);
    }
    return out;
}

QString IniText::ReadBack(QStringView written)
{
    return ValueFromRaw(OneLine(written));
}
