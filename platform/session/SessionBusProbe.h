#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace platform {

/// The local socket a D-Bus address names first ("unix:path=..." or "unix:abstract=...", with
/// its escapes undone); an abstract name starts with a NUL byte. Nothing for other transports.
std::optional<QByteArray> BusSocketOf(const QString& address);

/// Run before the application object exists. A session bus whose socket takes a connection but
/// does not answer would keep every D-Bus user of the program (Qt's accessibility among them,
/// on the GUI thread) waiting for good: the bus's first answer is awaited for `patience` at
/// most, and a bus that gives none is set aside for this run, with a line on standard error.
void SetAsideSilentSessionBus(std::chrono::milliseconds patience);

} // namespace platform
