#include "platform/widgets/ResourceIcon.h"

#include <QImageReader>
#include <QPixmap>

namespace platform {

QIcon ResourceIcon(const QString& path)
{
    return ResourceIcon(QStringList{path});
}

QIcon ResourceIcon(const QStringList& paths)
{
    QIcon icon;
    for (const QString& path : paths) {
        QImageReader reader(path, QByteArrayLiteral("png"));
        // Without detection the named format decides, and PNG is built into Qt.
        reader.setAutoDetectImageFormat(false);
        QImage image;
        if (reader.read(&image)) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

} // namespace platform
