/*
 * Presents a label and its links to assistive technology as a tree: the label is the parent, and
 * each link becomes a child interface when it is first asked for. The label's interface keeps two
 * parallel vectors, a copy of the links and the ids Qt gave their interfaces. Looking up a child
 * first brings both into line with the label's current links, discarding every old interface if
 * they differ. A link answers from its own copy of the data and goes back to the label for
 * geometry, state and presses.
 */
#include "platform/widgets/HtmlLabelAccessible.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace platform {

namespace {

// One link of the label. It holds no object of its own: Qt keeps it by its id until the label's
// interface lets it go.
class LinkAccessible final : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleHyperlinkInterface {
public:
    LinkAccessible(HtmlLabel* label, HtmlLabel::Link link) : m_label(label), m_link(std::move(link))
    {}

    // The guarded pointer turns null when the label is destroyed, so an interface still held by a
    // reader reports itself invalid.
    bool isValid() const override { return !m_label.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        // The handle is null until the top-level widget has a native window.
        return m_label ? m_label->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_label ? QAccessible::queryAccessibleInterface(m_label) : nullptr;
    }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return m_link.text;
        case QAccessible::Description: // what the link's tooltip shows
            return m_link.target;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    QRect rect() const override
    {
        if (!m_label) {
            return {};
        }
        // Only the corner needs mapping: with the label at (100, 50) on the screen, a link at (10,
        // 5) sized 40 by 12 gives (110, 55), still 40 by 12.
        const QRect local = m_label->LinkRect(m_link);
        return {m_label->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (const QAccessibleInterface* label = parent()) {
            state.invisible = label->state().invisible;
            state.offscreen = label->state().offscreen;
        } else {
            state.invisible = true;
        }
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The casts matter: each base sits at its own address within the object, and a void
        // pointer cannot be adjusted afterwards.
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        if (type == QAccessible::HyperlinkInterface) {
            return static_cast<QAccessibleHyperlinkInterface*>(this);
        }
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // The label is also the context object of the queued call, so Qt drops the call if the label
    // dies first. The target is copied because this interface may be deleted before the call runs.
    void doAction(const QString& actionName) override
    {
        if (actionName != pressAction() || !m_label) {
            return;
        }
        // Later, from the event loop, as Qt's buttons click: the reader's call returns at once,
        // whatever the press starts (a message box waits for the user).
        QMetaObject::invokeMethod(
            m_label,
            [label = m_label.data(), target = m_link.target] { label->PressAnchor(target); },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString& /*actionName*/) const override { return {}; }

    QString anchor() const override { return m_link.text; }
    QString anchorTarget() const override { return m_link.target; }
    int startIndex() const override { return m_link.start; }
    int endIndex() const override { return m_link.end; }

private:
    QPointer<HtmlLabel> m_label;
    HtmlLabel::Link m_link;
};

} // namespace

HtmlLabelAccessible::HtmlLabelAccessible(HtmlLabel* label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{}

HtmlLabelAccessible::~HtmlLabelAccessible()
{
    // Qt's registry owns the link interfaces, so they would stay registered if not removed here.
    DropLinks();
}

HtmlLabel* HtmlLabelAccessible::Label() const
{
    // The cast holds because the constructor accepts nothing but an HtmlLabel.
    return static_cast<HtmlLabel*>(widget());
}

QString HtmlLabelAccessible::text(QAccessible::Text t) const
{
    // A name set explicitly on the widget wins over the label's own text.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
        return Label()->PlainText();
    }
    return QAccessibleWidget::text(t);
}

int HtmlLabelAccessible::childCount() const
{
    return static_cast<int>(Label()->Links().size());
}

QAccessibleInterface* HtmlLabelAccessible::child(int index) const
{
    Refresh();
    if (index < 0 || index >= static_cast<int>(m_links.size())) {
        return nullptr;
    }
    // A reference, so that a new id is stored in its slot and later calls return the same
    // interface.
    QAccessible::Id& id = m_ids[static_cast<std::size_t>(index)];
    if (id == 0) {
        id = QAccessible::registerAccessibleInterface(
            new LinkAccessible(Label(), m_links[static_cast<std::size_t>(index)]));
    }
    return QAccessible::accessibleInterface(id);
}

int HtmlLabelAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    Refresh();
    for (std::size_t index = 0; index < m_ids.size(); ++index) {
        // A slot with 0 has never handed out an interface, so it cannot match.
        if (m_ids[index] != 0 && QAccessible::accessibleInterface(m_ids[index]) == child) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// Where link rectangles overlap, the first link in order wins.
QAccessibleInterface* HtmlLabelAccessible::childAt(int x, int y) const
{
    const QPoint at = Label()->mapFromGlobal(QPoint(x, y));
    const std::vector<HtmlLabel::Link>& links = Label()->Links();
    for (std::size_t index = 0; index < links.size(); ++index) {
        if (Label()->LinkRect(links[index]).contains(at)) {
            return child(static_cast<int>(index));
        }
    }
    return nullptr;
}

void HtmlLabelAccessible::Refresh() const
{
    if (Label()->Links() == m_links) {
        return;
    }
    // Must come before the ids are overwritten, or the old interfaces could no longer be found.
    // For example, ids {7, 0} and three new links: 7 is deleted, then the ids become {0, 0, 0}.
    DropLinks();
    m_links = Label()->Links();
    m_ids.assign(m_links.size(), 0);
}

// Leaves both vectors empty, so a second call does nothing.
void HtmlLabelAccessible::DropLinks() const
{
    for (const QAccessible::Id id : m_ids) {
        if (id != 0) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }
    m_ids.clear();
    m_links.clear();
}

} // namespace platform
