/*
 * Builds capture engines from the platform factories and relays what the shared ones report as
 * signals on the GUI thread. It also answers which screens there are, using a grabber of its own
 * that is kept between questions.
 */
#include "core/engine_slot.h"

#include "utils/screen_capture.h"

#include <exception>

EngineSlot::EngineSlot(ScreenGrabberFactory create_grabber, ChangeSourceFactory create_change_source, QObject* parent)
    : QObject(parent)
    , _create_grabber(std::move(create_grabber))
    , _create_change_source(std::move(create_change_source))
{
}

// The new engine is only returned, not stored: the slot keeps its former engine until put() is
// called.
std::shared_ptr<ScreenCapture> EngineSlot::create_engine(const QString& save_path, double sensitivity)
{
    auto engine = std::make_shared<ScreenCapture>(
        save_path, sensitivity, _create_grabber(), _create_change_source ? _create_change_source() : nullptr);
    // The loop calls back on its own thread; the count is the GUI thread's.
    engine->on_screenshot = [post = _relay.poster(), this](
                                const QString& path) { post([this, path] { Q_EMIT screenshot_taken(path); }); };
    // Only the reason is copied into the posted call, since the failure object is a reference that
    // may be gone when the GUI thread gets to it.
    engine->on_screenshot_failed = [post = _relay.poster(), this](const ScreenshotFailure& failure) {
        post([this, reason = failure.reason] { Q_EMIT screenshot_failed(reason); });
    };
    engine->on_repeat_skipped = [post = _relay.poster(), this](const QString& earlier) {
        post([this, earlier] { Q_EMIT repeat_skipped(earlier); });
    };
    return engine;
}

std::vector<QRect> EngineSlot::screens()
{
    // If making the grabber throws, _screen_query stays empty and the next call tries again.
    try {
        if (!_screen_query)
            _screen_query = _create_grabber();
        return _screen_query ? _screen_query->screens() : std::vector<QRect>();
    } catch (const std::exception&) {
        // A desktop that cannot be reached now says so at the grab itself.
        return {};
    }
}

std::shared_ptr<ScreenCapture> EngineSlot::create_private_engine(const QString& save_path)
{
    // With no callbacks set, its screenshots raise none of this slot's signals; the caller must
    // use the engine's result directly.
    return std::make_shared<ScreenCapture>(save_path, 50.0, _create_grabber());
}
