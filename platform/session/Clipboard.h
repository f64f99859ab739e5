#pragma once

#include <QString>

#include <memory>

namespace platform {

/// The system clipboard as plain text.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    /// Replaces the clipboard's content with `text`. Throws Exception with the message
    /// "クリップボードを開くことができません" when the clipboard cannot be taken; the clipboard
    /// then keeps what it held.
    virtual void SetText(const QString& text) = 0;
};

/// The desktop's clipboard through Qt.
std::unique_ptr<Clipboard> CreateClipboard();

} // namespace platform
