/*
 * Receives a shared screen as video from PipeWire and keeps the newest picture for other threads
 * to copy. PipeWire calls the static callbacks in Native, which hand over to the stream object's
 * own handlers. For each batch of buffers one picture is stored in _latest under _lock, threads
 * waiting on _changed are woken, and the listeners are told which parts changed. Readers block in
 * copy() or frame_size() until there is a picture or a failure. The first failure is final: _end()
 * records it, and both of these throw it from then on.
 */
#include "platform/wayland/pipewire_frame_stream.h"

#include "platform/screen_grabber.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

// Gives at most three significant digits: 2500 ms becomes "2.5" and 2000 ms becomes "2".
QString seconds_text(std::chrono::milliseconds time)
{
    return QString::number(double(time.count()) / 1000.0, 'g', 3);
}

// The layouts the stream may come in: four bytes a pixel, as the compositor
// keeps its shared-memory buffers. Frames are kept as blue, green, red, padding.
bool is_red_first(std::uint32_t format)
{
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// Appends the buffer's changed rectangles to damage. The flag whole is only ever set here, never
// cleared, so a single buffer without a damage list makes its whole batch count as fully changed.
void add_damage(const spa_buffer* buffer, std::vector<QRect>& damage, bool& whole)
{
    const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
    if (!meta) {
        whole = true;
        return;
    }
    bool any = false;
    const spa_meta_region* region = nullptr;
    spa_meta_for_each(region, meta)
    {
        // The array has a fixed size and its used part ends at the first region of zero width or
        // height.
        if (!spa_meta_region_is_valid(region))
            break;
        any = true;
        damage.emplace_back(region->region.position.x, region->region.position.y, int(region->region.size.width),
            int(region->region.size.height));
    }
    // A frame that says nothing changed still came for a reason.
    if (!any)
        whole = true;
}

} // namespace

// PipeWire's objects, null until made, so that _tear_down() can tell how far the constructor came.
// The members format, size and connected are used only by the stream's event handlers and so are
// not guarded by _lock.
struct PipeWireFrameStream::Native
{
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener {};
    spa_hook registry_listener {};
    spa_hook stream_listener {};
    std::uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN;
    QSize size;
    bool connected = false;

    static void on_core_error(void* data, std::uint32_t id, int, int result, const char* message)
    {
        auto* self = static_cast<PipeWireFrameStream*>(data);
        // Errors on other objects do not mean the connection is gone; the stream reports its own
        // through on_state_changed().
        if (id != PW_ID_CORE)
            return;
        self->_end(result == -EPIPE ? QStringLiteral("the connection to PipeWire was lost")
                                    : QStringLiteral("PipeWire failed: %1").arg(QString::fromUtf8(message)));
    }

    static void on_global_remove(void* data, std::uint32_t id)
    {
        auto* self = static_cast<PipeWireFrameStream*>(data);
        // The portal's node goes when the sharing ends, whoever ends it.
        if (id == self->_node_id)
            self->_end(QStringLiteral("the desktop stopped sharing the screen"));
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        static_cast<PipeWireFrameStream*>(data)->_handle_state(int(state), error);
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param)
    {
        if (id == SPA_PARAM_Format)
            static_cast<PipeWireFrameStream*>(data)->_handle_format(param);
    }

    static void on_process(void* data) { static_cast<PipeWireFrameStream*>(data)->_handle_process(); }

    // PipeWire keeps a pointer to the table instead of copying it, so the table is static and
    // outlives every listener. Callbacks left null are skipped.
    static const pw_core_events& core_events()
    {
        static const pw_core_events events = [] {
            pw_core_events made {};
            made.version = PW_VERSION_CORE_EVENTS;
            made.error = &on_core_error;
            return made;
        }();
        return events;
    }

    static const pw_registry_events& registry_events()
    {
        static const pw_registry_events events = [] {
            pw_registry_events made {};
            made.version = PW_VERSION_REGISTRY_EVENTS;
            made.global_remove = &on_global_remove;
            return made;
        }();
        return events;
    }

