#include "platform/session/WaylandGlobals.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

#ifdef Q_OS_UNIX
#include "platform/session/ProbeSocket.h"
#endif

namespace platform {

namespace {

// The objects of the connection: the display is always 1, and the client numbers the objects it
// makes from 2 on.
constexpr quint32 DisplayObject = 1;
constexpr quint32 RegistryObject = 2;
constexpr quint32 CallbackObject = 3;
// The opcodes: wl_display's requests sync and get_registry and its event error, wl_registry's
// event global, wl_callback's event done.
constexpr quint32 SyncRequest = 0;
constexpr quint32 GetRegistryRequest = 1;
constexpr quint32 ErrorEvent = 0;
constexpr quint32 GlobalEvent = 0;
constexpr quint32 DoneEvent = 0;
// Every message starts with its object and a word of its size in bytes (upper 16 bits) and its
// opcode (lower 16); its arguments are 32-bit words, strings padded to whole words.
constexpr qsizetype HeaderSize = 8;
constexpr qsizetype WordSize = 4;

// The wire protocol uses the machine's own byte order.
quint32 Word(QByteArrayView bytes, qsizetype at)
{
    quint32 value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

QByteArray Request(quint32 object, quint32 opcode, quint32 newObject)
{
    constexpr quint32 Size = HeaderSize + WordSize;
    const quint32 words[] = {object, Size << 16 | opcode, newObject};
    return {reinterpret_cast<const char*>(words), sizeof words};
}

// The interface a wl_registry.global event (name, interface, version) announces; nothing where
// the event is cut short.
std::optional<QString> GlobalInterface(QByteArrayView message)
{
    qsizetype at = HeaderSize + WordSize; // past the global's name
    if (message.size() < at + WordSize) {
        return std::nullopt;
    }
    const qsizetype length = Word(message, at); // with its closing NUL
    at += WordSize;
    const qsizetype padded = (length + WordSize - 1) / WordSize * WordSize;
    if (length < 1 || message.size() < at + padded + WordSize || message[at + length - 1] != 0) {
        return std::nullopt;
    }
    return QString::fromLatin1(message.sliced(at, length - 1));
}

} // namespace

std::optional<QStringList> AnnouncedGlobals(QByteArrayView bytes)
{
    QStringList globals;
    qsizetype at = 0;
    while (bytes.size() - at >= HeaderSize) {
        const quint32 object = Word(bytes, at);
        const quint32 sizeAndOpcode = Word(bytes, at + WordSize);
        const qsizetype size = sizeAndOpcode >> 16;
        const quint32 opcode = sizeAndOpcode & 0xFFFF;
        if (size < HeaderSize || size % WordSize != 0) {
            return QStringList(); // no Wayland message
        }
        if (bytes.size() - at < size) {
            return std::nullopt; // not all here yet
        }
        const QByteArrayView message = bytes.sliced(at, size);
        if (object == CallbackObject && opcode == DoneEvent) {
            return globals;
        }
        if (object == DisplayObject && opcode == ErrorEvent) {
            return QStringList();
        }
        if (object == RegistryObject && opcode == GlobalEvent) {
            const std::optional<QString> interface = GlobalInterface(message);
            if (!interface) {
                return QStringList();
            }
            globals.append(*interface);
        }
        at += size;
    }
    return std::nullopt;
}

QStringList WaylandGlobals(const QString& socketPath, std::chrono::milliseconds patience)
{
#ifdef Q_OS_UNIX
    const std::unique_ptr<ProbeSocket> connection = ProbeSocket::Connect(
        QFile::encodeName(socketPath), std::chrono::steady_clock::now() + patience);
    if (!connection) {
        return {}; // none there, or one whose backlog is full: it would not answer in time
    }
    ProbeSocket& probe = *connection;
    if (!probe.Send(Request(DisplayObject, GetRegistryRequest, RegistryObject) +
                    Request(DisplayObject, SyncRequest, CallbackObject))) {
        return {};
    }
    const QByteArray answer = probe.ReceiveUntil(
        [](const QByteArray& received) { return AnnouncedGlobals(received).has_value(); });
    return AnnouncedGlobals(answer).value_or(QStringList());
#else
    static_cast<void>(socketPath);
    static_cast<void>(patience);
    return {};
#endif
}

} // namespace platform
