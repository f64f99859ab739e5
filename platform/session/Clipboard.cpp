#include "platform/session/Clipboard.h"

#include "platform/Exception.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform {

namespace {

class SystemClipboard final : public Clipboard {
public:
    void SetText(const QString& text) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        auto* data = new QMimeData; // the clipboard takes it over
        data->setText(text);
        clipboard->setMimeData(data, QClipboard::Clipboard);
        // On X11 setting the text means taking the selection's ownership, which the server
        // refuses when another program took it after the input event that asked for the copy.
        // Qt then only warns and still counts itself the owner (ownsClipboard() stays true);
        // asking for the data again asks the server who owns the selection.
        if (clipboard->supportsSelection() && clipboard->mimeData(QClipboard::Clipboard) != data) {
            throw Exception(QStringLiteral("クリップボードを開くことができません"));
        }
    }
};

} // namespace

std::unique_ptr<Clipboard> CreateClipboard()
{
    return std::make_unique<SystemClipboard>();
}

} // namespace platform
