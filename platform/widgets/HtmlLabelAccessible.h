#pragma once

#include "platform/widgets/HtmlLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <vector>

namespace platform {

/// What assistive technology learns of an HtmlLabel: a label named by its text as it reads,
/// whose children are its links, each a link named by its text, described by its target, with a
/// press action that does what a mouse press on it does.
class HtmlLabelAccessible final : public QAccessibleWidget {
public:
    explicit HtmlLabelAccessible(HtmlLabel* label);
    ~HtmlLabelAccessible() override;

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    HtmlLabel* Label() const;
    /// Forgets the links' interfaces once the label's links are no longer the ones they stand
    /// for.
    void Refresh() const;
    void DropLinks() const;

    mutable std::vector<HtmlLabel::Link> m_links;
    /// The links' interfaces, registered with Qt as they are first asked for; 0 where none yet.
    mutable std::vector<QAccessible::Id> m_ids;
};

} // namespace platform
