#include "platform/widgets/AccessibleFactory.h"

#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/HtmlLabelAccessible.h"
#include "platform/widgets/ImageBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

namespace platform {

namespace {

QAccessibleInterface* CreateAccessible(const QString& /*className*/, QObject* object)
{
    if (auto* label = qobject_cast<HtmlLabel*>(object)) {
        return new HtmlLabelAccessible(label);
    }
    // Qt would describe a plain widget as a filler, which readers pass over.
    if (auto* image = qobject_cast<ImageBox*>(object)) {
        return new QAccessibleWidget(image, QAccessible::Graphic);
    }
    return nullptr;
}

} // namespace

void InstallAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&CreateAccessible);
        return true;
    }();
    static_cast<void>(installed);
}

} // namespace platform
