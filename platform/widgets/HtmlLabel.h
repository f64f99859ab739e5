#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace platform {

/// A label that draws Qt's rich-text subset of HTML (QTextDocument) on a transparent background,
/// from its top-left corner, in its own font, and keeps its size whatever its text.
///
/// Links are drawn underlined in blue. Entities in an attribute are decoded where its value is
/// in double quotes (Qt's parser keeps single-quoted values as written). Lines wider than the label
/// wrap. Lines follow each other at the font's height, also where a fallback font for Japanese
/// would ask for taller lines; a rule (<hr>) takes one line, and a line break right before or after
/// it adds no empty line.
///
/// A press of any mouse button on a link reports the link's target through AnchorClick; a
/// target that contains "://" or "mailto:" is opened with the desktop's default handler instead,
/// and OpenFailed reports one that no handler took.
/// The pointer is a hand over links. With AnchorHint on, the tooltip over a link shows its
/// target with its top-left corner at AnchorHintOffset beside the pointer; elsewhere the
/// label's own toolTip() is shown.
///
/// For screen readers the label is a text whose links are links of their own, with their text,
/// their target and a press action that does what a mouse press does.
class HtmlLabel final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString html READ Html WRITE SetHtml)
    Q_PROPERTY(bool anchorHint READ AnchorHint WRITE SetAnchorHint)
public:
    /// The tooltip over a link has its top-left corner this far right of and above the pointer.
    static constexpr int AnchorHintOffset = 10;

    explicit HtmlLabel(QWidget* parent = nullptr);

    QString Html() const { return m_html; }
    void SetHtml(const QString& html);

    /// Whether the tooltip over a link shows the link's target; off by default.
    bool AnchorHint() const { return m_anchorHint; }
    void SetAnchorHint(bool on);

    /// The target of the link at pos (widget coordinates), or an empty string.
    QString AnchorAt(const QPoint& pos) const;
    /// Height the laid-out text takes from the top; more than height() means it is cut.
    int TextHeight() const;

    /// One link of the text: its target, the text it shows and where that text lies in the
    /// plain text.
    struct Link {
        QString target;
        QString text;
        int start = 0;
        int end = 0;
        bool operator==(const Link&) const = default;
    };
    /// The links in reading order.
    const std::vector<Link>& Links() const { return m_links; }
    /// Where a link of Links() is drawn, in widget coordinates; a link over two lines covers
    /// both.
    QRect LinkRect(const Link& link) const;
    /// The text as it reads, without its markup; lines end with a line feed.
    QString PlainText() const;
    /// Does what a mouse press on a link with this target does.
    void PressAnchor(const QString& target);

Q_SIGNALS:
    void AnchorClick(const QString& target);
    /// The desktop has no handler that opened the target (no launcher is installed, or it failed).
    void OpenFailed(const QString& target);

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
    void Relayout();
    void FindLinks();
    void HoverAt(const QPoint& pos);
    void ShowAnchorHint(const QPoint& pos, const QPoint& globalPos);
    void HideAnchorHint();

    QString m_html;
    bool m_anchorHint = false;
    QTextDocument m_document;
    std::vector<Link> m_links;
    /// Target of the link under the pointer; empty when none.
    QString m_hoverTarget;
    /// Where the pointer last moved, for a link tooltip that shows after a delay.
    QPoint m_pointer;
    QPoint m_pointerGlobal;
    QTimer m_hintDelay;
    QTimer m_hintLife;
    /// The link tooltip: a window of our own, as QToolTip places its tip by the cursor's size
    /// and offers no exact placement.
    QLabel m_hint;
};

} // namespace platform
