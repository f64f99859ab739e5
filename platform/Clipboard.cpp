#include "platform/Clipboard.h"

#include "platform/Exception.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class SystemClipboard final : public Clipboard {
public:
    void SetText(const QString& text) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(text, QClipboard::Clipboard);
        // On X11 setting the text means taking the selection's ownership; the server may refuse.
        if (clipboard->supportsSelection() && !clipboard->ownsClipboard()) {
            throw Exception(QStringLiteral("クリップボードを開くことができません"));
        }
    }
};

} // namespace

std::unique_ptr<Clipboard> CreateClipboard()
{
    return std::make_unique<SystemClipboard>();
}