    static const pw_stream_events& stream_events()
    {
        static const pw_stream_events events = [] {
            pw_stream_events made {};
            made.version = PW_VERSION_STREAM_EVENTS;
            made.state_changed = &on_state_changed;
            made.param_changed = &on_param_changed;
            made.process = &on_process;
            return made;
        }();
        return events;
    }
};

// Builds loop, context, core, registry and stream in that order, and owns fd from the first line:
// every path either closes it or passes it to the core. A constructor that throws gets no
// destructor call, so each failure after the loop exists runs _tear_down() itself.
PipeWireFrameStream::PipeWireFrameStream(int fd, std::uint32_t node_id)
    : _native(std::make_unique<Native>())
    , _node_id(node_id)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    Native& native = *_native;
    native.loop = pw_thread_loop_new("tarnwick-cast", nullptr);
    if (!native.loop) {
        close(fd);
        fail(QStringLiteral("cannot read the screen: PipeWire's loop did not start"));
    }
    native.context = pw_context_new(pw_thread_loop_get_loop(native.loop), nullptr, 0);
    if (!native.context || pw_thread_loop_start(native.loop) < 0) {
        close(fd);
        _tear_down();
        fail(QStringLiteral("cannot read the screen: PipeWire's loop did not start"));
    }

    // The loop's thread is running by now, so calls into PipeWire need its lock. Holding it until
    // the stream is connected also keeps that thread from running callbacks on a half-built
    // object.
    pw_thread_loop_lock(native.loop);
    // The core owns the descriptor from here on, and closes it on failure too.
    native.core = pw_context_connect_fd(native.context, fd, nullptr, 0);
    if (!native.core) {
        // The text is taken first, since unlocking and tearing down may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        // The lock must be given up first: _tear_down() waits for the loop's thread to finish,
        // which it cannot do while this thread holds the lock.
        pw_thread_loop_unlock(native.loop);
        _tear_down();
        fail(QStringLiteral("cannot read the screen: cannot connect to PipeWire: %1").arg(reason));
    }
    pw_core_add_listener(native.core, &native.core_listener, &Native::core_events(), this);
    native.registry = pw_core_get_registry(native.core, PW_VERSION_REGISTRY, 0);
    // The stream can work without a registry; only the news that the node was removed would be
    // missing.
    if (native.registry)
        pw_registry_add_listener(native.registry, &native.registry_listener, &Native::registry_events(), this);

    native.stream = pw_stream_new(native.core, "Tarnwick",
        pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!native.stream) {
        pw_thread_loop_unlock(native.loop);
        _tear_down();
        fail(QStringLiteral("cannot read the screen: PipeWire made no stream"));
    }
    pw_stream_add_listener(native.stream, &native.stream_listener, &Native::stream_events(), this);

    // The format description is built inside this buffer, and params points into it, so it must
    // last until pw_stream_connect() returns.
    std::uint8_t buffer[1024];
    spa_pod_builder builder {};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_rectangle size_default { 1920, 1080 };
    spa_rectangle size_min { 1, 1 };
    spa_rectangle size_max { 16384, 16384 };
    // A screen cast has no fixed rate: frames come when the screen changes.
    spa_fraction rate_default { 0, 1 };
    spa_fraction rate_min { 0, 1 };
    spa_fraction rate_max { 1000, 1 };
    spa_pod_frame frame {};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first entry of the choice is the default and the others are the alternatives, which is
    // why BGRx appears twice among the 5. The blue-first layouts lead because _handle_process()
    // can copy their rows unchanged.
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
            SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
    const spa_pod* params[] = { static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame)) };

    // MAP_BUFFERS has PipeWire map shared-memory buffers, which gives _handle_process() a pointer
    // to read from. A result of 0 or more does not yet mean that pictures flow; later trouble
    // arrives through _handle_state().
    const int connected = pw_stream_connect(native.stream, PW_DIRECTION_INPUT, node_id,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(native.loop);
    if (connected < 0) {
        _tear_down();
        fail(QStringLiteral("cannot read the screen: PipeWire refused the stream: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(-connected))));
    }
}

PipeWireFrameStream::~PipeWireFrameStream()
{
    _tear_down();
}

// Copes with any half-built state, since each object is checked for null. The order matters:
// stream, registry and core go under the loop's lock, then the thread is stopped, then the context
// goes, and last the loop it runs on.
void PipeWireFrameStream::_tear_down()
{
    Native& native = *_native;
    if (native.loop)
        pw_thread_loop_lock(native.loop);
    if (native.stream) {
        pw_stream_destroy(native.stream);
        native.stream = nullptr;
    }
    if (native.registry) {
        // The hook lies inside Native, so it is unlinked before its proxy goes, and no event can
        // reach it afterwards.
        spa_hook_remove(&native.registry_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(native.registry));
        native.registry = nullptr;
    }
    if (native.core) {
        spa_hook_remove(&native.core_listener);
        pw_core_disconnect(native.core);
        native.core = nullptr;
    }
    if (native.loop) {
        pw_thread_loop_unlock(native.loop);
        // This joins the loop's thread, so it must run unlocked; after it no callback can run
        // beside the rest of the clean-up.
        pw_thread_loop_stop(native.loop);
    }
    if (native.context) {
        pw_context_destroy(native.context);
        native.context = nullptr;
    }
    if (native.loop) {
        pw_thread_loop_destroy(native.loop);
        native.loop = nullptr;
    }
}

void PipeWireFrameStream::_handle_state(int state, const char* error)
{
    switch (pw_stream_state(state)) {
    case PW_STREAM_STATE_ERROR:
        _end(QStringLiteral("PipeWire ended the screen cast: %1")
                 .arg(error ? QString::fromUtf8(error) : QStringLiteral("no reason given")));
        break;
    case PW_STREAM_STATE_UNCONNECTED:
        // A stream also begins in this state, so it counts as an end only once the stream has been
        // paused or streaming.
        if (_native->connected)
            _end(QStringLiteral("the screen cast was disconnected"));
        break;
    case PW_STREAM_STATE_CONNECTING:
        break;
    case PW_STREAM_STATE_PAUSED:
    case PW_STREAM_STATE_STREAMING: {
        _native->connected = true;
        {
            std::lock_guard<std::mutex> lock(_lock);
            // Pausing is no failure: it only turns _streaming off until the stream resumes.
            _streaming = pw_stream_state(state) == PW_STREAM_STATE_STREAMING;
        }
        _changed.notify_all();
        break;
    }
    }
}

void PipeWireFrameStream::_handle_format(const void* param)
{
    Native& native = *_native;
    const auto* pod = static_cast<const spa_pod*>(param);
    // A null param means the format was cleared; the last known one stays until another arrives.
    if (!pod)
        return;
    spa_video_info_raw info {};
    std::uint32_t media_type = 0;
    std::uint32_t media_subtype = 0;
    if (spa_format_parse(pod, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video
        || media_subtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(pod, &info) < 0)
        return;
    native.format = info.format;
    native.size = QSize(int(info.size.width), int(info.size.height));
    {
        std::lock_guard<std::mutex> lock(_lock);
        // A second copy of the size, under _lock, because seed() compares against it from other
        // threads.
        _format_size = native.size;
    }

    // The damage, so that a change elsewhere on the screen need not be
    // looked at; plain shared memory, which needs no GPU to read.
    std::uint8_t buffer[1024];
    spa_pod_builder builder {};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    // One region is four 32-bit numbers, 16 bytes, so the request below ranges from 16 bytes for
    // one rectangle to 256 bytes for sixteen.
    const int region_size = int(sizeof(spa_meta_region));
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header))))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(region_size * 16, region_size, region_size * 16))),
        static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
    };
    pw_stream_update_params(native.stream, params, 3);
}

