/*
 * Loads Qt's translation catalogue and installs it on the application object, which must exist by
 * then because it becomes the translator's parent.
 */
#include "platform/session/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace platform {

QTranslator* QtTranslations::Install()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // Loading comes first, so a failed load installs nothing; on either failure the unique_ptr
    // deletes the translator.
    if (!translator->load(CatalogueName, folder) ||
        !QCoreApplication::installTranslator(translator.get())) {
        std::fprintf(
            stderr, "%s\n",
            qUtf8Printable(
                QStringLiteral("%1/%2.qm: Qt's texts stay English").arg(folder, CatalogueName)));
        return nullptr;
    }
    return translator.release();
}

} // namespace platform
