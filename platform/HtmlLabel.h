#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

/// A label that draws a small HTML subset on a transparent background, from its top-left
/// corner, in its own font, and keeps its size whatever its text.
///
/// The subset: <b>…</b> for bold text; <br>, <br/> or <br /> for a line break; <a href="…">…</a>
/// for a link, drawn underlined in blue; <hr> for a compact rule across the label. Other tags are
/// skipped; the entities &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric ones are understood.
/// Lines wider than the label wrap. Lines follow each other at the font's height, also where a
/// fallback font for Japanese would ask for taller lines.
///
/// A press of any mouse button on a link reports the link's target through AnchorClick; a
/// target that contains "://" or "mailto:" is opened with the desktop's default handler instead.
/// The pointer is a hand over links. With AnchorHint on, the tooltip over a link shows its
/// target; elsewhere the label's own toolTip() is shown.
class HtmlLabel final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString html READ Html WRITE SetHtml)
    Q_PROPERTY(bool anchorHint READ AnchorHint WRITE SetAnchorHint)
public:
    /// The tooltip over a link has its top-left corner this far right of and above the pointer.
    static constexpr int AnchorHintOffset = 10;

    explicit HtmlLabel(QWidget* parent = nullptr);
    ~HtmlLabel() override;

    QString Html() const { return m_html; }
    void SetHtml(const QString& html);

    /// Whether the tooltip over a link shows the link's target; off by default.
    bool AnchorHint() const { return m_anchorHint; }
    void SetAnchorHint(bool on);

    /// The target of the link at pos (widget coordinates), or an empty string.
    QString AnchorAt(const QPoint& pos) const;
    /// Height the laid-out text takes from the top; more than height() means it is cut.
    int TextHeight() const { return m_textHeight; }

Q_SIGNALS:
    void AnchorClick(const QString& target);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    /// Double clicks arrive here too (QWidget's default): the second press counts on its own.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LinkSpan {
        int start = 0;
        int length = 0;
        QString target;
    };
    /// One line of the source text between breaks, or a rule.
    struct Block {
        bool rule = false;
        QString text;
        QList<QTextLayout::FormatRange> formats;
        QList<LinkSpan> links;
        std::unique_ptr<QTextLayout> layout;
        int top = 0;
    };
    /// A link's place on the label; a link that wraps has one area per line.
    struct LinkArea {
        QRect rect;
        int link = 0;
        QString target;
    };

    void Parse();
    void Relayout();
    int LinkAreaAt(const QPoint& pos) const;
    void HoverAt(const QPoint& pos);
    void ShowAnchorHint(const QPoint& pos, const QPoint& globalPos);
    void PlaceToolTip(const QPoint& topLeft, const QString& text) const;

    QString m_html;
    bool m_anchorHint = false;
    std::vector<Block> m_blocks;
    std::vector<LinkArea> m_areas;
    int m_textHeight = 0;
    /// Link under the pointer, numbered in text order; -1 when none.
    int m_hoverLink = -1;
    /// Where the pointer last moved, for a link tooltip that shows after a delay.
    QPoint m_pointer;
    QPoint m_pointerGlobal;
    QTimer m_hintTimer;
};