void PipeWireFrameStream::_handle_process()
{
    Native& native = *_native;
    // Only the newest frame matters; the damage of those skipped adds up.
    pw_buffer* newest = nullptr;
    std::vector<QRect> damage;
    bool whole = false;
    // Empties the queue, handing each older buffer back as soon as a newer one is found. With
    // three waiting, two go back unread and the third is copied, while the damage of all three is
    // gathered. A buffer that was never returned would be lost to the sender.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(native.stream)) {
        if (newest)
            pw_stream_queue_buffer(native.stream, newest);
        newest = buffer;
        const spa_buffer* spa = buffer->buffer;
        if (spa->n_datas > 0 && spa->datas[0].chunk && spa->datas[0].chunk->size > 0)
            add_damage(spa, damage, whole);
    }
    if (!newest)
        return;

    const spa_buffer* spa = newest->buffer;
    const spa_data* data = spa->n_datas > 0 ? &spa->datas[0] : nullptr;
    const spa_meta_header* header
        = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
    const QSize size = native.size;
    const int width = size.width();
    const int height = size.height();
    // The checks on size and data come before any arithmetic: a non-empty size makes height - 1
    // below at least 0, and the pointer is known to be mapped.
    bool usable = data && data->data && data->chunk && data->chunk->size > 0 && !size.isEmpty()
        && (data->type == SPA_DATA_MemFd || data->type == SPA_DATA_MemPtr)
        && !(data->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)
        && !(header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED));
    // A stride of zero or less is taken to mean packed rows of four bytes a pixel.
    const int stride = usable && data->chunk->stride > 0 ? data->chunk->stride : width * 4;
    if (usable) {
        // The last row needs only its pixels, not a full stride. For 100 x 10 pixels with a stride
        // of 512 that is 512 * 9 + 400 = 5008 bytes, where ten full strides would ask for 5120 and
        // could refuse a good buffer.
        const std::size_t needed
            = std::size_t(data->chunk->offset) + std::size_t(stride) * std::size_t(height - 1) + std::size_t(width) * 4;
        usable = stride >= width * 4 && needed <= data->maxsize;
    }
    if (!usable) {
        pw_stream_queue_buffer(native.stream, newest);
        return;
    }

    const auto* source = static_cast<const std::uint8_t*>(data->data) + data->chunk->offset;
    const bool swap = is_red_first(native.format);
    {
        std::lock_guard<std::mutex> lock(_lock);
        _latest.width = width;
        _latest.height = height;
        // Rows are stored packed, without the sender's padding, so the stride of the source
        // matters only while reading.
        _latest.bytes_per_line = width * 4;
        _latest.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = source + std::size_t(y) * std::size_t(stride);
            std::uint8_t* to = _latest.pixels.data() + std::size_t(y) * std::size_t(_latest.bytes_per_line);
            if (!swap) {
                std::memcpy(to, from, std::size_t(width) * 4);
                continue;
            }
            for (int x = 0; x < width; ++x, from += 4, to += 4) {
                // Swaps red and blue: the bytes 10, 20, 30, 255 are stored as 30, 20, 10, 255.
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = from[3];
            }
        }
        // Counts pictures copied from the stream; skipped buffers and a seeded picture do not
        // count.
        ++_frames;
    }
    // The buffer goes back only after the copy, as the sender may then draw into it again.
    pw_stream_queue_buffer(native.stream, newest);
    _changed.notify_all();

    News news;
    news.size = size;
    const QRect bounds(QPoint(0, 0), size);
    if (whole) {
        news.damage.push_back(bounds);
    } else {
        for (const QRect& part : damage) {
            // Keeps the damage inside the picture: on a screen 1920 wide, a part at x 1900 that is
            // 50 wide is cut to 20.
            const QRect clipped = part & bounds;
            if (!clipped.isEmpty())
                news.damage.push_back(clipped);
        }
    }
    _tell(news);
}

