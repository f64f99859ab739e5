/*
 * Shows a small HTML subset as wrapped text with clickable links. SetHtml parses the source into
 * blocks, one per source line or rule, and Relayout turns these into positioned text lines and
 * link rectangles. Painting uses the blocks, while hover, press and tooltip handling look up the
 * rectangles, so both must come from the same text, font and width. A font change or resize
 * therefore repeats only the layout. Link tooltips wait on a timer started by hovering and are
 * then moved beside the pointer.
 */
#include "platform/HtmlLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextCharFormat>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// The alpha byte is zero, but QColor::fromRgb ignores alpha, so links are still drawn opaque.
constexpr QRgb LinkRgb = 0x0000ff;

// QToolTip's own window, the only way to put it at an exact place.
const QString ToolTipWindowName = QStringLiteral("qtooltip_label");

// Longest entity name understood, "&apos;" and "&#x10FFFF;" included.
constexpr qsizetype MaxEntityLength = 10;
constexpr int DecimalBase = 10;
constexpr int HexBase = 16;

// The markers count anywhere in the target, not just at its start.
bool OpensExternally(const QString& target)
{
    return target.contains(QLatin1StringView("://")) ||
           target.contains(QLatin1StringView("mailto:"));
}

QString CodePointText(uint codePoint)
{
    // Zero, surrogate halves and values above U+10FFFF are no characters of their own; they become
    // U+FFFD, so "&#0;" puts no null into the text.
    if (codePoint == 0 || codePoint > QChar::LastValidCodePoint || QChar::isSurrogate(codePoint)) {
        return QString(QChar::ReplacementCharacter);
    }
    const char32_t value = codePoint;
    return QString::fromUcs4(&value, 1);
}

// Decodes the entity that starts with '&' at pos; returns the text and advances pos past it, or
// returns a lone '&' for anything not understood.
QString TakeEntity(QStringView html, qsizetype& pos)
{
    const qsizetype semicolon = html.indexOf(u';', pos + 1);
    // The limit keeps a plain '&' from pairing with a semicolon far along in the text.
    // "&#x10FFFF;" has its semicolon 9 places after the '&' and passes.
    if (semicolon < 0 || semicolon - pos > MaxEntityLength) {
        ++pos;
        return QStringLiteral("&");
    }
    const QStringView name = html.sliced(pos + 1, semicolon - pos - 1);
    QString text;
    if (name.startsWith(u'#')) {
        const bool hex = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X');
        bool ok = false;
        // "&#x41;" leaves "41", read in base 16 as 65, the letter A. With no digits, as in "&#;",
        // the conversion fails and text stays empty.
        const uint value = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? HexBase : DecimalBase);
        if (ok) {
            text = CodePointText(value);
        }
    } else if (name == u"amp") {
        text = QStringLiteral("&");
    } else if (name == u"lt") {
        text = QStringLiteral("<");
    } else if (name == u"gt") {
        text = QStringLiteral(">");
    } else if (name == u"quot") {
        text = QStringLiteral("\"");
    } else if (name == u"apos") {
        text = QStringLiteral("'");
    } else if (name == u"nbsp") {
        text = QString(QChar::Nbsp);
    }
    // Stepping over the '&' alone leaves the rest to be read as ordinary text, so "&foo;" appears
    // unchanged.
    if (text.isEmpty()) {
        ++pos;
        return QStringLiteral("&");
    }
    pos = semicolon + 1;
    return text;
}

// Needed for attribute values, which Parse does not decode itself: the href "p?a=1&amp;b=2"
// becomes "p?a=1&b=2".
QString DecodeText(QStringView text)
{
    QString decoded;
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (text.at(pos) == u'&') {
            decoded += TakeEntity(text, pos);
        } else {
            decoded += text.at(pos);
            ++pos;
        }
    }
    return decoded;
}

