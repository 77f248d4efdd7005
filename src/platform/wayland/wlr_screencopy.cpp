/*
 * Copies one whole output into a Frame through the compositor's wlr-screencopy protocol, over a
 * connection that lasts for a single call. capture_output() sends the requests and waits in
 * dispatch_until(), which runs the on_ callbacks on the same thread; they write what the
 * compositor answers into the Session that the next step reads. The order is fixed: bind the
 * globals, learn the outputs' positions, receive the buffer's layout, share memory of that layout,
 * then copy. A step that fails or runs out of time gives no picture, and Session's destructor
 * releases what was made so far.
 */
#include "platform/wayland/wlr_screencopy.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Output
{
    wl_output* output = nullptr;
    // Stays at 0, 0 until on_geometry() fills it in.
    QPoint position;
};

// Everything one capture binds, released in the reverse order on every way
// out.
struct Session
{
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    std::vector<Output> outputs;

    zwlr_screencopy_frame_v1* frame = nullptr;
    wl_shm_pool* pool = nullptr;
    wl_buffer* buffer = nullptr;
    // mmap() reports failure with MAP_FAILED and not with null, so this marks memory that is not
    // mapped.
    void* memory = MAP_FAILED;
    std::size_t memory_size = 0;
    // 0 is a valid descriptor, so -1 stands for none.
    int fd = -1;

    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool y_invert = false;
    // Set by the frame's callbacks and tested by the waits in capture_output(): offered once the
    // layout is known, ready once the pixels are written, failed in place of either.
    bool offered = false;
    bool ready = false;
    bool failed = false;

    // An early return leaves the later members at their unset values, so each is tested first. The
    // display goes last because the other objects belong to its connection.
    ~Session()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pool)
            wl_shm_pool_destroy(pool);
        if (memory != MAP_FAILED)
            munmap(memory, memory_size);
        if (fd >= 0)
            close(fd);
        if (frame)
            zwlr_screencopy_frame_v1_destroy(frame);
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        for (const Output& output : outputs)
            wl_output_destroy(output.output);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }
};

// Keeps the first wl_shm and the first screencopy manager, but collects every output, since the
// choice among them needs their positions. Binding at version 1 limits the events to those the
// listeners below handle.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto* session = static_cast<Session*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && !session->shm) {
        session->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !session->manager) {
        session->manager = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        session->outputs.push_back({ output, QPoint() });
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t)
{
}

const wl_registry_listener registry_listener { on_global, on_global_remove };

void on_geometry(void* data, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
    std::int32_t, const char*, const char*, std::int32_t)
{
    auto* session = static_cast<Session*>(data);
    // One Session serves all outputs, so the event's own proxy tells which entry it belongs to.
    for (Output& known : session->outputs)
        if (known.output == output)
            known.position = QPoint(x, y);
}

// The picture's size comes from on_buffer(), but version 1 sends this event too, and libwayland
// aborts on an event whose listener entry is null.
void on_mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t)
{
}

// The null entries belong to events added after version 1, which an output bound at version 1 does
// not receive.
const wl_output_listener output_listener { on_geometry, on_mode, nullptr, nullptr, nullptr, nullptr };

void on_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride)
{
    auto* session = static_cast<Session*>(data);
    session->offered = true;
    session->format = format;
    // A value too large for int turns negative here and is refused by the size check in
    // capture_output().
    session->width = int(width);
    session->height = int(height);
    session->stride = int(stride);
}

void on_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags)
{
    static_cast<Session*>(data)->y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void on_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t)
{
    static_cast<Session*>(data)->ready = true;
}

void on_failed(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Session*>(data)->failed = true;
}

// Events of later protocol versions stay null, which holds as long as the manager is bound at
// version 1.
const zwlr_screencopy_frame_v1_listener frame_listener { on_buffer, on_flags, on_ready, on_failed };

