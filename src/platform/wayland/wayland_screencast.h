#pragma once

#include "platform/frame.h"

#include <QDBusConnection>
#include <QRect>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PipeWireFrameStream;
class PortalScreencast;

// The screen as the portal shares it, for the grabbers and change sources of
// one run: one portal session and one stream, opened at the first use, so
// that the user is asked once and a run that never captures asks nothing.
// Any thread may use it.
class WaylandScreencast
{
public:
    struct Timing
    {
        // Each step of the portal, the user's answer to its dialog included.
        std::chrono::milliseconds portal { std::chrono::seconds(120) };
        // The wait for the stream's first frame: the compositor sends one
        // only once something is drawn on the screen.
        std::chrono::milliseconds first_frame { std::chrono::seconds(5) };
    };

    WaylandScreencast(QDBusConnection bus, QString restore_token_file, Timing timing);
    WaylandScreencast(QDBusConnection bus, QString restore_token_file);
    ~WaylandScreencast();

    WaylandScreencast(const WaylandScreencast&) = delete;
    WaylandScreencast& operator=(const WaylandScreencast&) = delete;

    // The stream, opened at the first call. Throws std::runtime_error with
    // the reason when it cannot be opened, at that call and every later one:
    // a user who refused is not asked again in the same run. The reference
    // holds until the next capture replaces a stream that ended.
    PipeWireFrameStream& stream();
    // The same, kept for as long as the caller holds it: a stream that ended
    // goes, with its thread, its last frame and its portal session, once
    // nothing holds it any more.
    std::shared_ptr<PipeWireFrameStream> shared_stream();
    // The output in logical coordinates, when the portal said where it lies.
    std::optional<QRect> logical_rect();
    // Grabs a logical area from the latest frame, as ScreenGrabber::grab() does.
    void grab(const QRect& area, Frame& frame);
    // The output in logical coordinates; empty when it cannot be told yet.
    std::vector<QRect> screens();
    // The portal session's object path, empty before the stream is opened.
    QString session_handle();
    // For the next capture the user starts: a refusal is forgotten, so that
    // the desktop asks again, and a stream that ended is opened anew. Within
    // one capture the user is asked once, and an end stays its end.
    void ask_again();

private:
    // A session of the portal and the stream it granted.
    struct Cast;

    // Called with _lock held.
    std::shared_ptr<PipeWireFrameStream> _open();
    // On desktops whose portal sends a new stream's first frame only once
    // something is drawn, gives stream a picture of the screen at once, so
    // that the first change after the start is compared with it and saved.
    // Called with _lock held.
    void _seed(PipeWireFrameStream& stream);

    QDBusConnection _bus;
    QString _restore_token_file;
    Timing _timing;

    std::mutex _lock;
    // The current cast. The change sources that watch it hold it too, and one
    // that ended lives on only while they do.
    std::shared_ptr<Cast> _cast;
    std::optional<QRect> _logical;
    QString _open_failure;
};
