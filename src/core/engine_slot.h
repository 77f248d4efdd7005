#pragma once

#include "core/thread_relay.h"
#include "platform/change_source.h"
#include "platform/screen_grabber.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class ScreenCapture;

// The one engine that automatic and intermittent capture share, and the maker
// of every engine: it gives each the platform's grabber, and each that may
// monitor the platform's change source, and reports the screenshots of the
// shared ones on its own thread, wherever they were taken. Lives on the GUI
// thread.
class EngineSlot : public QObject
{
    Q_OBJECT

public:
    // Without a change source factory the engines poll the screen.
    explicit EngineSlot(
        ScreenGrabberFactory create_grabber, ChangeSourceFactory create_change_source = {}, QObject* parent = nullptr);

    // A new engine whose screenshots screenshot_taken reports, those it
    // fails to save screenshot_failed, and those it skips as repeats
    // repeat_skipped. Throws what the engine's construction throws.
    std::shared_ptr<ScreenCapture> create_engine(const QString& save_path, double sensitivity);
    // A new engine that reports nothing, for one screenshot on the spot.
    std::shared_ptr<ScreenCapture> create_private_engine(const QString& save_path);

    // The screens as the engines' grabbers see them, asked anew each time.
    std::vector<QRect> screens();

    std::shared_ptr<ScreenCapture> engine() const { return _engine; }
    void put(std::shared_ptr<ScreenCapture> engine) { _engine = std::move(engine); }
    void clear() { _engine.reset(); }

Q_SIGNALS:
    void screenshot_taken(const QString& path);
    void screenshot_failed(const QString& reason);
    // A screenshot not written because it repeats the earlier file.
    void repeat_skipped(const QString& earlier);

private:
    ScreenGrabberFactory _create_grabber;
    ChangeSourceFactory _create_change_source;
    // Made on the first question about the screens, and kept for the next.
    std::unique_ptr<ScreenGrabber> _screen_query;
    std::shared_ptr<ScreenCapture> _engine;
    ThreadRelay _relay { this };
};
