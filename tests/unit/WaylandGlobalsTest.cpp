/*
 * Checks a client that asks a Wayland compositor which globals it offers, at two levels.
 * AnnouncedGlobals is fed bytes built by hand and gives std::nullopt while the answer is
 * incomplete, the interface names once the sync's done event is there, and an empty list when the
 * answer is an error or makes no sense. WaylandGlobals does the same over a real Unix socket,
 * where FakeCompositor plays the other side on a thread of its own. The same message builders
 * serve both levels, so the bytes parsed directly are also the bytes served.
 */
#include "platform/session/WaylandGlobals.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

namespace {

// What a compositor sends, in the machine's byte order as the wire protocol has it.
void AppendWord(QByteArray& bytes, quint32 word)
{
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
}

// The second header word holds the size in its upper 16 bits and the opcode in the lower ones. The
// size counts the 8 header bytes too: a done event with one argument word is 12 bytes, so its
// second word is 12 << 16 | 0.
QByteArray Message(quint32 object, quint32 opcode, const QByteArray& arguments)
{
    QByteArray message;
    AppendWord(message, object);
    AppendWord(message, static_cast<quint32>(8 + arguments.size()) << 16 | opcode);
    return message + arguments;
}

// wl_registry (object 2) event global: name, interface, version.
QByteArray Global(quint32 name, const char* interface, quint32 version)
{
    QByteArray arguments;
    AppendWord(arguments, name);
    // The length on the wire counts the NUL. "wl_shm" has 6 characters, so 7 is sent, then the 6
    // characters and 4 - 6 % 4 = 2 zero bytes. A name whose length is a multiple of four gets four
    // zeros, so the NUL is there in that case as well.
    const auto length = static_cast<quint32>(std::strlen(interface) + 1);
    AppendWord(arguments, length);
    arguments.append(interface, length - 1);
    arguments.append(QByteArray((4 - (length - 1) % 4), '\0')); // the NUL and the padding
    AppendWord(arguments, version);
    return Message(2, 0, arguments);
}

// wl_callback (object 3) event done, the answer to the sync.
QByteArray Done()
{
    QByteArray serial;
    AppendWord(serial, 42);
    return Message(3, 0, serial);
}

// wl_display (object 1) event delete_id, as sent once the callback is gone.
QByteArray DeleteId()
{
    QByteArray id;
    AppendWord(id, 3);
    return Message(1, 1, id);
}

// In the order Answer() announces them, since the lists are compared entry by entry. The jump from
// name 3 to name 7 there shows that the numbers need not be consecutive.
const QStringList Announced = {QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"),
                               QStringLiteral("xdg_wm_base"),
                               QStringLiteral("zxdg_decoration_manager_v1")};

QByteArray Answer()
{
    return Global(1, "wl_compositor", 5) + Global(2, "wl_shm", 1) + Global(3, "xdg_wm_base", 4) +
           Global(7, "zxdg_decoration_manager_v1", 1) + Done() + DeleteId();
}

TEST(WaylandGlobalsTest, TheGlobalsCountOnceTheSyncIsAnswered)
{
    const QByteArray answer = Answer();
    EXPECT_EQ(AnnouncedGlobals(answer), Announced);
    const qsizetype done = answer.indexOf(Done());
    // Cuts at every length up to one byte short of the whole done event, so also inside headers,
    // strings and padding. Each must give std::nullopt, which tells the reader to go on, and not
    // an empty list.
    for (qsizetype cut = 0; cut < done + Done().size(); ++cut) {
        EXPECT_EQ(AnnouncedGlobals(answer.first(cut)), std::nullopt)
            << "nothing is known after " << cut << " bytes";
    }
}

TEST(WaylandGlobalsTest, AnErrorOrBytesThatAreNoWaylandMessagesGiveNothing)
{
    QByteArray error;
    AppendWord(error, 2); // the object
    AppendWord(error, 1); // the code
    AppendWord(error, 4);
    // The explicit length keeps the NUL in the array. With it the text is 4 bytes, as the length
    // word says, and needs no padding.
    error.append("bad\0", 4);
    // The error outweighs both the global before it and the done after it.
    EXPECT_EQ(AnnouncedGlobals(Global(1, "wl_compositor", 5) + Message(1, 0, error) + Done()),
              QStringList());
    // On a little-endian machine the second word of this text claims a message of 12590 bytes. The
    // result must still be the empty list, not std::nullopt, which would mean waiting for more.
    EXPECT_EQ(AnnouncedGlobals(QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n")), QStringList());
    QByteArray cutName = Global(1, "wl_compositor", 5);
    // Cuts off the version and the last four bytes of the padded name. Message() then writes a
    // fresh header with a matching size, so only the inner string length is wrong: it claims 14
    // bytes where 12 are left.
    cutName.truncate(cutName.size() - 8);
    const QByteArray shortGlobal = Message(2, 0, cutName.sliced(8));
    EXPECT_EQ(AnnouncedGlobals(shortGlobal + Done()), QStringList());
}

// A compositor of the test's own on a socket in a folder of its own.
class FakeCompositor {
public:
    FakeCompositor()
    {
        path = folder.filePath(QStringLiteral("wayland-test"));
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The zeroed structure supplies the NUL after the path, which must be shorter than
        // sun_path.
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Listening starts before the server thread does, so a client that connects before accept
        // is reached waits in the backlog instead of being refused.
        EXPECT_EQ(::listen(listener, 1), 0);
    }
    ~FakeCompositor()
    {
        // A test may have joined the thread already. The listener is closed only after the join
        // because the thread uses it in accept.
        if (server.joinable()) {
            server.join();
        }
        ::close(listener);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    /// Takes one client, reads its two requests and answers with `answer`, or holds the
    /// connection silently for `silence`.
    void Serve(const QByteArray& answer, std::chrono::milliseconds silence = {})
    {
        // The answer is captured by value, since the caller's temporary is gone before the thread
        // sends it. A client has to connect, or the join waits in accept.
        server = std::thread([this, answer, silence] {
            const int client = ::accept(listener, nullptr, nullptr);
            char requests[24];
            size_t got = 0;
            // A stream may hand over the two 12-byte requests in pieces. An early close ends the
            // loop with what has come so far.
            while (got < sizeof requests) {
                const ssize_t n = ::recv(client, requests + got, sizeof requests - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            received = QByteArray(requests, static_cast<qsizetype>(got));
            std::this_thread::sleep_for(silence);
            if (!answer.isEmpty()) {
                // The client may have given up by now; without MSG_NOSIGNAL the send would then
                // kill the test program with SIGPIPE.
                static_cast<void>(::send(client, answer.constData(),
                                         static_cast<size_t>(answer.size()), MSG_NOSIGNAL));
            }
            ::close(client);
        });
    }

    QTemporaryDir folder;
    QString path;
    int listener = -1;
    std::thread server;
    QByteArray received;
};

TEST(WaylandGlobalsTest, TheCompositorIsAskedForItsRegistryAndASync)
{
    FakeCompositor compositor;
    compositor.Serve(Answer());
    EXPECT_EQ(WaylandGlobals(compositor.path, std::chrono::seconds(10)), Announced);
    // The thread writes received, so it must have ended before the test reads it.
    compositor.server.join();
    QByteArray expected;
    for (const quint32 word : {1u, 12u << 16 | 1u, 2u, 1u, 12u << 16 | 0u, 3u}) {
        AppendWord(expected, word); // get_registry (new object 2), then sync (new object 3)
    }
    EXPECT_EQ(compositor.received, expected);
}

TEST(WaylandGlobalsTest, ASilentOrMissingCompositorHoldsTheStartNoLongerThanThePatience)
{
    FakeCompositor compositor;
    // The limit of 1000 ms lies between the patience of 200 ms and the silence of 1500 ms: a
    // client that waited for the compositor to hang up would exceed it.
    compositor.Serve(QByteArray(), std::chrono::milliseconds(1500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaylandGlobals(compositor.path, std::chrono::milliseconds(200)), QStringList());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    EXPECT_EQ(WaylandGlobals(compositor.folder.filePath(QStringLiteral("none")),
                             std::chrono::seconds(10)),
              QStringList());
    EXPECT_EQ(WaylandGlobals(QString(), std::chrono::seconds(10)), QStringList());
}

} // namespace
