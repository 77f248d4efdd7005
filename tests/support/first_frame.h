#pragma once

#include "platform/wayland/pipewire_frame_stream.h"
#include "platform/wayland/wayland_screencast.h"
#include "support/wayland_session.h"

#include <QtTest>

#include <chrono>

// Opens the screen cast and waits for its first frame. The compositor sends
// one only once something is drawn, so the picture is drawn again once the
// stream is linked. Returns why it failed; empty on success. Header-only: the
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
    session.redraw();
    if (!QTest::qWaitFor([&] { return stream->frames() > 0 || !stream->is_live(); }, 10000))
        return QStringLiteral("no frame came within 10 s of a redraw");
    return stream->failure();
}
