#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

/// The text of one settings file, read and changed with profile-file rules, with no file access.
///
/// Reading: section and key names compare without letter case and are trimmed of blanks; a key is
/// the text before the first "=" of a line inside a section, its value everything after it,
/// trimmed of blanks, with one pair of enclosing quotes (double or single) removed and cut to at
/// most MaxValueBytes bytes of UTF-8 (never inside a character). Lines starting with ";" are
/// comments. A UTF-8 byte-order mark is skipped. Of repeated sections or keys, the first counts.
/// Lines end at LF (a CR before it belongs to the ending); a text with no LF at all whose lines
/// end at CR alone is read by its CRs.
///
/// Encodings: a text with a UTF-16 byte-order mark (either byte order), or one that plainly is
/// UTF-16 without it (ASCII letters with a zero byte beside each), is UTF-16. Otherwise the text
/// as a whole decides: its own encoding is code page 932 (Windows Japanese, as files carried over
/// from the Windows version are) when the lines that are not UTF-8 but read as code page 932 hold
/// more characters beyond ASCII than its UTF-8 lines do, else UTF-8. A line that is not valid
/// UTF-8 is code page 932 either way (one stray byte leaves a text of UTF-8 lines UTF-8); in a code
/// page 932 text, so is a line that reads both ways (valid UTF-8 by accident), and only a line that
/// is UTF-8 and no code page 932 is UTF-8. Changed and added lines are written in the text's own
/// encoding. Lines that are not changed keep their bytes, also lone surrogates of UTF-16 and bytes
/// that are neither encoding. A code page 932 text given a character code page 932 cannot hold
/// is written as UTF-8 in full (its code page 932 lines converted), so that no character is lost.
///
/// Changing: a value is replaced on the line of its key, a missing key is added after the last
/// key line of its section, a missing section at the end of the text. Every other line keeps its
/// bytes, its line ending and its place; added lines take the text's dominant line ending (LF
/// for an empty text); a missing final line break stays missing; the byte-order mark is kept.
///
/// Cost: construction makes one pass over the text and keeps nothing per line. A section is
/// found by one pass over the text when it is first looked up; its keys are then indexed (8
/// bytes per key line). So memory stays a small multiple of the text whatever its lines are, and
/// sections nobody reads cost nothing. No line is copied until it is changed.
class IniText final {
public:
    static constexpr qsizetype MaxValueBytes = 2047;
    /// The longest text the model takes: offsets are kept in 32 bits.
    static constexpr qsizetype MaxTextBytes = qsizetype(1) << 31;

    enum class Encoding { Utf8, Cp932, Utf16LE, Utf16BE };

    IniText() = default;
    /// Takes at most MaxTextBytes bytes; a longer text is cut there.
    explicit IniText(QByteArray bytes);

    /// The value as read back, or nothing when the section or the key is missing.
    std::optional<QString> Value(QStringView section, QStringView key) const;

    /// Sets the value of a key, adding the key and its section as needed. Line breaks inside a
    /// name or value would split the line and inject other lines, so each becomes a blank.
    void SetValue(QStringView section, QStringView key, QStringView value);

    QByteArray ToBytes() const;

    /// The text's own encoding, and the one ToBytes() writes changed lines in.
    Encoding ReadEncoding() const { return m_encoding; }
    Encoding WriteEncoding() const { return m_toUtf8 ? Encoding::Utf8 : m_encoding; }

    /// What a written value reads back as (trimmed, unquoted, cut), without any text around it.
    static QString ReadBack(QStringView written);

    /// A section or key name as it is compared: trimmed of blanks, case-folded, in UTF-8.
    static QByteArray NameKey(QStringView name);

private:
    /// Where a key's line lives: an original line (by its offset), a line added after an original
    /// line, or a line of a section added at the end.
    struct LineRef {
        enum class Kind { Original, AddedAfter, NewSection } kind = Kind::Original;
        qsizetype at = 0;   ///< offset of the original line, or index of the new section
        qsizetype slot = 0; ///< position in the added lines
    };

    /// A key line of an original section.
    struct KeyEntry {
        std::uint32_t hash = 0;
        std::uint32_t offset = 0;
        bool operator<(const KeyEntry& other) const
        {
            return std::pair(hash, offset) < std::pair(other.hash, other.offset);
        }
    };

    struct Section {
        bool isNew = false;
        qsizetype header = 0; ///< offset of the header line (original sections)
        qsizetype end = 0;    ///< offset of the next header, or the end of the text
        qsizetype at = 0;     ///< insertion line (last key line or header), or new section index
        bool indexed = false;
        std::vector<KeyEntry> keys; ///< sorted, once indexed
    };

    struct NewSection {
        QByteArray header;
        std::vector<QByteArray> lines;
    };

    void Decode();
    void Survey();
    qsizetype LineEnd(qsizetype pos) const;
    qsizetype NextLine(qsizetype pos) const;
    QByteArrayView RawLine(qsizetype offset) const;
    /// UTF-8 of a stretch of one line (a code page 932 line is converted).
    QByteArray Utf8Of(QByteArrayView raw, QByteArrayView line) const;
    bool IsCp932Line(QByteArrayView line) const;
    /// A line's text in UTF-8.
    QByteArray LineUtf8(const LineRef& ref) const;
    enum class Header { None, Other, Match };
    /// Whether the line from pos to end is a section header, and one of the folded name.
    Header HeaderAt(qsizetype pos, qsizetype end, QByteArrayView folded) const;
    std::optional<qsizetype> FindSection(const QByteArray& folded) const;
    void IndexKeys(Section& section) const;
    std::optional<LineRef> FindKey(qsizetype section, const QByteArray& folded) const;
    QByteArray KeyNameAt(qsizetype offset) const;
    void ReplaceLine(const LineRef& ref, QByteArray text);
    LineRef AddLine(const Section& section, QByteArray text);
    /// Added text in the stored encoding; notes when code page 932 cannot hold it.
    void NoteAdded(const QByteArray& utf8);
    QByteArray Encoded(const QByteArray& utf8) const;

    QByteArray m_bytes; ///< as read; UTF-16 converted (losslessly) to 8 bits
    Encoding m_encoding = Encoding::Utf8;
    bool m_perLine = false;    ///< lines that are not valid UTF-8 are read as code page 932
    bool m_toUtf8 = false;     ///< a code page 932 text is written as UTF-8
    bool m_utf16Mark = false;  ///< the UTF-16 text began with a byte-order mark
    QByteArray m_oddByte;      ///< a UTF-16 text's last byte without a partner
    qsizetype m_bodyStart = 0; ///< after a UTF-8 byte-order mark
    char m_break = '\n';       ///< the character that ends a line
    QByteArray m_eol = QByteArrayLiteral("\n");
    bool m_missingFinalBreak = false;
    mutable std::vector<Section> m_sections;
    mutable QHash<QByteArray, qsizetype> m_sectionIndex; ///< looked-up names; -1 when missing
    QHash<std::pair<qsizetype, QByteArray>, LineRef> m_addedKeys;
    QHash<qsizetype, QByteArray> m_replaced; ///< UTF-8, by offset of the original line
    QHash<qsizetype, std::vector<QByteArray>> m_addedAfter; ///< UTF-8
    std::vector<NewSection> m_newSections;                  ///< UTF-8
};

} // namespace platform
