#pragma once

#include "platform/frame.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Reads one PipeWire video stream, as the screen-cast portal hands it out,
// in shared-memory buffers on a thread loop of its own, and keeps the latest
// frame. The compositor sends a frame only when the screen changed, so a
// stream may be quiet for as long as the screen is; until its first frame
// there is nothing to read, which is no failure.
class PipeWireFrameStream
{
public:
    // What a new frame brought, or that the stream ended.
    struct News
    {
        bool ended = false;
        // Why it ended.
        QString reason;
        // The size of the frame in stream pixels.
        QSize size;
        // The parts that changed since the frame before, in stream pixels;
        // the whole frame where the compositor does not say.
        std::vector<QRect> damage;
    };
    // Called on the stream's thread; must not call back into the stream.
    using Listener = std::function<void(const News&)>;

    // Reads node_id through the PipeWire connection fd, which it takes over
    // and closes. Throws std::runtime_error when it cannot connect.
    PipeWireFrameStream(int fd, std::uint32_t node_id);
    ~PipeWireFrameStream();

    PipeWireFrameStream(const PipeWireFrameStream&) = delete;
    PipeWireFrameStream& operator=(const PipeWireFrameStream&) = delete;

    // Copies the rectangle pixels of the latest frame into frame, in the
    // frame's layout. Before the first frame it waits up to first_frame_wait.
    // Throws std::runtime_error once the stream ended and for a rectangle
    // that reaches past the frame, and ScreenGrabber::NoPictureYet when no
    // frame came in time.
    void copy(const QRect& pixels, Frame& frame, std::chrono::milliseconds first_frame_wait);
    // The size of the latest frame, waiting for the first as copy() does,
    // and failing as it does when none came or the stream ended.
    QSize frame_size(std::chrono::milliseconds first_frame_wait);
    // A picture of the screen taken another way once the stream runs, in
    // its pixels and Frame's layout: it serves as the latest frame until the
    // stream's first comes. Refused (false) once a frame has come, or when
    // its size is not the stream's.
    bool seed(Frame picture);
    // Whether PipeWire has linked the stream to the screen, so that a change
    // on the screen from now on brings a frame; waits up to timeout.
    bool wait_until_streaming(std::chrono::milliseconds timeout);

    // The listener hears of every frame from now on, and of the end. Returns
    // an id for remove_listener(), after which it is not called any more.
    int add_listener(Listener listener);
    void remove_listener(int id);

    // False once the stream ended, and failure() then says why.
    bool is_live() const;
    QString failure() const;
    // How many frames have come.
    std::uint64_t frames() const;

private:
    struct Native;

    void _handle_state(int state, const char* error);
    void _handle_format(const void* param);
    void _handle_process();
    void _end(const QString& reason);
    void _tell(const News& news);
    void _tear_down();
    // Waits for the first frame; throws when none came or the stream ended.
    // Called with _lock held.
    void _wait_for_frame(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds first_frame_wait);

    std::unique_ptr<Native> _native;
    std::uint32_t _node_id;

    mutable std::mutex _lock;
    std::condition_variable _changed;
    // Under _lock.
    Frame _latest;
    // The size of the frames to come, once PipeWire has agreed a format.
    QSize _format_size;
    std::uint64_t _frames = 0;
    bool _streaming = false;
    QString _failure;

    // Held while listeners are called, so that a removed one is never called.
    std::mutex _listeners_lock;
    std::map<int, Listener> _listeners;
    int _next_listener = 0;
};