void PipeWireFrameStream::_end(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        // One cause can be reported several ways, such as a removed node and then a disconnected
        // stream. The first reason is kept, and the listeners hear of the end once.
        if (!_failure.isEmpty())
            return;
        _failure = reason;
        // Never read again, as every copy fails from now on: a screen's worth
        // of memory goes now rather than with the stream.
        _latest = Frame();
    }
    _changed.notify_all();
    News news;
    news.ended = true;
    news.reason = reason;
    _tell(news);
}

// Listeners run under _listeners_lock but not under _lock, so they may read the stream, for
// example with is_live(). They must not add or remove listeners, as that would wait for a lock
// their own thread holds.
void PipeWireFrameStream::_tell(const News& news)
{
    std::lock_guard<std::mutex> lock(_listeners_lock);
    for (const auto& [id, listener] : _listeners)
        listener(news);
}

int PipeWireFrameStream::add_listener(Listener listener)
{
    std::lock_guard<std::mutex> lock(_listeners_lock);
    // Numbers only count up, so the id of a removed listener is not handed to a later one.
    const int id = ++_next_listener;
    _listeners.emplace(id, std::move(listener));
    return id;
}

// Waits for a _tell() under way on another thread, so once this returns the listener is not
// running and will not be called again. An unknown id does nothing.
void PipeWireFrameStream::remove_listener(int id)
{
    std::lock_guard<std::mutex> lock(_listeners_lock);
    _listeners.erase(id);
}