// Index of the '>' that closes the tag opened at pos, skipping quoted attribute values.
qsizetype TagEnd(QStringView html, qsizetype pos)
{
    // Null while outside quotes. Inside, only the same quote character ends the value, so the
    // first '>' in <a title="x>y"> does not close the tag.
    QChar quote;
    for (qsizetype i = pos + 1; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return -1;
}

struct Tag {
    QString name;
    bool closing = false;
    QString href;
};

// Takes the text between '<' and '>'. The name is the leading run of letters and digits in lower
// case, so "BR/" gives "br"; a comment such as "!-- x --" gives an empty name, which Parse skips.
Tag ParseTag(QStringView inside)
{
    Tag tag;
    QStringView rest = inside.trimmed();
    if (rest.startsWith(u'/')) {
        tag.closing = true;
        rest = rest.sliced(1).trimmed();
    }
    qsizetype nameEnd = 0;
    while (nameEnd < rest.size() && rest.at(nameEnd).isLetterOrNumber()) {
        ++nameEnd;
    }
    tag.name = rest.first(nameEnd).toString().toLower();
    rest = rest.sliced(nameEnd);

    // Attributes: name="value", name='value', name=value or a bare name.
    qsizetype i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest.at(i).isSpace() || rest.at(i) == u'/')) {
            ++i;
        }
        const qsizetype attrStart = i;
        while (i < rest.size() && !rest.at(i).isSpace() && rest.at(i) != u'=' &&
               rest.at(i) != u'/') {
            ++i;
        }
        const QString attrName = rest.sliced(attrStart, i - attrStart).toString().toLower();
        while (i < rest.size() && rest.at(i).isSpace()) {
            ++i;
        }
        if (i >= rest.size() || rest.at(i) != u'=') {
            // The name is empty here only at the end of the tag, as after the slash of "br /"; the
            // extra step also ends the loop.
            if (i == attrStart) {
                ++i;
            }
            continue;
        }
        ++i;
        while (i < rest.size() && rest.at(i).isSpace()) {
            ++i;
        }
        qsizetype valueStart = i;
        qsizetype valueEnd = i;
        if (i < rest.size() && (rest.at(i) == u'"' || rest.at(i) == u'\'')) {
            const QChar quote = rest.at(i);
            valueStart = i + 1;
            // Without a closing quote the value takes the rest of the tag, and the min below keeps
            // i within the text.
            valueEnd = rest.indexOf(quote, valueStart);
            if (valueEnd < 0) {
                valueEnd = rest.size();
            }
            i = std::min(valueEnd + 1, rest.size());
        } else {
            // An unquoted value ends at white space only, so the slashes in href=a/b/ stay part of
            // the target.
            while (i < rest.size() && !rest.at(i).isSpace()) {
                ++i;
            }
            valueEnd = i;
        }
        if (attrName == u"href") {
            tag.href = DecodeText(rest.sliced(valueStart, valueEnd - valueStart));
        }
    }
    return tag;
}

} // namespace

HtmlLabel::HtmlLabel(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events would arrive only while a button is held, and neither the hand
    // cursor nor the link hint would follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_hintTimer.setSingleShot(true);
    connect(&m_hintTimer, &QTimer::timeout, this,
            [this] { ShowAnchorHint(m_pointer, m_pointerGlobal); });
}

HtmlLabel::~HtmlLabel() = default;

// Parse must run before Relayout, which lays out its blocks. The hover state is dropped because
// link numbers belong to the old text; the next pointer move sets it again.
void HtmlLabel::SetHtml(const QString& html)
{
    m_html = html;
    Parse();
    Relayout();
    m_hoverLink = -1;
    m_hintTimer.stop();
    unsetCursor();
    update();
}

void HtmlLabel::SetAnchorHint(bool on)
{
    m_anchorHint = on;
    if (!on) {
        m_hintTimer.stop();
    }
}

QString HtmlLabel::AnchorAt(const QPoint& pos) const
{
    const int area = LinkAreaAt(pos);
    return area < 0 ? QString() : m_areas[area].target;
}

bool HtmlLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_anchorHint) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (LinkAreaAt(help->pos()) >= 0) {
            // Just come onto the link: the hint timer shows it after the full delay.
            if (!m_hintTimer.isActive()) {
                ShowAnchorHint(help->pos(), help->globalPos());
            }
            // The event is consumed even while the timer still runs; passing it on would show the
            // label's own tooltip over a link.
            return true;
        }
    }
    return QWidget::event(event);
}

void HtmlLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // With a font height of 16 the offset is 8, so the dark line lies 7 and the light one 8 pixels
    // below the block's top.
    const int ruleOffset = QFontMetrics(font()).height() / 2;
    for (const Block& block : m_blocks) {
        if (block.rule) {
            // An etched line, as the native rule looks.
            const int y = block.top + ruleOffset;
            painter.setPen(palette().color(QPalette::Dark));
            painter.drawLine(0, y - 1, width() - 1, y - 1);
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(0, y, width() - 1, y);
            continue;
        }
        painter.setPen(palette().color(QPalette::WindowText));
        // The lines already carry their position within the label from Relayout, so the layout is
        // drawn at the origin; adding block.top would shift it twice.
        block.layout->draw(&painter, QPointF(0, 0));
    }
}

void HtmlLabel::mousePressEvent(QMouseEvent* event)
{
    const int area = LinkAreaAt(event->position().toPoint());
    if (area < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Keeps a hint still waiting from popping up after the press.
    m_hintTimer.stop();
    // A copy: the handler may give the label a new text.
    const QString target = m_areas[area].target;
    if (OpensExternally(target)) {
        QDesktopServices::openUrl(QUrl(target));
    } else {
        Q_EMIT AnchorClick(target);
    }
}

void HtmlLabel::mouseMoveEvent(QMouseEvent* event)
{
    // Stored on each move, also within one link, so the hint appears where the pointer is when the
    // timer fires, not where it entered.
    m_pointer = event->position().toPoint();
    m_pointerGlobal = event->globalPosition().toPoint();
    HoverAt(m_pointer);
    QWidget::mouseMoveEvent(event);
}

void HtmlLabel::leaveEvent(QEvent* event)
{
    // Forgetting the link makes a return to it count as a change, which sets the cursor and starts
    // the delay again.
    m_hoverLink = -1;
    m_hintTimer.stop();
    unsetCursor();
    QWidget::leaveEvent(event);
}

void HtmlLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        Relayout();
        update();
    }
    QWidget::changeEvent(event);
}

void HtmlLabel::resizeEvent(QResizeEvent* event)
{
    Relayout();
    QWidget::resizeEvent(event);
}

