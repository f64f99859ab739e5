#pragma once

#include <QString>
#include <QTextDocument>
#include <QWidget>

/// A label that draws a small HTML subset (bold, line breaks, horizontal rules, links) on a
/// transparent background. A press of any mouse button on a link reports the link's target;
/// a target that contains "://" or "mailto:" is opened with the desktop's default handler instead.
class HtmlLabel final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString html READ Html WRITE SetHtml)
public:
    explicit HtmlLabel(QWidget* parent = nullptr);

    QString Html() const { return m_html; }
    void SetHtml(const QString& html);

    /// The target of the link at pos (widget coordinates), or an empty string.
    QString AnchorAt(const QPoint& pos) const;

Q_SIGNALS:
    void AnchorClick(const QString& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PressAt(const QPoint& pos);
    void Relayout();

    QString m_html;
    QTextDocument m_document;
};
