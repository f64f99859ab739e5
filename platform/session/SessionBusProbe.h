#pragma once

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace platform {

/// The local socket a D-Bus address names first ("unix:path=..." or "unix:abstract=...", with
/// its escapes undone); an abstract name starts with a NUL byte. Nothing for other transports.
std::optional<QByteArray> BusSocketOf(const QString& address);

/// Whether D-Bus messages hold the reply (a method return or an error) to the call with this
/// serial. A message not yet whole ends the search.
bool HoldsReplyTo(QByteArrayView bytes, quint32 serial);

/// Run before the application object exists. A session bus whose socket takes a connection but
/// does not answer would keep every D-Bus user of the program (Qt's accessibility among them,
/// on the GUI thread) waiting for good, and one that answers the first call and no other would
/// keep each later call waiting for libdbus's 25 seconds: the answers to Hello and to a second
/// call are awaited for `patience` at most, and a bus that does not give both is set aside for
/// this run, with a line on standard error.
void SetAsideSilentSessionBus(std::chrono::milliseconds patience);

} // namespace platform
