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
/// trimmed of blanks, with one pair of enclosing double quotes removed and cut to at most
/// MaxValueBytes bytes of UTF-8 (never inside a character). Lines starting with ";" are comments.
/// A UTF-8 byte-order mark is skipped. Of repeated sections or keys, the first counts.
///
/// Encodings: a text with a UTF-16 byte-order mark (either byte order) is UTF-16; any other text
/// that is valid UTF-8 is UTF-8; the rest is code page 932 (Windows Japanese, as files carried over
/// from the Windows version are). ToBytes() writes the text back in the encoding it was read in,
/// except that a code page 932 text given a character code page 932 cannot hold is written as
/// UTF-8 in full (its lines converted), so that no character is lost.
///
/// Changing: a value is replaced on the line of its key, a missing key is added after the last
/// key line of its section, a missing section at the end of the text. Every other line keeps its
/// bytes, its line ending and its place; added lines take the text's dominant line ending (LF
/// for an empty text); a missing final line break stays missing; the byte-order mark is kept.
///
/// Cost: one pass over the text finds the sections; a section's keys are indexed (16 bytes per
/// key line) when the section is first looked up, so sections nobody reads cost nothing; no line
/// is copied until it is changed.
class IniText final {
public:
    static constexpr qsizetype MaxValueBytes = 2047;

    enum class Encoding { Utf8, Cp932, Utf16LE, Utf16BE };

    IniText() = default;
    explicit IniText(QByteArray bytes);

    /// The value as read back, or nothing when the section or the key is missing.
    std::optional<QString> Value(QStringView section, QStringView key) const;

    /// Sets the value of a key, adding the key and its section as needed. Line breaks inside a
    /// name or value would split the line and inject other lines, so each becomes a blank.
    void SetValue(QStringView section, QStringView key, QStringView value);

    QByteArray ToBytes() const;

    /// The encoding the text was read in, and the one ToBytes() writes.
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
        qsizetype offset = 0;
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

    /// A section header: its name's hash and the section's number.
    struct HeaderEntry {
        std::uint32_t hash = 0;
        qsizetype section = 0;
        bool operator<(const HeaderEntry& other) const
        {
            return std::pair(hash, section) < std::pair(other.hash, other.section);
        }
    };

    struct NewSection {
        QByteArray header;
        std::vector<QByteArray> lines;
    };

    void Decode();
    void Parse();
    QByteArrayView RawLine(qsizetype offset) const;
    /// UTF-8 of a stretch of the stored text (code page 932 texts are converted).
    QByteArray Utf8Of(QByteArrayView raw) const;
    /// A line's text in UTF-8, and whether it is an original line still in the stored encoding.
    QByteArray LineUtf8(const LineRef& ref) const;
    std::optional<qsizetype> FindSection(const QByteArray& folded) const;
    void IndexKeys(Section& section) const;
    std::optional<LineRef> FindKey(qsizetype section, const QByteArray& folded) const;
    QByteArray SectionNameAt(qsizetype header) const;
    QByteArray KeyNameAt(qsizetype offset) const;
    void ReplaceLine(const LineRef& ref, QByteArray text);
    LineRef AddLine(const Section& section, QByteArray text);
    /// Added text in the stored encoding; notes when code page 932 cannot hold it.
    void NoteAdded(const QByteArray& utf8);
    QByteArray Encoded(const QByteArray& utf8) const;

    QByteArray m_bytes; ///< as read; UTF-16 converted to UTF-8
    Encoding m_encoding = Encoding::Utf8;
    bool m_toUtf8 = false;     ///< a code page 932 text is written as UTF-8
    qsizetype m_bodyStart = 0; ///< after a UTF-8 byte-order mark
    QByteArray m_eol = QByteArrayLiteral("\n");
    bool m_missingFinalBreak = false;
    mutable std::vector<Section> m_sections;
    std::vector<HeaderEntry> m_headers; ///< sorted
    QHash<QByteArray, qsizetype> m_addedSections;
    QHash<std::pair<qsizetype, QByteArray>, LineRef> m_addedKeys;
    QHash<qsizetype, QByteArray> m_replaced; ///< UTF-8, by offset of the original line
    QHash<qsizetype, std::vector<QByteArray>> m_addedAfter; ///< UTF-8
    std::vector<NewSection> m_newSections;                  ///< UTF-8
};

} // namespace platform
