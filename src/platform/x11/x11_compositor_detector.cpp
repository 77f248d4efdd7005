#include "platform/x11/x11_compositor_detector.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

template <typename Reply> using xcb_reply_ptr = std::unique_ptr<Reply, decltype(&std::free)>;

struct ConnectionCloser
{
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using xcb_connection_ptr = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

} // namespace

bool X11CompositorDetector::is_compositing() const
{
    // A connection of our own, held only for this question: asked once per
    // overlay, it costs a round trip or two, and needs none of Qt's private
    // native interface.
    int screen_number = 0;
    xcb_connection_ptr connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get()))
        return false;

    // EWMH: a compositing manager owns the selection _NET_WM_CM_S<screen>
    // for as long as it runs.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen_number);
    const xcb_intern_atom_cookie_t atom_cookie
        = xcb_intern_atom(connection.get(), 1, uint16_t(name.size()), name.constData());
    xcb_reply_ptr<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection.get(), atom_cookie, nullptr), &std::free);
    // An atom that nobody ever interned has no owner either.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;

    const xcb_get_selection_owner_cookie_t owner_cookie = xcb_get_selection_owner(connection.get(), atom->atom);
    xcb_reply_ptr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection.get(), owner_cookie, nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}
