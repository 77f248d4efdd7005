#include "platform/x11/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

template <typename Reply> using xcb_reply_ptr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> xcb_reply_ptr<Reply> take_reply(Reply* reply)
{
    return xcb_reply_ptr<Reply>(reply, &std::free);
}

} // namespace

X11Connection::X11Connection(const QByteArray& display_name)
{
    _xcb = xcb_connect(display_name.isEmpty() ? nullptr : display_name.constData(), &_screen_number);
    if (xcb_connection_has_error(_xcb)) {
        // A failed connection is an object all the same, to be freed.
        xcb_disconnect(_xcb);
        const char* display = display_name.isEmpty() ? std::getenv("DISPLAY") : display_name.constData();
        throw std::runtime_error(
            std::string("cannot open the X display ") + (display ? display : "(DISPLAY is not set)"));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(_xcb));
    for (int i = 0; i < _screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(_xcb);
        throw std::runtime_error("the X display has no screen " + std::to_string(_screen_number));
    }
    _root = screens.data->root;
    _root_size = QSize(screens.data->width_in_pixels, screens.data->height_in_pixels);

    // Both asked at once: one round trip rather than two.
    xcb_prefetch_extension_data(_xcb, &xcb_randr_id);
    xcb_prefetch_extension_data(_xcb, &xcb_shm_id);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(_xcb, &xcb_randr_id);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(_xcb, &xcb_shm_id);
    // The versions and the root window's size are asked together too, in
    // one round trip: the server takes requests in order, so the version
    // is known to it before the notifications are chosen, and those are
    // chosen before the size is asked, so that no change falls between the
    // size at connection and the first report. Where the version is
    // refused, so is the choice, whose error the events take away.
    const bool has_randr = randr && randr->present;
    const bool has_shm = shm && shm->present;
    xcb_randr_query_version_cookie_t randr_version {};
    xcb_shm_query_version_cookie_t shm_version {};
    if (has_randr) {
        randr_version = xcb_randr_query_version(_xcb, 1, 5);
        xcb_randr_select_input(_xcb, _root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }
    if (has_shm)
        shm_version = xcb_shm_query_version(_xcb);
    const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(_xcb, _root);
    if (has_randr && take_reply(xcb_randr_query_version_reply(_xcb, randr_version, nullptr))) {
        _randr = true;
        _randr_first_event = randr->first_event;
    }
    if (has_shm)
        _shared_memory = bool(take_reply(xcb_shm_query_version_reply(_xcb, shm_version, nullptr)));
    std::lock_guard<std::mutex> lock(_lock);
    _take_root_size(geometry.sequence);
}

X11Connection::~X11Connection()
{
    xcb_disconnect(_xcb);
}

bool X11Connection::is_live() const
{
    return !xcb_connection_has_error(_xcb);
}

QSize X11Connection::root_size()
{
    std::lock_guard<std::mutex> lock(_lock);
    _take_events();
    return _root_size;
}

QSize X11Connection::query_root_size()
{
    std::lock_guard<std::mutex> lock(_lock);
    _query_root_size();
    return _root_size;
}

void X11Connection::_query_root_size()
{
    _take_root_size(xcb_get_geometry(_xcb, _root).sequence);
}

void X11Connection::_take_root_size(unsigned int geometry_request)
{
    auto geometry
        = take_reply(xcb_get_geometry_reply(_xcb, xcb_get_geometry_cookie_t { geometry_request }, nullptr));
    if (geometry)
        _root_size = QSize(geometry->width, geometry->height);
    // The reply may have brought a report with it, already answered.
    _take_events();
}

void X11Connection::_take_events()
{
    bool changed = false;
    // The errors of requests that nobody checks come here too, and would
    // otherwise be queued for the life of the connection.
    while (auto event = take_reply(xcb_poll_for_event(_xcb))) {
        if (_randr && (event->response_type & 0x7f) == _randr_first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY)
            changed = true;
    }
    // The report gives the size turned as the first monitor is, so the
    // root window is asked instead: once a change, not once a grab.
    if (changed)
        _query_root_size();
}
