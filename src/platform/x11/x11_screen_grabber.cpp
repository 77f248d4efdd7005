#include "platform/x11/x11_screen_grabber.h"

#include "platform/x11/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

// Gives a new buffer all its pages in one call rather than a fault for each
// page at first write: in a virtual machine those faults cost a single
// screenshot a tenth of its time. Nothing happens where the kernel cannot.
void take_pages(std::uint8_t* address, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(address) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)address;
    (void)size;
#endif
}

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

void X11ScreenGrabber::grab(const QRect& area, Frame& frame)
{
    X11Connection& connection = *_connection;
    xcb_connection_t* xcb = connection.xcb();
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
    const int width = int(x2 - x1);
    const int height = int(y2 - y1);
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;

    if (_shared_memory && !_segment->ensure(xcb, size))
        _shared_memory = false;

    const std::uint8_t* data = nullptr;
    xcb_reply_ptr<xcb_get_image_reply_t> plain_reply(nullptr, &std::free);
    if (_shared_memory) {
        xcb_generic_error_t* error = nullptr;
        auto reply = take_reply(xcb_shm_get_image_reply(xcb,
            xcb_shm_get_image(xcb, connection.root(), std::int16_t(x1), std::int16_t(y1), std::uint16_t(width),
                std::uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, _segment->id, 0),
            &error));
        if (!reply) {
            const std::string reason = error ? error_text("the X server refused the grab", error)
                                             : std::string("the connection to the X display was lost");
            std::free(error);
            throw std::runtime_error(reason);
        }
        data = _segment->data;
    } else {
        xcb_generic_error_t* error = nullptr;
        plain_reply.reset(xcb_get_image_reply(xcb,
            xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(), std::int16_t(x1), std::int16_t(y1),
                std::uint16_t(width), std::uint16_t(height), ~0u),
            &error));
        if (!plain_reply) {
            const std::string reason = error ? error_text("the X server refused the grab", error)
                                             : std::string("the connection to the X display was lost");
            std::free(error);
            throw std::runtime_error(reason);
        }
        if (std::size_t(xcb_get_image_data_length(plain_reply.get())) < size)
            throw std::runtime_error("the X server sent fewer pixels than asked for");
        data = xcb_get_image_data(plain_reply.get());
    }

    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = width * 4;
    // Copied in one pass: resizing first would zero a new buffer only to
    // overwrite it.
    if (frame.pixels.capacity() < size) {
        std::vector<std::uint8_t> buffer;
        buffer.reserve(size);
        take_pages(buffer.data(), size);
        frame.pixels = std::move(buffer);
    }
    frame.pixels.assign(data, data + size);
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
