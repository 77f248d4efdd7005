#include "platform/x11/x11_screen_grabber.h"

#include "platform/fresh_pages.h"
#include "platform/x11/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

// What the server writes for one request of a large grab. The segment holds
// two, so that the server fills one while the other is read. A grabber's
// first grab, all that a single shot makes, goes through a small segment:
// the server pays a fault for each page of a segment new to it, and a fresh
// 3840 x 2160 grab took 40 ms through 2 MiB strips against 10 ms through
// 256 KiB ones (bench/bench_capture.cpp). A grabber that grabs again, as a
// watching loop does, moves to larger strips, which need fewer round trips.
constexpr std::size_t first_strip_bytes = std::size_t(256) << 10;
constexpr std::size_t strip_bytes = std::size_t(2) << 20;
// A first grab up to this size comes faster in one plain request than
// through a segment made for it: a 300 x 200 shot spent half its grab
// making, attaching and detaching one, and a 1143 x 775 one took 2 ms less
// without. A whole 1920 x 1080 screen is faster in strips, whose packing
// overlaps the grab.
constexpr std::size_t first_plain_bytes = std::size_t(4) << 20;

template <typename Reply> using xcb_reply_ptr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> xcb_reply_ptr<Reply> take_reply(Reply* reply)
{
    return xcb_reply_ptr<Reply>(reply, &std::free);
}

std::string error_text(const char* what, const xcb_generic_error_t* error)
{
    return std::string(what) + " (X error " + std::to_string(int(error->error_code)) + ")";
}

// The only layout that frames carry: blue, green, red, padding in memory.
bool is_bgrx(const xcb_setup_t* setup, const xcb_screen_t* screen)
{
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    if (screen->root_depth != 24 && screen->root_depth != 32)
        return false;
    bool format_ok = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth)
            format_ok = formats.data->bits_per_pixel == 32;
    }
    if (!format_ok)
        return false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00
                    && visuals.data->blue_mask == 0xff;
        }
    }
    return false;
}

} // namespace

// Each grabber has its own: the server writes a grab into the segment while
// the grabber waits for the reply, and grabbers on other threads may be
// waiting for theirs on the same connection.
struct X11ScreenGrabber::Segment
{
    xcb_shm_seg_t id = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    void release(xcb_connection_t* xcb)
    {
        if (!data)
            return;
        xcb_shm_detach(xcb, id);
        xcb_flush(xcb);
        shmdt(data);
        data = nullptr;
        size = 0;
    }

    // A segment at least wanted bytes long, attached to the server; false
    // when the server cannot attach one (a remote display, for one).
    bool ensure(xcb_connection_t* xcb, std::size_t wanted)
    {
        if (data && size >= wanted)
            return true;
        release(xcb);
        const int shm_id = shmget(IPC_PRIVATE, wanted, IPC_CREAT | 0600);
        if (shm_id < 0)
            return false;
        void* address = shmat(shm_id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(shm_id, IPC_RMID, nullptr);
            return false;
        }
        // The pages exist before the server writes: its faults on them
        // then only map them, and this process takes none of its own.
        take_fresh_pages(static_cast<std::uint8_t*>(address), wanted);
        const xcb_shm_seg_t segment = xcb_generate_id(xcb);
        xcb_generic_error_t* error
            = xcb_request_check(xcb, xcb_shm_attach_checked(xcb, segment, std::uint32_t(shm_id), 0));
        // Marked for removal at once: the kernel frees it when the server
        // and this process have both let go, even after a crash.
        shmctl(shm_id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            return false;
        }
        id = segment;
        data = static_cast<std::uint8_t*>(address);
        size = wanted;
        return true;
    }
};

X11ScreenGrabber::X11ScreenGrabber(
    std::shared_ptr<X11Connection> connection, QPoint primary_origin, double device_pixel_ratio, Transfer transfer)
    : _connection(std::move(connection))
    , _segment(std::make_unique<Segment>())
    , _primary_origin(primary_origin)
    , _device_pixel_ratio(device_pixel_ratio > 0 ? device_pixel_ratio : 1.0)
{
    xcb_connection_t* xcb = _connection->xcb();
    const xcb_setup_t* setup = xcb_get_setup(xcb);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < _connection->screen_number() && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    if (!is_bgrx(setup, screen))
        throw std::runtime_error("unsupported screen format: depth " + std::to_string(int(screen->root_depth))
            + "; only 24-bit colour in 32-bit pixels can be grabbed");
    _shared_memory = transfer == Transfer::shared_memory_if_possible && _connection->has_shared_memory();
}

