#include "platform/HtmlLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

bool OpensExternally(const QString& target)
{
    return target.contains(QLatin1StringView("://")) ||
           target.contains(QLatin1StringView("mailto:"));
}

} // namespace

HtmlLabel::HtmlLabel(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    m_document.setDocumentMargin(0);
    m_document.setDefaultStyleSheet(
        QStringLiteral("a { color: #0000ff; text-decoration: underline; }"));
    Relayout();
}

void HtmlLabel::SetHtml(const QString& html)
{
    m_html = html;
    m_document.setHtml(html);
    Relayout();
    update();
}

QString HtmlLabel::AnchorAt(const QPoint& pos) const
{
    return m_document.documentLayout()->anchorAt(pos);
}

void HtmlLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    context.clip = rect();
    m_document.documentLayout()->draw(&painter, context);
}

void HtmlLabel::mousePressEvent(QMouseEvent* event)
{
    PressAt(event->position().toPoint());
}

void HtmlLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click counts as a press of its own.
    PressAt(event->position().toPoint());
}

void HtmlLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (AnchorAt(event->position().toPoint()).isEmpty()) {
        unsetCursor();
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

void HtmlLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        Relayout();
    }
    QWidget::changeEvent(event);
}

void HtmlLabel::resizeEvent(QResizeEvent* event)
{
    Relayout();
    QWidget::resizeEvent(event);
}

void HtmlLabel::PressAt(const QPoint& pos)
{
    const QString target = AnchorAt(pos);
    if (target.isEmpty()) {
        return;
    }
    if (OpensExternally(target)) {
        QDesktopServices::openUrl(QUrl(target));
        return;
    }
    Q_EMIT AnchorClick(target);
}

void HtmlLabel::Relayout()
{
    m_document.setDefaultFont(font());
    m_document.setTextWidth(width());
}
