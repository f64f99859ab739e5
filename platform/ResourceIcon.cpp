#include "platform/ResourceIcon.h"

#include <QImageReader>
#include <QPixmap>

namespace platform {

QIcon ResourceIcon(const QString& path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    // Without detection the named format decides, and PNG is built into Qt.
    reader.setAutoDetectImageFormat(false);
    QIcon icon;
    QImage image;
    if (reader.read(&image)) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace platform