X11ScreenGrabber::X11ScreenGrabber(QPoint primary_origin, double device_pixel_ratio, Transfer transfer)
    : X11ScreenGrabber(std::make_shared<X11Connection>(), primary_origin, device_pixel_ratio, transfer)
{
}

X11ScreenGrabber::~X11ScreenGrabber()
{
    _segment->release(_connection->xcb());
}

bool X11ScreenGrabber::uses_shared_memory() const
{
    return _shared_memory;
}

QRect X11ScreenGrabber::_device_area(const QRect& area)
{
    X11Connection& connection = *_connection;
    if (!connection.is_live())
        throw std::runtime_error("the connection to the X display was lost");

    // Edges are scaled rather than the size, so that neighbouring areas meet
    // without a gap on fractional ratios.
    const double ratio = _device_pixel_ratio;
    const long long x1 = _primary_origin.x() + std::llround(double(area.left()) * ratio);
    const long long y1 = _primary_origin.y() + std::llround(double(area.top()) * ratio);
    const long long x2 = _primary_origin.x() + std::llround((double(area.left()) + area.width()) * ratio);
    const long long y2 = _primary_origin.y() + std::llround((double(area.top()) + area.height()) * ratio);
    const bool empty = area.width() <= 0 || area.height() <= 0 || x2 <= x1 || y2 <= y1;
    const auto past = [&](const QSize& root) { return x1 < 0 || y1 < 0 || x2 > root.width() || y2 > root.height(); };
    QSize root = connection.root_size();
    // A monitor plugged in a moment ago may not have been reported yet.
    if (!empty && past(root))
        root = connection.query_root_size();
    // The server answers BadMatch for any part outside the root window, so
    // say plainly what is wrong instead.
    if (empty || past(root)) {
        throw std::runtime_error("the area at x " + std::to_string(area.left()) + ", y " + std::to_string(area.top())
            + " of " + std::to_string(area.width()) + " x " + std::to_string(area.height())
            + " pixels reaches past the screen, which is " + std::to_string(root.width()) + " x "
            + std::to_string(root.height()) + " pixels");
    }
    return QRect(int(x1), int(y1), int(x2 - x1), int(y2 - y1));
}

void X11ScreenGrabber::_grab_rows(const QRect& device, const std::function<void(const FrameRows& rows)>& take)
{
    xcb_connection_t* xcb = _connection->xcb();
    const std::uint32_t root = _connection->root();
    const std::size_t row_bytes = std::size_t(device.width()) * 4;
    const std::size_t size = row_bytes * std::size_t(device.height());
    FrameRows rows;
    rows.width = device.width();
    rows.bytes_per_line = int(row_bytes);
    rows.picture_height = device.height();

    // A picture that fits goes in one request; a larger one in strips
    // through two halves of the segment, the next strip asked for before
    // the last is handed over.
    const bool first = !_grabbed_before;
    const std::size_t strip_size = first ? first_strip_bytes : strip_bytes;
    _grabbed_before = true;
    const int strip_rows
        = size <= 2 * strip_size ? device.height() : int(std::max<std::size_t>(1, strip_size / row_bytes));
    const std::size_t half = row_bytes * std::size_t(strip_rows);
    const bool halves = strip_rows < device.height();
    const bool plain = first && size <= first_plain_bytes;
    if (!plain && _shared_memory && !_segment->ensure(xcb, halves ? 2 * half : size))
        _shared_memory = false;

    if (plain || !_shared_memory) {
        xcb_generic_error_t* error = nullptr;
        const auto reply = take_reply(xcb_get_image_reply(xcb,
            xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(device.x()), std::int16_t(device.y()),
                std::uint16_t(device.width()), std::uint16_t(device.height()), ~0u),
            &error));
        if (!reply) {
            const std::string reason = error ? error_text("the X server refused the grab", error)
                                             : std::string("the connection to the X display was lost");
            std::free(error);
            throw std::runtime_error(reason);
        }
        if (std::size_t(xcb_get_image_data_length(reply.get())) < size)
            throw std::runtime_error("the X server sent fewer pixels than asked for");
        rows.data = xcb_get_image_data(reply.get());
        rows.row_count = device.height();
        take(rows);
        return;
    }

    const int strip_count = (device.height() + strip_rows - 1) / strip_rows;
    const auto ask = [&](int strip) {
        const int first = strip * strip_rows;
        const int count = std::min(strip_rows, device.height() - first);
        return xcb_shm_get_image(xcb, root, std::int16_t(device.x()), std::int16_t(device.y() + first),
            std::uint16_t(device.width()), std::uint16_t(count), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, _segment->id,
            std::uint32_t(std::size_t(strip % 2) * half));
    };
    xcb_shm_get_image_cookie_t next = ask(0);
    for (int strip = 0; strip < strip_count; ++strip) {
        const xcb_shm_get_image_cookie_t cookie = next;
        bool asked = false;
        // The strip after this one fills the other half meanwhile; the one
        // after that waits until this half has been handed over.
        if (strip + 1 < strip_count) {
            next = ask(strip + 1);
            asked = true;
        }
        xcb_generic_error_t* error = nullptr;
        const auto reply = take_reply(xcb_shm_get_image_reply(xcb, cookie, &error));
        if (!reply) {
            if (asked)
                xcb_discard_reply(xcb, next.sequence);
            const std::string reason = error ? error_text("the X server refused the grab", error)
                                             : std::string("the connection to the X display was lost");
            std::free(error);
            throw std::runtime_error(reason);
        }
        rows.first_row = strip * strip_rows;
        rows.row_count = std::min(strip_rows, device.height() - rows.first_row);
        rows.data = _segment->data + std::size_t(strip % 2) * half;
        try {
            take(rows);
        } catch (...) {
            // The strip asked for meanwhile is not wanted; its reply must
            // not stay queued for the life of the connection.
            if (asked)
                xcb_discard_reply(xcb, next.sequence);
            throw;
        }
    }
}

