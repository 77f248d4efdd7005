#pragma once

#include "platform/wayland/pipewire_frame_stream.h"
#include "platform/wayland/wayland_screencast.h"
#include "support/wayland_session.h"

#include <QtTest>

#include <chrono>

// Opens the screen cast and waits for its first frame. The compositor sends
// one only once something is drawn, so the picture is drawn again once the
// stream is linked, until a frame comes. Returns why it failed; empty on success. Header-only: the
// Wayland back ends exist only in builds with libpipewire.
inline QString wait_for_first_frame(WaylandSession& session, WaylandScreencast& screencast)
{
    PipeWireFrameStream* stream = nullptr;
    try {
        stream = &screencast.stream();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    stream->wait_until_streaming(std::chrono::seconds(10));
    if (stream->frames() > 0)
        return {};
    // A cast that closed just before may still take the first redraw's
    // frame, and its damage with it: draw again until one comes.
    for (int redraws = 0; redraws < 10; ++redraws) {
        session.redraw();
        if (QTest::qWaitFor([&] { return stream->frames() > 0 || !stream->is_live(); }, 1000))
            return stream->failure();
    }
    return QStringLiteral("no frame came after 10 redraws, a second apart");
}
