// The CPU floor of the sampler's visible work in Qt: what reading the block and showing it costs
// with Qt Widgets and nothing more. Every 300 ms: query the pointer and read the 15 x 15 root
// pixels around it through xcb on a connection of its own, then show them in a window as an
// 80 x 80 image (each pixel a block), the pixel under the pointer as a 27 x 27 swatch and its
// colour as the text of a one-line label, in the program's window font and default template.
// Runs until killed.
#include <xcb/xcb.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int Block = 15;
constexpr int Offset = 7;
constexpr int MagnifierSize = 80;
constexpr int SwatchSize = 27;
constexpr int PeriodMs = 300;

// An image drawn over the whole widget, each of its pixels a block of the widget's.
class Picture final : public QWidget {
public:
    explicit Picture(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    void Show(const QImage& image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.drawImage(rect(), m_image);
    }

private:
    QImage m_image;
};

class Reader final {
public:
    Reader()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection) != 0) {
            std::fprintf(stderr, "floor_qt_tick: no X display\n");
            std::exit(1);
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&screens);
        }
        m_screen = screens.data;
        if (m_screen->root_depth != 24) {
            std::fprintf(stderr, "floor_qt_tick: needs a 24-bit screen\n");
            std::exit(1);
        }
    }
    ~Reader() { xcb_disconnect(m_connection); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// The block around the pointer, white where it reaches past the root.
    QImage BlockAroundPointer()
    {
        QImage block(Block, Block, QImage::Format_RGB32);
        block.fill(Qt::white);
        xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(
            m_connection, xcb_query_pointer(m_connection, m_screen->root), nullptr);
        if (pointer == nullptr) {
            std::exit(1);
        }
        const int x = pointer->root_x - Offset;
        const int y = pointer->root_y - Offset;
        std::free(pointer);
        const int x0 = x < 0 ? 0 : x;
        const int y0 = y < 0 ? 0 : y;
        const int x1 =
            x + Block > m_screen->width_in_pixels ? m_screen->width_in_pixels : x + Block;
        const int y1 =
            y + Block > m_screen->height_in_pixels ? m_screen->height_in_pixels : y + Block;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root,
                          static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                          static_cast<uint16_t>(x1 - x0), static_cast<uint16_t>(y1 - y0), ~0u),
            nullptr);
        if (image != nullptr) {
            const auto* data = reinterpret_cast<const quint32*>(xcb_get_image_data(image));
            for (int row = y0; row < y1; ++row) {
                std::memcpy(block.scanLine(row - y) + (x0 - x) * 4, data + (row - y0) * (x1 - x0),
                            static_cast<size_t>(x1 - x0) * 4);
            }
            std::free(image);
        }
        return block;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    const xcb_screen_t* m_screen = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFont([] {
        QFont font;
        font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
        font.setPixelSize(11);
        return font;
    }());
    window.resize(268, 160);
    auto* magnifier = new Picture(&window);
    magnifier->setGeometry(22, 28, MagnifierSize, MagnifierSize);
    auto* swatch = new Picture(&window);
    swatch->setGeometry(150, 58, SwatchSize, SwatchSize);
    auto* label = new QLabel(&window);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(22, 115, 230, 13);
    Reader reader;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        const QImage block = reader.BlockAroundPointer();
        magnifier->Show(block);
        swatch->Show(block.copy(Offset, Offset, 1, 1));
        const QRgb c = block.pixel(Offset, Offset);
        label->setText(QString::asprintf("RGB = %02x%02x%02x / %02X%02X%02X / %d,%d,%d", qRed(c),
                                         qGreen(c), qBlue(c), qRed(c), qGreen(c), qBlue(c), qRed(c),
                                         qGreen(c), qBlue(c)));
    });
    tick.start(PeriodMs);
    window.move(0, 600);
    window.show();
    return QApplication::exec();
}
