#include "platform/widgets/HtmlLabel.h"

#include "platform/widgets/AccessibleFactory.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QCursor>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QtMath>

#include <algorithm>

namespace platform {

namespace {

// Links in pure blue, whatever the desktop's link colour.
const QString LinkStyle = QStringLiteral("a { color: #0000ff; }");

// How long a link tooltip stays up, as long as QToolTip keeps a short text.
constexpr int HintLifeMs = 10000;

bool OpensExternally(const QString& target)
{
    return target.contains(QLatin1StringView("://")) ||
           target.contains(QLatin1StringView("mailto:"));
}

bool IsRule(const QTextBlock& block)
{
    return block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
}

// Removes a line break (<br>) at the end (or start) of the block, where it would add an empty
// line beside a rule.
void DropBreak(const QTextBlock& block, bool atEnd)
{
    const QString text = block.text();
    if (text.isEmpty() || (atEnd ? text.back() : text.front()) != QChar::LineSeparator) {
        return;
    }
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + (atEnd ? int(text.size()) - 1 : 0));
    cursor.deleteChar();
}

} // namespace

HtmlLabel::HtmlLabel(QWidget* parent) : QWidget(parent), m_hint(this, Qt::ToolTip)
{
    InstallAccessibleFactory();
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_document.setUndoRedoEnabled(false);
    m_document.setDocumentMargin(0);
    m_document.setDefaultStyleSheet(LinkStyle);
    QTextOption option = m_document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document.setDefaultTextOption(option);

    m_hint.setObjectName(QStringLiteral("AnchorHint"));
    m_hint.setTextFormat(Qt::PlainText);
    m_hint.setFont(QToolTip::font());
    QPalette tipPalette = QToolTip::palette();
    tipPalette.setColor(QPalette::Window, tipPalette.color(QPalette::ToolTipBase));
    tipPalette.setColor(QPalette::WindowText, tipPalette.color(QPalette::ToolTipText));
    m_hint.setPalette(tipPalette);
    m_hint.setAutoFillBackground(true);
    m_hint.setFrameStyle(QFrame::Box | QFrame::Plain);
    m_hint.setMargin(style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, &m_hint));

    m_hintDelay.setSingleShot(true);
    connect(&m_hintDelay, &QTimer::timeout, this,
            [this] { ShowAnchorHint(m_pointer, m_pointerGlobal); });
    m_hintLife.setSingleShot(true);
    m_hintLife.setInterval(HintLifeMs);
    connect(&m_hintLife, &QTimer::timeout, this, [this] { m_hint.hide(); });
}

void HtmlLabel::SetHtml(const QString& html)
{
    m_html = html;
    Relayout();
    m_hoverTarget.clear();
    HideAnchorHint();
    unsetCursor();
    update();
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
}

void HtmlLabel::SetAnchorHint(bool on)
{
    m_anchorHint = on;
    if (!on) {
        HideAnchorHint();
    }
}

QString HtmlLabel::AnchorAt(const QPoint& pos) const
{
    return m_document.documentLayout()->anchorAt(pos);
}

int HtmlLabel::TextHeight() const
{
    // An empty document still holds one empty line.
    return m_document.isEmpty() ? 0 : qCeil(m_document.size().height());
}

QRect HtmlLabel::LinkRect(const Link& link) const
{
    const QTextBlock block = m_document.findBlock(link.start);
    const QTextLayout* layout = block.layout();
    if (layout == nullptr) {
        return {};
    }
    const QPointF origin = m_document.documentLayout()->blockBoundingRect(block).topLeft();
    const int from = link.start - block.position();
    const int to = link.end - block.position();
    QRectF rect;
    for (int index = 0; index < layout->lineCount(); ++index) {
        const QTextLine line = layout->lineAt(index);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        if (lineEnd <= from || lineStart >= to) {
            continue;
        }
        const qreal left = line.cursorToX(std::max(from, lineStart));
        const qreal right = line.cursorToX(std::min(to, lineEnd));
        rect |= QRectF(QPointF(std::min(left, right), line.y()),
                       QPointF(std::max(left, right), line.y() + line.height()))
                    .translated(origin);
    }
    return rect.toAlignedRect();
}

QString HtmlLabel::PlainText() const
{
    return m_document.toPlainText();
}

void HtmlLabel::PressAnchor(const QString& target)
{
    HideAnchorHint();
    if (OpensExternally(target)) {
        if (!QDesktopServices::openUrl(QUrl(target))) {
            Q_EMIT OpenFailed(target);
        }
    } else {
        Q_EMIT AnchorClick(target);
    }
}

bool HtmlLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_anchorHint) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (!AnchorAt(help->pos()).isEmpty()) {
            // Just come onto the link: the delay shows it after the full wait.
            if (!m_hintDelay.isActive()) {
                ShowAnchorHint(help->pos(), help->globalPos());
            }
            return true;
        }
        HideAnchorHint();
    }
    return QWidget::event(event);
}

void HtmlLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    context.clip = event->rect();
    m_document.documentLayout()->draw(&painter, context);
}

void HtmlLabel::mousePressEvent(QMouseEvent* event)
{
    // A copy: the handler may give the label a new text.
    const QString target = AnchorAt(event->position().toPoint());
    if (target.isEmpty()) {
        QWidget::mousePressEvent(event);
        return;
    }
    PressAnchor(target);
}

void HtmlLabel::mouseMoveEvent(QMouseEvent* event)
{
    m_pointer = event->position().toPoint();
    m_pointerGlobal = event->globalPosition().toPoint();
    HoverAt(m_pointer);
    QWidget::mouseMoveEvent(event);
}

void HtmlLabel::leaveEvent(QEvent* event)
{
    // The tip lies beside the pointer, over the next link of its line: a pointer moved onto it
    // is still over the label, which gets no move there. The tip goes, and the link under the
    // pointer gets its own after the delay.
    const QPoint global = QCursor::pos();
    if (m_hint.isVisible() && m_hint.geometry().contains(global)) {
        HideAnchorHint();
        m_pointerGlobal = global;
        m_pointer = mapFromGlobal(global);
        HoverAt(m_pointer);
        QWidget::leaveEvent(event);
        return;
    }
    m_hoverTarget.clear();
    HideAnchorHint();
    unsetCursor();
    QWidget::leaveEvent(event);
}

void HtmlLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        Relayout();
        update();
    } else if (event->type() == QEvent::ActivationChange) {
        HideAnchorHint(); // as QToolTip does when the window changes
    }
    QWidget::changeEvent(event);
}

void HtmlLabel::resizeEvent(QResizeEvent* event)
{
    m_document.setTextWidth(width());
    QWidget::resizeEvent(event);
}

void HtmlLabel::Relayout()
{
    m_document.setDefaultFont(font());
    m_document.setHtml(m_html);
    // Every line takes the font's own height: a fallback font for Japanese has a larger ascent
    // and would push the text beyond a panel sized for the design font. A rule is a block of its
    // own, and the breaks beside it would add empty lines Qt's importer keeps.
    const int pitch = QFontMetrics(font()).height();
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
        if (IsRule(block)) {
            DropBreak(block.previous(), true);
            DropBreak(block.next(), false);
        }
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(0);
        format.setBottomMargin(0);
        format.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
        QTextCursor(block).setBlockFormat(format);
    }
    m_document.setTextWidth(width());
    FindLinks();
}

void HtmlLabel::FindLinks()
{
    m_links.clear();
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
        for (auto piece = block.begin(); !piece.atEnd(); ++piece) {
            const QTextFragment fragment = piece.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!fragment.isValid() || !format.isAnchor() || format.anchorHref().isEmpty()) {
                continue;
            }
            // A link whose text changes its format inside comes in several fragments.
            if (!m_links.empty() && m_links.back().target == format.anchorHref() &&
                m_links.back().end == fragment.position()) {
                m_links.back().text += fragment.text();
                m_links.back().end += fragment.length();
                continue;
            }
            m_links.push_back({format.anchorHref(), fragment.text(), fragment.position(),
                               fragment.position() + fragment.length()});
        }
    }
}

void HtmlLabel::HoverAt(const QPoint& pos)
{
    const QString target = AnchorAt(pos);
    if (target == m_hoverTarget) {
        return;
    }
    const bool wasOnLink = !m_hoverTarget.isEmpty();
    m_hoverTarget = target;
    if (!target.isEmpty()) {
        setCursor(Qt::PointingHandCursor);
        if (m_anchorHint) {
            // Onto a link, from text or from another link: whatever shows goes, and the
            // target follows after the usual delay.
            QToolTip::hideText();
            HideAnchorHint();
            m_hintDelay.start(style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, this));
        }
        return;
    }
    unsetCursor();
    if (wasOnLink) {
        HideAnchorHint();
    }
}

void HtmlLabel::ShowAnchorHint(const QPoint& pos, const QPoint& globalPos)
{
    const QString target = AnchorAt(pos);
    if (target.isEmpty() || !m_anchorHint) {
        return;
    }
    if (!window()->isActiveWindow() && !window()->testAttribute(Qt::WA_AlwaysShowToolTips)) {
        return; // as for every other tooltip
    }
    QToolTip::hideText();
    m_hint.setText(target);
    m_hint.adjustSize();
    QPoint place = globalPos + QPoint(AnchorHintOffset, -AnchorHintOffset);
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->geometry();
        place.setX(std::clamp(place.x(), area.left(),
                              std::max(area.left(), area.right() + 1 - m_hint.width())));
        place.setY(std::clamp(place.y(), area.top(),
                              std::max(area.top(), area.bottom() + 1 - m_hint.height())));
    }
    m_hint.move(place);
    m_hint.show();
    m_hintLife.start();
}

void HtmlLabel::HideAnchorHint()
{
    m_hintDelay.stop();
    m_hintLife.stop();
    m_hint.hide();
}

} // namespace platform
