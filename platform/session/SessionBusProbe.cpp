#include "platform/session/SessionBusProbe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include "platform/session/ProbeSocket.h"

#include <cerrno>
#include <unistd.h>
#endif

namespace platform {

namespace {

const char* const BusVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address no D-Bus library can connect to, which it refuses at once: nothing waits on it, and
// no bus is started in its place as an unset variable could make happen.
const char* const SetAsideAddress = "unix:path=/nonexistent/swatchhound-session-bus-did-not-answer";

#ifdef Q_OS_UNIX
enum class Answer { Answered, Silent, Unreachable };

void AppendLittleEndian(QByteArray& bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

void PadTo8(QByteArray& bytes)
{
    while (bytes.size() % 8 != 0) {
        bytes.append('\0');
    }
}

// A call to the bus itself, without arguments, which every bus answers at once: Hello, which
// every client sends first, and GetId.
QByteArray BusCall(const QByteArray& member, quint32 serial)
{
    QByteArray fields;
    const auto field = [&fields](char code, char type, const QByteArray& value) {
        PadTo8(fields); // each field is a struct; the fields start 8-aligned in the message
        fields.append(code);
        fields.append('\1');
        fields.append(type);
        fields.append('\0');
        AppendLittleEndian(fields, static_cast<quint32>(value.size()));
        fields.append(value);
        fields.append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', member);
    QByteArray message("l\1\0\1", 4); // little-endian method call, protocol version 1
    AppendLittleEndian(message, 0);   // no body
    AppendLittleEndian(message, serial);
    AppendLittleEndian(message, static_cast<quint32>(fields.size()));
    message += fields;
    PadTo8(message);
    return message;
}

// Goes through what every D-Bus client does first: the authentication, then the bus's Hello.
Answer Probe(const QByteArray& socketName, std::chrono::milliseconds patience)
{
    const std::unique_ptr<ProbeSocket> connection =
        ProbeSocket::Connect(socketName, std::chrono::steady_clock::now() + patience);
    if (!connection) {
        // A full backlog is a bus that does not take its connections.
        return errno == EAGAIN || errno == EINPROGRESS ? Answer::Silent : Answer::Unreachable;
    }
    ProbeSocket& probe = *connection;
    const QByteArray authentication =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
    if (!probe.Send(authentication)) {
        return Answer::Silent;
    }
    const QByteArray reply = probe.ReceiveUntil("\r\n");
    if (probe.Closed()) {
        return Answer::Unreachable; // refused at once, as the libraries will be
    }
    if (!reply.contains("\r\n")) {
        return Answer::Silent;
    }
    if (!reply.startsWith("OK")) {
        return Answer::Answered; // another way in may work: not for this probe to judge
    }
    // Hello, then a second call: a bus that answers Hello and nothing after it would hold
    // every later call (the accessibility bus's address, the desktop portal) for libdbus's
    // 25 seconds each, before any window.
    constexpr quint32 SecondSerial = 2;
    if (!probe.Send("BEGIN\r\n" + BusCall("Hello", 1) + BusCall("GetId", SecondSerial))) {
        return Answer::Silent;
    }
    const QByteArray answer = probe.ReceiveUntil(
        [](const QByteArray& received) { return HoldsReplyTo(received, SecondSerial); });
    if (probe.Closed() && answer.isEmpty()) {
        return Answer::Unreachable;
    }
    return HoldsReplyTo(answer, SecondSerial) ? Answer::Answered : Answer::Silent;
}
#endif

QString UnescapedValue(const QString& value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toUtf8()));
}

} // namespace

bool HoldsReplyTo(QByteArrayView bytes, quint32 serial)
{
    constexpr qsizetype FixedHeader = 16;
    constexpr char ReplyCode = 5;
    constexpr char MethodReturn = 2;
    constexpr char Error = 3;
    const auto align = [](qsizetype offset, qsizetype to) { return (offset + to - 1) / to * to; };
    qsizetype start = 0;
    while (bytes.size() - start >= FixedHeader) {
        const QByteArrayView message = bytes.sliced(start);
        const bool little = message[0] == 'l';
        const auto number = [&](qsizetype at) -> std::optional<quint32> {
            if (at + 4 > message.size()) {
                return std::nullopt;
            }
            quint32 value = 0;
            for (int i = 0; i < 4; ++i) {
                const auto byte = static_cast<quint32>(
                    static_cast<unsigned char>(message[at + (little ? 3 - i : i)]));
                value = (value << 8) | byte;
            }
            return value;
        };
        const char type = message[1];
        const qsizetype bodyLength = *number(4);
        const qsizetype fieldsEnd = FixedHeader + *number(12);
        if (fieldsEnd > message.size()) {
            return false; // not all here yet
        }
        for (qsizetype at = FixedHeader; at + 3 <= fieldsEnd;) {
            const char code = message[at];
            const auto signatureLength = static_cast<unsigned char>(message[at + 1]);
            if (signatureLength != 1 || at + 4 >= fieldsEnd) {
                return false; // no header field has another signature
            }
            const char signature = message[at + 2];
            qsizetype value = at + 4;
            if (signature == 'g') {
                value += 1 + static_cast<unsigned char>(message[value]) + 1;
            } else if (signature == 'u' || signature == 'h') {
                if (code == ReplyCode && (type == MethodReturn || type == Error) &&
                    number(value) == serial) {
                    return true;
                }
                value += 4;
            } else {
                const std::optional<quint32> length = number(value);
                if (!length) {
                    return false;
                }
                value += 4 + qsizetype(*length) + 1;
            }
            at = align(value, 8);
        }
        start += align(fieldsEnd, 8) + bodyLength;
    }
    return false;
}

std::optional<QByteArray> BusSocketOf(const QString& address)
{
    const QString first = address.section(QLatin1Char(';'), 0, 0);
    if (!first.startsWith(QLatin1String("unix:"))) {
        return std::nullopt;
    }
    const QStringList pairs = first.mid(5).split(QLatin1Char(','));
    for (const QString& pair : pairs) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const QString value = UnescapedValue(pair.section(QLatin1Char('='), 1));
        if (key == QLatin1String("path")) {
            return QFile::encodeName(value);
        }
        if (key == QLatin1String("abstract")) {
            return QByteArray(1, '\0') + value.toUtf8();
        }
    }
    return std::nullopt;
}

void SetAsideSilentSessionBus(std::chrono::milliseconds patience)
{
#ifdef Q_OS_UNIX
    QString address = qEnvironmentVariable(BusVariable);
    if (address.isEmpty()) {
        // Where the variable is unset, D-Bus libraries look for the bus in the runtime folder.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QLatin1String("/bus"))) {
            return;
        }
        address = QLatin1String("unix:path=") + runtime + QLatin1String("/bus");
    }
    const std::optional<QByteArray> socketName = BusSocketOf(address);
    if (!socketName || Probe(*socketName, patience) != Answer::Silent) {
        return; // a bus that is not there is refused at once; nothing waits on it
    }
    std::fprintf(stderr,
                 "Swatchhound: the session bus (%s) did not answer within %lld ms; going on "
                 "without it: no desktop portal and no accessibility in this run.\n",
                 address.toLocal8Bit().constData(), static_cast<long long>(patience.count()));
    qputenv(BusVariable, SetAsideAddress);
#else
    static_cast<void>(patience);
#endif
}

} // namespace platform
