#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <chrono>
#include <optional>

class QString;

namespace platform {

/// What a Wayland compositor sent first on a new connection, after the client's
/// wl_display.get_registry (new object 2) and wl_display.sync (new object 3): the interfaces its
/// registry announced, once the answer to the sync has come; nothing while it has not. An empty
/// list where the bytes are no Wayland messages or the compositor reported an error (a compositor
/// offers at least wl_compositor).
std::optional<QStringList> AnnouncedGlobals(QByteArrayView bytes);

/// Run before the application object exists: the interfaces the Wayland compositor listening at
/// `socketPath` offers, read on a connection of the program's own, which it then closes. Empty
/// where none can be reached there or it has not answered within `patience`.
QStringList WaylandGlobals(const QString& socketPath, std::chrono::milliseconds patience);

} // namespace platform
