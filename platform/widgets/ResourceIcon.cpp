#include "platform/widgets/ResourceIcon.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {

namespace {

/// Qt asks a window icon for its sizes times the interface scale (24 and 48 pixels at 1.5 for a
/// 16 and a 32 pixel image) and puts what it gets on the window; this engine answers such a
/// request with the image of the size itself.
class PixelSizedIconEngine final : public QIconEngine {
public:
    explicit PixelSizedIconEngine(std::vector<QPixmap> images) : m_images(std::move(images))
    {
        std::sort(m_images.begin(), m_images.end(),
                  [](const QPixmap& a, const QPixmap& b) { return a.width() < b.width(); });
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    /// The image of that size, else the smallest larger one (or the largest) made to fit.
    QPixmap pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        if (m_images.empty()) {
            return {};
        }
        const auto fits = std::find_if(m_images.begin(), m_images.end(), [&](const QPixmap& image) {
            return image.width() >= size.width() && image.height() >= size.height();
        });
        const QPixmap& image = fits == m_images.end() ? m_images.back() : *fits;
        return image.size() == size
                   ? image
                   : image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return pixmap(scale > 0 ? size / scale : size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        QList<QSize> sizes;
        for (const QPixmap& image : m_images) {
            sizes.append(image.size());
        }
        return sizes;
    }

    QIconEngine* clone() const override { return new PixelSizedIconEngine(m_images); }

    QString key() const override { return QStringLiteral("PixelSizedIconEngine"); }

    bool isNull() override { return m_images.empty(); }

private:
    std::vector<QPixmap> m_images;
};

QImage ReadPng(const QString& path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    // Without detection the named format decides, and PNG is built into Qt.
    reader.setAutoDetectImageFormat(false);
    QImage image;
    reader.read(&image);
    return image;
}

} // namespace

QIcon ResourceIcon(const QString& path)
{
    const QImage image = ReadPng(path);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QIcon ResourceIcon(const QStringList& paths)
{
    std::vector<QPixmap> images;
    for (const QString& path : paths) {
        if (const QImage image = ReadPng(path); !image.isNull()) {
            images.push_back(QPixmap::fromImage(image));
        }
    }
    return images.empty() ? QIcon() : QIcon(new PixelSizedIconEngine(std::move(images)));
}

} // namespace platform