// Reads m_html once from left to right, gathering text in current and cutting it into runs of
// equal style. Formats and links refer to character positions in their block's text, so nothing
// here depends on font or width.
void HtmlLabel::Parse()
{
    m_blocks.clear();
    Block current;
    // A depth rather than a flag, so that in <b>a<b>b</b>c</b> the c is still bold.
    int boldDepth = 0;
    QString target;
    // A break right after a rule ends the rule's own line instead of adding an empty one.
    bool afterRule = false;

    qsizetype runStart = 0;
    bool runBold = false;
    QString runTarget;
    // Records the text since runStart under the style that run began with, then starts a new one.
    // In a<b>bc</b>d, the call at <b> finds plain "a" and adds nothing; the call at </b> adds a
    // bold range with start 1 and length 2. It must run before the depth or target changes, and
    // the caller then updates the run's style.
    const auto closeRun = [&] {
        const auto length = static_cast<int>(current.text.size() - runStart);
        if (length > 0 && (runBold || !runTarget.isEmpty())) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(runStart);
            range.length = length;
            if (runBold) {
                range.format.setFontWeight(QFont::Bold);
            }
            if (!runTarget.isEmpty()) {
                range.format.setForeground(QColor::fromRgb(LinkRgb));
                range.format.setFontUnderline(true);
                current.links.append({range.start, length, runTarget});
            }
            current.formats.append(range);
        }
        runStart = current.text.size();
        runBold = boldDepth > 0;
        runTarget = target;
    };
    // Bold and link target carry over into the next block, so <b>a<br>b</b> is bold on both lines.
    // A link that spans a break becomes two spans with separate numbers. runStart has to return to
    // 0 because closeRun left it at the old text's length.
    const auto endLine = [&] {
        closeRun();
        m_blocks.push_back(std::move(current));
        current = Block();
        runStart = 0;
    };

    const QStringView html(m_html);
    qsizetype pos = 0;
    while (pos < html.size()) {
        const QChar c = html.at(pos);
        if (c == u'<') {
            const qsizetype end = TagEnd(html, pos);
            if (end < 0) {
                // A '<' that never closes is shown as it stands with all that follows, entities
                // undecoded.
                current.text += html.sliced(pos);
                afterRule = false;
                break;
            }
            const Tag tag = ParseTag(html.sliced(pos + 1, end - pos - 1));
            pos = end + 1;
            if (tag.name == u"b") {
                closeRun();
                // The floor of 0 makes a stray </b> harmless; a negative depth would swallow the
                // next <b>.
                boldDepth = tag.closing ? std::max(0, boldDepth - 1) : boldDepth + 1;
                runBold = boldDepth > 0;
            } else if (tag.name == u"a") {
                closeRun();
                // An <a> without href gives an empty target, which closeRun treats as no link.
                // Links do not nest: any </a> ends the current one.
                target = tag.closing ? QString() : tag.href;
                runTarget = target;
            } else if (tag.name == u"br" && !tag.closing) {
                // In a<hr><br>b the break is absorbed and b follows the rule directly; a second
                // <br> would add an empty line.
                if (afterRule && current.text.isEmpty()) {
                    afterRule = false;
                } else {
                    endLine();
                }
            } else if (tag.name == u"hr" && !tag.closing) {
                if (!current.text.isEmpty()) {
                    endLine();
                }
                Block rule;
                rule.rule = true;
                m_blocks.push_back(std::move(rule));
                afterRule = true;
            }
            continue;
        }
        if (c == u'&') {
            current.text += TakeEntity(html, pos);
        } else {
            // Line ends in the source are blanks, as in HTML.
            current.text += (c == u'\r' || c == u'\n' || c == u'\t') ? QChar(u' ') : c;
            ++pos;
        }
        afterRule = false;
    }
    // Text that ends in <br> gets no extra empty line at the bottom.
    if (!current.text.isEmpty()) {
        endLine();
    }
}

// Rebuilds the layouts, the link areas and the text height from the parsed blocks. Indexes into
// m_areas do not survive this call.
void HtmlLabel::Relayout()
{
    m_areas.clear();
    const QFontMetrics metrics(font());
    // Every line takes the font's own height and baseline: a fallback font for Japanese has a
    // larger ascent and would push the text beyond a panel sized for the design font.
    const int pitch = metrics.height();
    const int ascent = metrics.ascent();
    QTextOption option;
    // Breaks between words where possible, and inside a word only when it is wider than the label.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int y = 0;
    // Number of the current block's first link. Numbers run on through all blocks, while the
    // pieces of a wrapped link share one.
    int firstLink = 0;
    for (Block& block : m_blocks) {
        block.top = y;
        if (block.rule) {
            y += pitch;
            continue;
        }
        block.layout = std::make_unique<QTextLayout>(block.text, font());
        block.layout->setTextOption(option);
        block.layout->setFormats(block.formats);
        block.layout->setCacheEnabled(true);
        block.layout->beginLayout();
        for (QTextLine line = block.layout->createLine(); line.isValid();
             line = block.layout->createLine()) {
            line.setLineWidth(width());
            // Puts the baseline at y + ascent whatever fonts the line uses. With an ascent of 12
            // and a line ascent of 15, the line starts 3 pixels above y and its baseline still
            // falls at y + 12.
            line.setPosition(QPointF(0, y + ascent - line.ascent()));
            y += pitch;
        }
        block.layout->endLayout();

        for (int i = 0; i < block.layout->lineCount(); ++i) {
            const QTextLine line = block.layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const int lineTop = block.top + i * pitch;
            for (qsizetype k = 0; k < block.links.size(); ++k) {
                const LinkSpan& span = block.links.at(k);
                // The part of the link on this line. A link over characters 5 to 15 gives 5 to 10
                // on a line holding 0 to 10, and 10 to 15 on the next; an empty overlap is
                // skipped.
                const int from = std::max(span.start, lineStart);
                const int to = std::min(span.start + span.length, lineEnd);
                if (from >= to) {
                    continue;
                }
                const qreal x1 = line.cursorToX(from);
                const qreal x2 = line.cursorToX(to);
                // In right-to-left text the later character lies further left, hence min and max.
                // Rounding outwards keeps partly covered pixels clickable.
                const int left = static_cast<int>(std::floor(std::min(x1, x2)));
                const int right = static_cast<int>(std::ceil(std::max(x1, x2)));
                m_areas.push_back({QRect(left, lineTop, right - left, pitch),
                                   firstLink + static_cast<int>(k), span.target});
            }
        }
        firstLink += static_cast<int>(block.links.size());
    }
    m_textHeight = y;
}

