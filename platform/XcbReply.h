#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

/// xcb's replies and errors are malloc'd, and the caller frees them.
struct FreeXcbReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using XcbReply = std::unique_ptr<Reply, FreeXcbReply>;

template <typename Reply> XcbReply<Reply> OwnReply(Reply* reply)
{
    return XcbReply<Reply>(reply);
}

/// The server's atom for a name; XCB_ATOM_NONE where the request fails or, with onlyIfExists,
/// where no program has asked for that name yet (so nothing can be using it).
inline xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name,
                             bool onlyIfExists = false)
{
    const auto atom = OwnReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists ? 1 : 0, std::strlen(name), name),
        nullptr));
    return atom != nullptr ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace platform