void X11ScreenGrabber::grab(const QRect& area, Frame& frame)
{
    const QRect device = _device_area(area);
    const std::size_t size = std::size_t(device.width()) * std::size_t(device.height()) * 4;
    if (frame.pixels.capacity() < size) {
        std::vector<std::uint8_t> buffer;
        buffer.reserve(size);
        take_fresh_pages(buffer.data(), size);
        frame.pixels = std::move(buffer);
    }
    // Appended strip by strip into room already there: resizing first would
    // zero the buffer only to overwrite it.
    frame.pixels.clear();
    frame.width = 0;
    frame.height = 0;
    _grab_rows(device, [&frame](const FrameRows& rows) {
        const std::uint8_t* begin = rows.data;
        frame.pixels.insert(
            frame.pixels.end(), begin, begin + std::size_t(rows.row_count) * std::size_t(rows.bytes_per_line));
    });
    frame.width = device.width();
    frame.height = device.height();
    frame.bytes_per_line = device.width() * 4;
}

void X11ScreenGrabber::grab_strips(const QRect& area, const std::function<void(const FrameRows& rows)>& take)
{
    _grab_rows(_device_area(area), take);
}

std::vector<QRect> X11ScreenGrabber::screens()
{
    X11Connection& connection = *_connection;
    xcb_connection_t* xcb = connection.xcb();
    std::vector<QRect> device_rects;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(xcb, &xcb_randr_id);
    if (randr && randr->present) {
        const auto monitors
            = take_reply(xcb_randr_get_monitors_reply(xcb, xcb_randr_get_monitors(xcb, connection.root(), 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                device_rects.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
        }
    }
    // After the monitors' reply: a report of the change that brought them
    // came before it, and so the size matches them.
    const QSize root = connection.root_size();
    if (device_rects.empty())
        device_rects.emplace_back(QPoint(0, 0), root);

    // Into logical pixels from the primary's corner, rounded inward: a grab
    // of the result stays inside the monitor.
    const double ratio = _device_pixel_ratio;
    std::vector<QRect> rects;
    for (const QRect& device : device_rects) {
        const QRect root_part = device.intersected(QRect(QPoint(0, 0), root));
        const int left = int(std::ceil((root_part.left() - _primary_origin.x()) / ratio - 1e-9));
        const int top = int(std::ceil((root_part.top() - _primary_origin.y()) / ratio - 1e-9));
        const int right = int(std::floor((root_part.left() + root_part.width() - _primary_origin.x()) / ratio + 1e-9));
        const int bottom = int(std::floor((root_part.top() + root_part.height() - _primary_origin.y()) / ratio + 1e-9));
        if (right > left && bottom > top)
            rects.emplace_back(left, top, right - left, bottom - top);
    }
    return rects;
}
