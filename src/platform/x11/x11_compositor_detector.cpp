#include "platform/x11/x11_compositor_detector.h"

#include "platform/x11/x11_connection.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <exception>

namespace {

template <typename Reply> using xcb_reply_ptr = std::unique_ptr<Reply, decltype(&std::free)>;

} // namespace

X11CompositorDetector::X11CompositorDetector(ConnectionSource connection)
    : _connection(std::move(connection))
{
}

bool X11CompositorDetector::is_compositing() const
{
    std::shared_ptr<X11Connection> connection;
    try {
        connection = _connection();
    } catch (const std::exception&) {
        return false;
    }
    xcb_connection_t* xcb = connection->xcb();

    // EWMH: a compositing manager owns the selection _NET_WM_CM_S<screen>
    // for as long as it runs.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(connection->screen_number());
    const xcb_intern_atom_cookie_t atom_cookie = xcb_intern_atom(xcb, 1, uint16_t(name.size()), name.constData());
    xcb_reply_ptr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(xcb, atom_cookie, nullptr), &std::free);
    // An atom that nobody ever interned has no owner either.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;

    const xcb_get_selection_owner_cookie_t owner_cookie = xcb_get_selection_owner(xcb, atom->atom);
    xcb_reply_ptr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(xcb, owner_cookie, nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}