// Dispatches events until done() or the deadline; false on the deadline or
// a broken connection.
template <typename Done>
bool dispatch_until(wl_display* display, std::chrono::steady_clock::time_point deadline, Done done)
{
    // The condition is tested before the clock, so one that is already met succeeds even past the
    // deadline.
    while (!done()) {
        // A nonzero result means events are still queued. They must be dispatched before reading
        // the socket, and they may already satisfy done().
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
            if (done())
                return true;
        }
        // EAGAIN only says that the socket takes no more for now; other errors mean the connection
        // is broken. After a successful prepare, each way out must either read or cancel.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor { wl_display_get_fd(display), POLLIN, 0 };
        // The cast to milliseconds drops fractions, so less than 1 ms left counts as 0 and ends
        // the wait.
        if (left.count() <= 0 || poll(&descriptor, 1, int(left.count())) <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        // Reading only queues the events; the dispatch after it runs the callbacks that change
        // what done() sees.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

// The compositor handles requests in order, so the answer to this sync comes after the events
// caused by earlier requests. Unlike wl_display_roundtrip(), the wait ends at the deadline.
bool roundtrip(wl_display* display, std::chrono::steady_clock::time_point deadline)
{
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    static const wl_callback_listener listener { [](void* data, wl_callback*, std::uint32_t) {
        *static_cast<bool*>(data) = true;
    } };
    wl_callback_add_listener(callback, &listener, &done);
    const bool answered = dispatch_until(display, deadline, [&] { return done; });
    // Destroyed after a timeout too, since the listener would otherwise write to done after this
    // function has returned.
    wl_callback_destroy(callback);
    return answered;
}

// The byte order of a pixel of format, as wl_shm names them (little-endian
// words): whether red comes first; none for a format without 8-bit channels.
std::optional<bool> red_first(std::uint32_t format)
{
    switch (format) {
    // The word 0xFF112233 lies in memory as 33 22 11 FF, so blue comes first.
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
        return false;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
        return true;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<Frame> WlrScreencopy::capture_output(std::optional<QPoint> where, std::chrono::milliseconds timeout)
{
    // One deadline covers all four waits: with a timeout of 5 s, 3 s spent on the first leave 2 s
    // for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Session session;
    session.display = wl_display_connect(nullptr);
    if (!session.display)
        return std::nullopt;
    session.registry = wl_display_get_registry(session.display);
    wl_registry_add_listener(session.registry, &registry_listener, &session);
    // The first roundtrip brings the list of globals, and on_global() binds from it. A compositor
    // without the screencopy manager ends here.
    if (!roundtrip(session.display, deadline) || !session.manager || !session.shm || session.outputs.empty())
        return std::nullopt;
    for (const Output& output : session.outputs)
        wl_output_add_listener(output.output, &output_listener, &session);
    if (!roundtrip(session.display, deadline))
        return std::nullopt;

    // With outputs at 0, 0 and 1920, 0, a where of 1920, 0 picks the second, and 1280, 0 picks
    // none. A lone output is taken whatever its position. Several outputs without a match give no
    // picture, rather than one of the wrong monitor.
    wl_output* chosen = nullptr;
    if (session.outputs.size() == 1 && !where) {
        chosen = session.outputs.front().output;
    } else if (where) {
        for (const Output& output : session.outputs)
            if (output.position == *where)
                chosen = output.output;
        if (!chosen && session.outputs.size() == 1)
            chosen = session.outputs.front().output;
    }
    if (!chosen)
        return std::nullopt;

    // The 0 leaves the cursor out of the picture, as the portal session does.
    session.frame = zwlr_screencopy_manager_v1_capture_output(session.manager, 0, chosen);
    zwlr_screencopy_frame_v1_add_listener(session.frame, &frame_listener, &session);
    if (!dispatch_until(session.display, deadline, [&] { return session.offered || session.failed; }) || session.failed)
        return std::nullopt;
    const std::optional<bool> swap = red_first(session.format);
    // The copy below reads four bytes for each pixel, so a shorter stride would make it run past
    // the end of a row.
    if (!swap || session.width <= 0 || session.height <= 0 || session.stride < session.width * 4)
        return std::nullopt;

    // 1080 rows of 7680 bytes make 8294400. The factors are widened first, so that the product is
    // not computed in int.
    session.memory_size = std::size_t(session.stride) * std::size_t(session.height);
    session.fd = memfd_create("tarnwick-screencopy", MFD_CLOEXEC);
    // A new memfd is empty; it needs its full length before the mapping is touched or the
    // compositor writes to it.
    if (session.fd < 0 || ftruncate(session.fd, off_t(session.memory_size)) != 0)
        return std::nullopt;
    // MAP_SHARED makes the compositor's writes through the descriptor visible here.
    session.memory = mmap(nullptr, session.memory_size, PROT_READ | PROT_WRITE, MAP_SHARED, session.fd, 0);
    if (session.memory == MAP_FAILED)
        return std::nullopt;
    session.pool = wl_shm_create_pool(session.shm, session.fd, std::int32_t(session.memory_size));
    // Size, stride and format repeat the compositor's offer, because the protocol refuses a buffer
    // that differs from it.
    session.buffer
        = wl_shm_pool_create_buffer(session.pool, 0, session.width, session.height, session.stride, session.format);
    zwlr_screencopy_frame_v1_copy(session.frame, session.buffer);
    // The memory holds the picture only once ready has come. The flags event comes before it, so
    // y_invert is settled by then as well.
    if (!dispatch_until(session.display, deadline, [&] { return session.ready || session.failed; }) || session.failed)
        return std::nullopt;

    Frame picture;
    picture.width = session.width;
    picture.height = session.height;
    // Rows are packed without the padding a larger stride may hold, hence the copy row by row.
    picture.bytes_per_line = session.width * 4;
    picture.pixels.resize(std::size_t(picture.bytes_per_line) * std::size_t(picture.height));
    const auto* source = static_cast<const std::uint8_t*>(session.memory);
    for (int y = 0; y < picture.height; ++y) {
        // In an inverted buffer of 1080 rows, row 0 of the picture is read from row 1079.
        const std::uint8_t* from
            = source + std::size_t(session.y_invert ? picture.height - 1 - y : y) * std::size_t(session.stride);
        std::uint8_t* to = picture.pixels.data() + std::size_t(y) * std::size_t(picture.bytes_per_line);
        // The frame is filled with blue first, so such a buffer needs no change within a row.
        if (!*swap) {
            std::memcpy(to, from, std::size_t(picture.bytes_per_line));
            continue;
        }
        // Red and blue change places: 11 22 33 FF becomes 33 22 11 FF.
        for (int x = 0; x < picture.width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    // The picture has its own pixels, so it outlives the mapping that Session releases on return.
    return picture;
}
