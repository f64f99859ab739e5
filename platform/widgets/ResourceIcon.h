#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace platform {

/// An icon from one PNG image among the program's resources, read by Qt's built-in PNG reader
/// alone. A plain QIcon(path) asks every image-format plugin whether it reads the file first,
/// which loads them all (and the libraries they need) for pictures that are always PNG. A file
/// that cannot be read gives a null icon, as QIcon(path) does.
QIcon ResourceIcon(const QString& path);

/// One icon from several PNG images, one per size (a window's icon carries every size it is
/// given); images that cannot be read are left out. Its sizes are pixels at any interface scale:
/// asked for a size at a scale, it gives the image of that size, as a window icon's sizes are
/// the desktop's pixels (a task bar picks the 16 or the 32 pixel one).
QIcon ResourceIcon(const QStringList& paths);

} // namespace platform
