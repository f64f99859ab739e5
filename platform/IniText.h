#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

/// The text of one settings file, read and changed with profile-file rules, with no file access.
///
/// Reading: section and key names compare without letter case and are trimmed of blanks; a key is
/// the text before the first "=" of a line inside a section, its value everything after it,
/// trimmed of blanks, with one pair of enclosing double quotes removed and cut to at most
/// MaxValueBytes bytes of UTF-8 (never inside a character). Lines starting with ";" are comments.
/// A UTF-8 byte-order mark is skipped. Of repeated sections or keys, the first counts.
///
/// Changing: a value is replaced on the line of its key, a missing key is added after the last
/// key line of its section, a missing section at the end of the text. Every other line keeps its
/// bytes, its line ending and its place; added lines take the text's dominant line ending (LF
/// for an empty text); a missing final line break stays missing; the byte-order mark is kept.
class IniText final {
public:
    static constexpr qsizetype MaxValueBytes = 2047;

    IniText() = default;
    explicit IniText(QByteArray bytes);

    /// The value as read back, or nothing when the section or the key is missing.
    std::optional<QString> Value(QStringView section, QStringView key) const;

    /// Sets the value of a key, adding the key and its section as needed. Line breaks inside a
    /// name or value would split the line and inject other lines, so each becomes a blank.
    void SetValue(QStringView section, QStringView key, QStringView value);

    QByteArray ToBytes() const;

    /// What a written value reads back as (trimmed, unquoted, cut), without any text around it.
    static QString ReadBack(QStringView written);

    /// A section or key name as it is compared: trimmed of blanks, case-folded, in UTF-8.
    static QByteArray NameKey(QStringView name);

private:
    /// Where a key's line lives: an original line, a line added after an original line, or a
    /// line of a section added at the end.
    struct LineRef {
        enum class Kind { Original, AddedAfter, NewSection } kind = Kind::Original;
        qsizetype index = 0; ///< original line, or new section
        qsizetype slot = 0;  ///< position in the added lines
    };

    struct Line {
        qsizetype begin = 0;   ///< offset of the content in m_bytes
        qsizetype size = 0;    ///< content without the line break
        qsizetype eolSize = 0; ///< 0 (last line without a break), 1 (LF) or 2 (CR LF)
        std::optional<QByteArray> replaced;
    };

    struct Section {
        bool isNew = false;
        qsizetype index = 0; ///< insertion line (the last key line or the header), or new section
        QHash<QByteArray, LineRef> keys;
    };

    struct NewSection {
        QByteArray header;
        std::vector<QByteArray> lines;
    };

    void Parse();
    QByteArrayView LineText(const LineRef& ref) const;
    void ReplaceLine(const LineRef& ref, const QByteArray& text);
    LineRef AddLine(const Section& section, QByteArray text);

    QByteArray m_bytes;
    qsizetype m_bodyStart = 0; ///< after the byte-order mark
    QByteArray m_eol = QByteArrayLiteral("\n");
    bool m_missingFinalBreak = false;
    std::vector<Line> m_lines;
    QHash<qsizetype, std::vector<QByteArray>> m_addedAfter;
    std::vector<NewSection> m_newSections;
    std::vector<Section> m_sections;
    QHash<QByteArray, qsizetype> m_sectionIndex;
};