// Returns an index into m_areas, not a link number; the two differ once a link wraps.
int HtmlLabel::LinkAreaAt(const QPoint& pos) const
{
    for (std::size_t i = 0; i < m_areas.size(); ++i) {
        if (m_areas[i].rect.contains(pos)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void HtmlLabel::HoverAt(const QPoint& pos)
{
    const int area = LinkAreaAt(pos);
    // Comparing link numbers rather than areas means that moving between two lines of one wrapped
    // link changes nothing and does not restart the delay.
    const int link = area < 0 ? -1 : m_areas[area].link;
    if (link == m_hoverLink) {
        return;
    }
    const bool wasOnLink = m_hoverLink >= 0;
    m_hoverLink = link;
    if (link >= 0) {
        setCursor(Qt::PointingHandCursor);
        if (m_anchorHint) {
            // Onto a link, from text or from another link: whatever shows goes, and the
            // target follows after the usual delay.
            QToolTip::hideText();
            m_hintTimer.start(style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, this));
        }
        return;
    }
    unsetCursor();
    m_hintTimer.stop();
    if (wasOnLink && m_anchorHint) {
        QToolTip::hideText();
    }
}

// Called by the timer and by tooltip events, so the area is looked up afresh: the layout may have
// changed during the delay. pos finds the link, globalPos places the hint.
void HtmlLabel::ShowAnchorHint(const QPoint& pos, const QPoint& globalPos)
{
    const int area = LinkAreaAt(pos);
    if (area < 0 || !m_anchorHint) {
        return;
    }
    if (!window()->isActiveWindow() && !window()->testAttribute(Qt::WA_AlwaysShowToolTips)) {
        return; // as for every other tooltip
    }
    const QString& target = m_areas[area].target;
    // A pointer at (100, 50) gives a top-left corner of (110, 40).
    const QPoint topLeft = globalPos + QPoint(AnchorHintOffset, -AnchorHintOffset);
    // The rectangle makes QToolTip hide the hint once the pointer leaves this piece of the link.
    QToolTip::showText(topLeft, target, this, m_areas[area].rect);
    PlaceToolTip(topLeft, target);
}

void HtmlLabel::PlaceToolTip(const QPoint& topLeft, const QString& text) const
{
    // QToolTip adds an offset of its own below the pointer, depending on the cursor's size;
    // the link tooltip sits at a fixed place beside it instead.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Name and text together pick out the tooltip just shown among all top-level windows. If none
    // matches, it stays where QToolTip put it.
    for (QWidget* window : windows) {
        auto* tip = qobject_cast<QLabel*>(window);
        if (tip == nullptr || tip->objectName() != ToolTipWindowName || !tip->isVisible() ||
            tip->text() != text) {
            continue;
        }
        QPoint place = topLeft;
        if (const QScreen* screen = tip->screen()) {
            const QRect area = screen->geometry();
            // QRect::right() is the last pixel inside, hence the + 1. On a screen 1920 wide
            // starting at 0, a tip of 200 can start at 1720 at most. The max keeps the upper bound
            // from falling below the lower one, which std::clamp does not allow, when the tip is
            // larger than the screen.
            place.setX(std::clamp(place.x(), area.left(),
                                  std::max(area.left(), area.right() + 1 - tip->width())));
            place.setY(std::clamp(place.y(), area.top(),
                                  std::max(area.top(), area.bottom() + 1 - tip->height())));
        }
        tip->move(place);
    }
}