// Holds _lock from the wait to the last row, so all rows come from one picture. The area is in
// pixels of the stream's picture, and frame is changed only after the checks have passed.
void PipeWireFrameStream::copy(const QRect& pixels, Frame& frame, std::chrono::milliseconds first_frame_wait)
{
    std::unique_lock<std::mutex> lock(_lock);
    _wait_for_frame(lock, first_frame_wait);
    const QRect bounds(0, 0, _latest.width, _latest.height);
    // The whole area must fit: on a picture 1920 wide, x 1900 with a width of 40 would end at 1940
    // and is refused, not cut.
    if (pixels.isEmpty() || !bounds.contains(pixels))
        fail(QStringLiteral("the area at x %1, y %2 of %3 x %4 pixels reaches past the screen, which is %5 x %6 pixels")
                 .arg(pixels.x())
                 .arg(pixels.y())
                 .arg(pixels.width())
                 .arg(pixels.height())
                 .arg(bounds.width())
                 .arg(bounds.height()));
    frame.width = pixels.width();
    frame.height = pixels.height();
    frame.bytes_per_line = pixels.width() * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line),
            _latest.row(pixels.y() + y) + std::size_t(pixels.x()) * 4, std::size_t(frame.bytes_per_line));
}

QSize PipeWireFrameStream::frame_size(std::chrono::milliseconds first_frame_wait)
{
    std::unique_lock<std::mutex> lock(_lock);
    _wait_for_frame(lock, first_frame_wait);
    return QSize(_latest.width, _latest.height);
}

// Must be called with the lock held, and returns with it held and _latest not empty. With a
// picture already there it does not wait at all.
void PipeWireFrameStream::_wait_for_frame(
    std::unique_lock<std::mutex>& lock, std::chrono::milliseconds first_frame_wait)
{
    _changed.wait_for(lock, first_frame_wait, [this] { return !_failure.isEmpty() || !_latest.empty(); });
    // Checked before the picture, because _end() also empties _latest and the loss would otherwise
    // pass for a picture still to come.
    if (!_failure.isEmpty())
        fail(QStringLiteral("the screen cast ended: %1").arg(_failure));
    if (_latest.empty())
        throw ScreenGrabber::NoPictureYet(
            QStringLiteral("the screen cast sent no picture within %1 s (the desktop sends one only once "
                           "something on the screen is drawn)")
                .arg(seconds_text(first_frame_wait))
                .toStdString());
}

// Supplies a first picture from elsewhere when the stream has sent none, and wakes those waiting
// for one. It never replaces a picture, and the next frame from the stream overwrites it. The
// listeners are not told.
bool PipeWireFrameStream::seed(Frame picture)
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        // The size must equal the agreed format's, so that areas mean the same pixels in both, and
        // the rows must be packed as _handle_process() packs them.
        if (!_latest.empty() || !_failure.isEmpty() || picture.empty()
            || QSize(picture.width, picture.height) != _format_size || picture.bytes_per_line != picture.width * 4)
            return false;
        _latest = std::move(picture);
    }
    _changed.notify_all();
    return true;
}

// Waits for the state only: a stream may be running and still have sent no picture, which copy()
// and frame_size() wait for.
bool PipeWireFrameStream::wait_until_streaming(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(_lock);
    return _changed.wait_for(lock, timeout, [this] { return _streaming || !_failure.isEmpty(); }) && _streaming;
}

bool PipeWireFrameStream::is_live() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _failure.isEmpty();
}

QString PipeWireFrameStream::failure() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _failure;
}

// Two readings that differ mean that the stream delivered a picture in between.
std::uint64_t PipeWireFrameStream::frames() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _frames;
}
