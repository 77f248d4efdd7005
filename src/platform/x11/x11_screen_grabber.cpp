#include "platform/x11/x11_screen_grabber.h"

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

struct X11ScreenGrabber::Connection
{
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    int root_width = 0;
    int root_height = 0;

    bool shared_memory = false;
    xcb_shm_seg_t segment = 0;
    int segment_id = -1;
    std::uint8_t* segment_data = nullptr;
    std::size_t segment_size = 0;

    ~Connection()
    {
        release_segment();
        if (xcb)
            xcb_disconnect(xcb);
    }

    void release_segment()
    {
        if (!segment_data)
            return;
        xcb_shm_detach(xcb, segment);
        xcb_flush(xcb);
        shmdt(segment_data);
        segment_data = nullptr;
        segment_size = 0;
    }

    // A segment at least size bytes long, attached to the server; false when
    // the server cannot attach one (a remote display, for one).
    bool ensure_segment(std::size_t size)
    {
        if (segment_data && segment_size >= size)
            return true;
        release_segment();
        segment_id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (segment_id < 0)
            return false;
        void* address = shmat(segment_id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(segment_id, IPC_RMID, nullptr);
            return false;
        }
        segment = xcb_generate_id(xcb);
        xcb_generic_error_t* error
            = xcb_request_check(xcb, xcb_shm_attach_checked(xcb, segment, std::uint32_t(segment_id), 0));
        // Marked for removal at once: the kernel frees it when the server
        // and this process have both let go, even after a crash.
        shmctl(segment_id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            return false;
        }
        segment_data = static_cast<std::uint8_t*>(address);
        segment_size = size;
        return true;
    }
};

X11ScreenGrabber::X11ScreenGrabber(QPoint primary_origin, double device_pixel_ratio, Transfer transfer)
    : _connection(std::make_unique<Connection>())
    , _primary_origin(primary_origin)
    , _device_pixel_ratio(device_pixel_ratio > 0 ? device_pixel_ratio : 1.0)
{
    int screen_number = 0;
    _connection->xcb = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(_connection->xcb)) {
        const char* display = std::getenv("DISPLAY");
        throw std::runtime_error(
            std::string("cannot open the X display ") + (display ? display : "(DISPLAY is not set)"));
    }
    const xcb_setup_t* setup = xcb_get_setup(_connection->xcb);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        throw std::runtime_error("the X display has no screen " + std::to_string(screen_number));
    const xcb_screen_t* screen = screens.data;
    if (!is_bgrx(setup, screen))
        throw std::runtime_error("unsupported screen format: depth " + std::to_string(int(screen->root_depth))
            + "; only 24-bit colour in 32-bit pixels can be grabbed");
    _connection->root = screen->root;
    _connection->root_width = screen->width_in_pixels;
    _connection->root_height = screen->height_in_pixels;

    if (transfer == Transfer::shared_memory_if_possible) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(_connection->xcb, &xcb_shm_id);
        if (extension && extension->present) {
            auto version = take_reply(
                xcb_shm_query_version_reply(_connection->xcb, xcb_shm_query_version(_connection->xcb), nullptr));
            _connection->shared_memory = bool(version);
        }
    }
}

X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::uses_shared_memory() const
{
    return _connection->shared_memory;
}

void X11ScreenGrabber::grab(const QRect& area, Frame& frame)
{
    Connection& connection = *_connection;
    if (xcb_connection_has_error(connection.xcb))
        throw std::runtime_error("the connection to the X display was lost");

    // Edges are scaled rather than the size, so that neighbouring areas meet
    // without a gap on fractional ratios.
    const double ratio = _device_pixel_ratio;
    const long long x1 = _primary_origin.x() + std::llround(double(area.left()) * ratio);
    const long long y1 = _primary_origin.y() + std::llround(double(area.top()) * ratio);
    const long long x2 = _primary_origin.x() + std::llround((double(area.left()) + area.width()) * ratio);
    const long long y2 = _primary_origin.y() + std::llround((double(area.top()) + area.height()) * ratio);
    // The server answers BadMatch for any part outside the root window, so
    // say plainly what is wrong instead.
    if (area.width() <= 0 || area.height() <= 0 || x1 < 0 || y1 < 0 || x2 > connection.root_width
        || y2 > connection.root_height || x2 <= x1 || y2 <= y1) {
        throw std::runtime_error("the area at x " + std::to_string(area.left()) + ", y " + std::to_string(area.top())
            + " of " + std::to_string(area.width()) + " x " + std::to_string(area.height())
            + " pixels reaches past the screen, which is " + std::to_string(connection.root_width) + " x "
            + std::to_string(connection.root_height) + " pixels");
    }
    const int width = int(x2 - x1);
    const int height = int(y2 - y1);
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;

    if (connection.shared_memory && !connection.ensure_segment(size))
        connection.shared_memory = false;

    const std::uint8_t* data = nullptr;
    xcb_reply_ptr<xcb_get_image_reply_t> plain_reply(nullptr, &std::free);
    if (connection.shared_memory) {
        xcb_generic_error_t* error = nullptr;
        auto reply = take_reply(xcb_shm_get_image_reply(connection.xcb,
            xcb_shm_get_image(connection.xcb, connection.root, std::int16_t(x1), std::int16_t(y1), std::uint16_t(width),
                std::uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.segment, 0),
            &error));
        if (!reply) {
            const std::string reason = error ? error_text("the X server refused the grab", error)
                                             : std::string("the connection to the X display was lost");
            std::free(error);
            throw std::runtime_error(reason);
        }
        data = connection.segment_data;
    } else {
        xcb_generic_error_t* error = nullptr;
        plain_reply.reset(xcb_get_image_reply(connection.xcb,
            xcb_get_image(connection.xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root, std::int16_t(x1),
                std::int16_t(y1), std::uint16_t(width), std::uint16_t(height), ~0u),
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
    Connection& connection = *_connection;
    std::vector<QRect> device_rects;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection.xcb, &xcb_randr_id);
    if (randr && randr->present) {
        const auto monitors = take_reply(xcb_randr_get_monitors_reply(
            connection.xcb, xcb_randr_get_monitors(connection.xcb, connection.root, 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                device_rects.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
        }
    }
    if (device_rects.empty())
        device_rects.emplace_back(0, 0, connection.root_width, connection.root_height);

    // Into logical pixels from the primary's corner, rounded inward: a grab
    // of the result stays inside the monitor.
    const double ratio = _device_pixel_ratio;
    std::vector<QRect> rects;
    for (const QRect& device : device_rects) {
        const QRect root_part = device.intersected(QRect(0, 0, connection.root_width, connection.root_height));
        const int left = int(std::ceil((root_part.left() - _primary_origin.x()) / ratio - 1e-9));
        const int top = int(std::ceil((root_part.top() - _primary_origin.y()) / ratio - 1e-9));
        const int right = int(std::floor((root_part.left() + root_part.width() - _primary_origin.x()) / ratio + 1e-9));
        const int bottom = int(std::floor((root_part.top() + root_part.height() - _primary_origin.y()) / ratio + 1e-9));
        if (right > left && bottom > top)
            rects.emplace_back(left, top, right - left, bottom - top);
    }
    return rects;
}
