#pragma once

#include <QString>

class QTranslator;

namespace platform {

/// Qt's own texts in the program's language: the edit fields' context menus (Undo, Cut, Paste
/// ...) and the standard buttons. The program speaks Japanese whatever the desktop's locale, so
/// the catalogue is chosen by name, not by the system's locale.
class QtTranslations final {
public:
    /// The catalogue of Qt's base module in Japanese; Debian ships it in qt6-translations-l10n.
    static inline const QString CatalogueName = QStringLiteral("qtbase_ja");

    /// Loads the catalogue from Qt's translations folder and installs it on the running
    /// application, which owns it from then on; returns it, or nullptr (with a note on standard
    /// error) when it cannot be loaded, and Qt's texts stay English.
    static QTranslator* Install();
};

} // namespace platform
