#include "utils/screen_capture.h"

#include "platform/null_change_source.h"
#include "platform/screen_grabber.h"
#include "utils/engine_log.h"
#include "utils/number_format.h"
#include "utils/repeat_filter.h"

#include <QDir>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

// Fixed notation, so that 7.5 is logged as "7.50" and columns of percentages stay comparable.
QString two_decimals(double value)
{
    return QString::number(value, 'f', 2);
}

// Messages thrown here are built with toStdString, which gives UTF-8, so reading them back as
// UTF-8 keeps folder names with accents intact.
QString reason_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// The sensitivity comes in as a percentage and is held as a fraction: 90 becomes 0.9. A null
// change source is replaced by a NullChangeSource, so the rest of the class calls _change_source
// without testing it. Construction throws when there is no grabber or the folder cannot be made;
// the grabber is tested first, so no folder is left behind for an engine that cannot capture.
ScreenCapture::ScreenCapture(const QString& save_path_, double sensitivity_percent,
    std::unique_ptr<ScreenGrabber> grabber, std::unique_ptr<ChangeSource> change_source)
    : save_path(save_path_)
    , _sensitivity(sensitivity_percent / 100.0)
    , _change_source(change_source ? std::move(change_source) : std::make_unique<NullChangeSource>())
    , sct(std::move(grabber))
{
    if (!sct)
        throw std::invalid_argument("no screen grabber for this desktop");
    if (!QDir().mkpath(save_path))
        throw std::runtime_error("could not create folder " + save_path.toStdString());
}

// Defined here, where the grabber and the change source are complete types, as unique_ptr needs to
// delete them.
ScreenCapture::~ScreenCapture() = default;

void ScreenCapture::set_monitor_area(const QString& area)
{
    monitor_area = CaptureRegion::parse_area(QStringLiteral("monitor"), area, _monitor_area_problem);
    if (monitor_area)
        qCInfo(engine_log).noquote() << QStringLiteral("Monitor area set to: %1").arg(monitor_area->log_form());
    else
        qCCritical(engine_log).noquote() << _monitor_area_problem;
}

void ScreenCapture::set_screenshot_area(const QString& area)
{
    screenshot_area = CaptureRegion::parse_area(QStringLiteral("screenshot"), area, _screenshot_area_problem);
    if (screenshot_area)
        qCInfo(engine_log).noquote() << QStringLiteral("Screenshot area set to: %1").arg(screenshot_area->log_form());
    else
        qCCritical(engine_log).noquote() << _screenshot_area_problem;
}

// The loop and a screenshot asked for by hand may want the grabber at the same time; the lock lets
// one grab finish before the next begins. A failed grab throws through to the caller.
void ScreenCapture::_grab(const CaptureRegion& area, Frame& frame)
{
    std::lock_guard<std::mutex> lock(_grab_lock);
    sct->grab(area.to_rect(), frame);
}

// A screenshot on request. No detector is passed on, so the picture is saved even when it repeats
// an earlier one, and is not remembered for later comparisons. failure may be null, and is written
// only when no path is returned.
std::optional<QString> ScreenCapture::capture_screenshot(ScreenshotFailure* failure)
{
    ScreenshotFailure why;
    const std::optional<QString> path = _capture_screenshot(why);
    // A refused area text was logged when it was given.
    if (!path && why.stage != ScreenshotFailure::Stage::area)
        qCCritical(engine_log).noquote() << QStringLiteral("Error capturing screenshot: %1").arg(why.reason);
    if (!path && failure)
        *failure = why;
    return path;
}

// Saves picture, or a fresh grab of the screenshot area when picture is null. An empty result
// means one of two things: a repeat, with repeat_of filled in, or a failure, with failure filled
// in. A caller that passes a detector must hold _detector_lock, and still holds it while the
// callbacks run, so a callback reached that way must not take that lock again, as
// check_for_changes does.
std::optional<QString> ScreenCapture::_capture_screenshot(
    ScreenshotFailure& failure, ChangeDetector* detector, std::optional<QString>* repeat_of, const Frame* picture)
{
    // The callbacks run with the lock released, so that one of them may ask
    // for the next screenshot.
    std::unique_lock<std::mutex> lock(_screenshot_lock, std::defer_lock);
    // Ends every failing path. The lock may not be held here: it is not yet taken when the area is
    // missing, and already released when a callback throws. Unlocking a unique_lock that owns
    // nothing would throw, hence the test.
    const auto failed = [&](ScreenshotFailure::Stage stage, const QString& reason) {
        if (lock.owns_lock())
            lock.unlock();
        failure = { stage, reason };
        if (on_screenshot_failed)
            on_screenshot_failed(failure);
        return std::nullopt;
    };
    const std::optional<CaptureRegion> area = screenshot_area;
    if (!area)
        return failed(ScreenshotFailure::Stage::area,
            _screenshot_area_problem.isEmpty() ? QStringLiteral("No screenshot area set") : _screenshot_area_problem);
    // A frame of its own, not the detector's: the loop may be comparing its
    // frames right now. It is kept for the next screenshot: fresh pages for
    // every one took longer than the encoding on a virtual machine.
    lock.lock();
    // A picture handed in skips the grab, but the screenshot area must be set all the same, as
    // tested above.
    if (!picture) {
        try {
            _grab(*area, _screenshot_frame);
        } catch (const std::exception& error) {
            return failed(ScreenshotFailure::Stage::grab, reason_of(error));
        }
        // _screenshot_frame is shared by all screenshots, so this pointer is good only while
        // _screenshot_lock is held.
        picture = &_screenshot_frame;
    }
    try {
        // Compared before anything is written: a repeat never reaches the disk.
        if (detector) {
            if (std::optional<QString> earlier = detector->repeat_of(*picture)) {
                lock.unlock();
                if (repeat_of)
                    *repeat_of = earlier;
                if (on_repeat_skipped)
                    on_repeat_skipped(*earlier);
                return std::nullopt;
            }
        }
        // The detector is told of the picture only after write has returned: one whose write threw
        // must not count as saved, or its next showing would be skipped as a repeat.
        const QString path = ScreenshotSaver(save_path).write(*picture, ScreenshotSaver::timestamp_name());
        if (detector)
            detector->saved(*picture, path);
        lock.unlock();
        if (on_screenshot)
            on_screenshot(path);
        return path;
    } catch (const std::exception& error) {
        return failed(ScreenshotFailure::Stage::write, reason_of(error));
    } catch (...) {
        return failed(ScreenshotFailure::Stage::write, QStringLiteral("unknown error"));
    }
}

// Brings the pacer up to date just before a grab. _detector_lock must be held, since the loop and
// check_for_changes share the pacer and the detector.
void ScreenCapture::_pace_check()
{
    // Taken before the grab: a change drawn during it is reported for the next check.
    _pacer.add(_change_source->take_changes());
    // Silence is compared before and after checking, so the watch is given up once, at the check
    // where the pacer turns silent, and not again at each later one.
    const bool was_silent = _pacer.silent();
    _pacer.checking(Clock::now());
    if (_pacer.silent() && !was_silent) {
        // Its events are no use any more, and cost the X server their sending.
        _change_source->unwatch();
        _log_polling(QStringLiteral("change events stopped coming"));
    }
    // Read and cleared in one step: a request that arrives after this stays set for the next check
    // instead of being lost.
    if (_discard_reference.exchange(false))
        _detector.reset_reference();
}

// Leaves the new picture of the monitor area in _spare_frame. The area must be set, and
// _detector_lock held until the frame has been compared, because the next check overwrites it.
void ScreenCapture::_grab_for_detector()
{
    _pace_check();
    _grab(*monitor_area, _spare_frame);
}

namespace {

// percent is the sensitivity from 0 to 100, while the decision's threshold is a percentage
// already. The case without a change value has to return first, as the lines below dereference it.
void log_comparison(const ChangeDetector::Decision& decision, double percent)
{
    if (!decision.change) {
        qCInfo(engine_log).noquote() << QStringLiteral("Initial capture stored");
        return;
    }
    if (!decision.problem.isEmpty()) {
        qCCritical(engine_log).noquote()
            << QStringLiteral("Error calculating image difference: %1").arg(decision.problem);
        return;
    }
    qCInfo(engine_log).noquote() << QStringLiteral("Change percentage: %1% (sensitivity threshold: %2%)")
                                        .arg(two_decimals(*decision.change), two_decimals(decision.threshold));
    if (decision.detected())
        qCInfo(engine_log).noquote() << QStringLiteral(
            "Change detected! %1% changed (threshold: %2%, sensitivity: %3%)")
                                            .arg(two_decimals(*decision.change), two_decimals(decision.threshold),
                                                two_decimals(percent));
    else
        qCInfo(engine_log).noquote() << QStringLiteral(
            "No change detected. %1% changed (threshold: %2%, sensitivity: %3%)")
                                            .arg(two_decimals(*decision.change), two_decimals(decision.threshold),
                                                two_decimals(percent));
}

} // namespace

// One step of the loop: grab, feed the detector, tell the listeners. Logging and callbacks come
// after _detector_lock is released, so on_change may itself call check_for_changes. What the grab
// throws passes through, and run_monitoring tells NoPictureYet from real errors.
ChangeDetector::Decision ScreenCapture::_check(Clock::time_point now)
{
    const double fraction = sensitivity();
    // The threshold is what the sensitivity leaves of 100: a fraction of 0.9 logs a sensitivity of
    // 90.00% and a threshold of 10.00%.
    qCInfo(engine_log).noquote() << QStringLiteral("Checking for changes with sensitivity %1% (threshold: %2%)")
                                        .arg(two_decimals(fraction * 100.0), two_decimals((1.0 - fraction) * 100.0));
    ChangeDetector::Decision decision;
    {
        std::lock_guard<std::mutex> lock(_detector_lock);
        _grab_for_detector();
        _detector.set_sensitivity(fraction);
        // The time goes in as time since the clock's epoch; _wait_for_next_check turns still_due
        // back into a time point of the same clock, so both must stay on Clock.
        decision = _detector.feed(_spare_frame, now.time_since_epoch());
        // The pacer learns whether anything differed at all, not whether the threshold was passed:
        // 0.02% counts as a change here even when the threshold is 10%.
        if (decision.change)
            _pacer.compared(*decision.change > 0.0);
    }
    log_comparison(decision, fraction * 100.0);
    if (decision.change && on_change)
        on_change(*decision.change);
    if (!decision.change && decision.problem.isEmpty() && on_watching)
        on_watching();
    return decision;
}

// Grabs the screenshot area now for a screenshot that may be saved later. The flag is cleared
// first, so a failed grab cannot leave an older page to be saved in place of this one.
bool ScreenCapture::_keep_picture()
{
    _has_kept_frame = false;
    if (!screenshot_area)
        return false;
    try {
        _grab(*screenshot_area, _kept_frame);
        _has_kept_frame = true;
    } catch (const std::exception&) {
        // The screenshot that follows grabs again, and says why it failed.
    }
    return _has_kept_frame;
}

// Saves one screenshot for the loop and sorts the outcome into saved, repeat or failed.
// last_capture_time moves for the first two only, so a failure does not hold back the next attempt
// through the spacing.
void ScreenCapture::_take_screenshot(ScreenshotSaver& saver, Clock::time_point now,
    std::optional<Clock::time_point>& last_capture_time, const Frame* picture)
{
    qCInfo(engine_log).noquote() << QStringLiteral("Capturing screenshot...");
    ScreenshotFailure failure;
    std::optional<QString> repeat_of;
    std::optional<QString> path;
    {
        // The detector knows the run's saved pictures; the loop is its only
        // other user, so holding it through the write delays nobody.
        std::lock_guard<std::mutex> lock(_detector_lock);
        path = _capture_screenshot(failure, &_detector, &repeat_of, picture);
    }
    if (path) {
        // Spacing counts from the time passed in, not from the end of the write: with 5 s spacing,
        // a check at 10 s whose file takes 0.4 s to write allows the next at 15 s.
        last_capture_time = now;
        qCInfo(engine_log).noquote() << QStringLiteral("Screenshot saved: %1").arg(*path);
        saver.saved();
    } else if (repeat_of) {
        // Taken, though not written: the spacing holds as after any screenshot.
        last_capture_time = now;
        qCInfo(engine_log).noquote() << QStringLiteral("Skipped repeat of %1").arg(*repeat_of);
    } else if (const std::optional<QString> end = saver.failed(failure, now)) {
        // The saver gives a text when the failures are to end the run; thrown from the loop, it
        // becomes the result of run_monitoring. Without one the loop carries on.
        throw std::runtime_error(end->toStdString());
    }
}

// Ties the watch for changes to a scope, so that it ends however the loop is left. A run that
// begins paused is not watched yet; _wait_for_next_check starts that on resume.
ScreenCapture::ChangeWatch::ChangeWatch(ScreenCapture& engine, const std::shared_ptr<MonitorRun>& run)
    : _engine(engine)
{
    std::lock_guard<std::mutex> lock(_engine._detector_lock);
    _engine._pacer.start();
    if (!run->paused)
        _engine._watch_changes(run);
}

ScreenCapture::ChangeWatch::~ChangeWatch()
{
    std::lock_guard<std::mutex> lock(_engine._detector_lock);
    _engine._unwatch_changes();
}

// Needs _detector_lock held and the monitor area set. The request is noted even when the pacer is
// silent and no watch is started, or the waiting loop would take each pass for a return from a
// pause.
void ScreenCapture::_watch_changes(const std::shared_ptr<MonitorRun>& run)
{
    _watch_requested = true;
    if (_pacer.silent())
        return;
    // The source calls on its own thread; a change ends the loop's wait.
    const bool reporting = _change_source->watch(monitor_area->to_rect(), [run] { run->wake(); });
    _pacer.set_reporting(reporting);
    if (!reporting)
        _log_polling(_change_source->failure());
}

// May be called repeatedly: the loop does so on each pass while paused, and ChangeWatch once more
// at the end.
void ScreenCapture::_unwatch_changes()
{
    if (!_watch_requested)
        return;
    _change_source->unwatch();
    _watch_requested = false;
    _pacer.set_reporting(false);
}

void ScreenCapture::_log_polling(const QString& reason)
{
    // Said once for the engine, not at every resume; and not at all where
    // polling was chosen.
    if (reason.isEmpty() || _polling_logged)
        return;
    _polling_logged = true;
    qCCritical(engine_log).noquote() << QStringLiteral("Checking the monitor area every 0.1 s: %1").arg(reason);
}

// Returns when a check is due or the run has stopped. Each pass works the due time out afresh,
// since a report, a pause or a new sensitivity may have woken it.
void ScreenCapture::_wait_for_next_check(const std::shared_ptr<MonitorRun>& run,
    const std::optional<Clock::time_point>& last_capture_time, std::chrono::duration<double> spacing)
{
    // Far enough to mean never, near enough not to overflow the clock.
    const std::chrono::duration<double> longest_spacing(1e7);
    // Written as a negated comparison so that NaN, for which every comparison is false, also gets
    // the longest spacing.
    if (!(spacing < longest_spacing))
        spacing = longest_spacing;
    while (run->running) {
        // Stays empty while paused, when there is no check to wait for.
        std::optional<Clock::time_point> deadline;
        if (run->paused) {
            // Nothing is looked at while paused, so nothing need be reported.
            std::lock_guard<std::mutex> lock(_detector_lock);
            _unwatch_changes();
        } else {
            std::lock_guard<std::mutex> lock(_detector_lock);
            if (!_watch_requested) {
                // Back from a pause: what changed meanwhile went unreported.
                _watch_changes(run);
                _pacer.need_check();
            }
            // Reports that came in during the wait are handed over before next_check is asked, so
            // that they can bring the check forward.
            _pacer.add(_change_source->take_changes());
            if (_pacer.reporting() && !_change_source->is_live()) {
                _pacer.set_reporting(false);
                _log_polling(_change_source->failure());
            }
            // The earliest possible time makes a check due at once, though the spacing below can
            // still put it off.
            Clock::time_point due = _discard_reference ? Clock::time_point::min() : _pacer.next_check();
            // A still screen sends no reports: the wait for stillness ends
            // with a check of its own.
            if (const std::optional<ChangeDetector::Time> still_due = _detector.still_due())
                due = std::min(due, Clock::time_point(std::chrono::duration_cast<Clock::duration>(*still_due)));
            // Applied last, so the spacing outweighs both other times. With a regular check due at
            // 3 s, stillness due at 2.4 s and a screenshot taken at 0 s with 5 s spacing, the
            // result is 5 s.
            if (last_capture_time)
                due = std::max(due, *last_capture_time + std::chrono::duration_cast<Clock::duration>(spacing));
            if (due <= Clock::now())
                return;
            deadline = due;
        }
        // The locks above end with their branches, so nothing is held while sleeping and a manual
        // check can go ahead.
        run->wait_until(deadline);
    }
}

// Blocks the calling thread until the run ends, and drops the reason it ended; callers that want
// that use begin_run and run_monitoring.
void ScreenCapture::start_monitoring(double min_interval)
{
    run_monitoring(begin_run(), min_interval);
}

// Stops the former run and puts a new one in its place under one lock, so two callers cannot both
// leave a run going. From here on stop and pause reach the new run, even before its loop has
// begun.
std::shared_ptr<MonitorRun> ScreenCapture::begin_run(bool paused)
{
    auto run = std::make_shared<MonitorRun>(paused);
    std::lock_guard<std::mutex> lock(_run_lock);
    if (_run)
        _run->stop();
    _run = run;
    return run;
}

// Hands out a shared reference, so the caller's run stays alive even if begin_run replaces it a
// moment later.
std::shared_ptr<MonitorRun> ScreenCapture::_current_run() const
{
    std::lock_guard<std::mutex> lock(_run_lock);
    return _run;
}

bool ScreenCapture::is_running() const
{
    const std::shared_ptr<MonitorRun> run = _current_run();
    return run && run->running;
}

bool ScreenCapture::is_paused() const
{
    const std::shared_ptr<MonitorRun> run = _current_run();
    return run && run->paused;
}

// Returns nothing when the run was stopped, or the reason when it could not start or broke off. In
// those latter cases it clears running itself, so is_running does not go on reporting a dead loop.
std::optional<QString> ScreenCapture::run_monitoring(const std::shared_ptr<MonitorRun>& run, double min_interval)
{
    if (!monitor_area) {
        run->running = false;
        const QString reason = QStringLiteral("Cannot start monitoring: No monitor area set");
        qCCritical(engine_log).noquote() << reason;
        // Why the area was refused says more than that it is missing.
        return _monitor_area_problem.isEmpty() ? reason : _monitor_area_problem;
    }
    if (!screenshot_area) {
        run->running = false;
        const QString reason = QStringLiteral("Cannot start monitoring: No screenshot area set");
        qCCritical(engine_log).noquote() << reason;
        return _screenshot_area_problem.isEmpty() ? reason : _screenshot_area_problem;
    }
    qCInfo(engine_log).noquote() << QStringLiteral("Starting monitoring with sensitivity %1% and min interval %2s")
                                        .arg(two_decimals(sensitivity() * 100.0), NumberFormat::display(min_interval));
    qCInfo(engine_log).noquote() << QStringLiteral("Monitor area: %1").arg(monitor_area->log_form());
    qCInfo(engine_log).noquote() << QStringLiteral("Screenshot area: %1").arg(screenshot_area->log_form());

    // One loop at a time: a new run waits here until the former has finished its last screenshot,
    // as both use the same detector and frames.
    std::lock_guard<std::mutex> loop_lock(_loop_lock);
    {
        std::lock_guard<std::mutex> lock(_detector_lock);
        // A new detector for each run, so no reference picture is carried over. The settings are
        // filled by position: the empty braces stand for ignore_areas, filled in below.
        ChangeDetector::Settings settings { sensitivity(), options.still_time, options.save_first_picture,
            options.repeats, {}, QSize(monitor_area->width, monitor_area->height) };
        for (const QRect& ignored : options.ignore_areas)
            settings.ignore_areas.push_back(ignored.translated(-monitor_area->left, -monitor_area->top));
        settings.ignore_moving = options.ignore_moving;
        _detector = ChangeDetector(std::move(settings));
    }
    _discard_reference = false;
    // Declared after loop_lock and so destroyed before it: the watch has ended by the time a
    // waiting run can start its own.
    const ChangeWatch watch(*this, run);
    ScreenshotSaver saver(save_path);
    // When this run last saved a screenshot; none before the first. A steady
    // clock, so that setting the wall clock neither stalls nor hastens it.
    std::optional<Clock::time_point> last_capture_time;
    const std::chrono::duration<double> spacing(min_interval);
    try {
        bool at_once = false;
        bool waiting_for_picture = false;
        while (run->running) {
            // A pause counts for more than at_once: without the second test a run paused right
            // after its reference grab would still make one check.
            if (!at_once || run->paused)
                _wait_for_next_check(run, last_capture_time, spacing);
            if (!run->running)
                break;
            // Taken once, before the grab, and used for both the detector's timing and the
            // spacing.
            const Clock::time_point now = Clock::now();
            ChangeDetector::Decision decision;
            try {
                decision = _check(now);
            } catch (const ScreenGrabber::NoPictureYet& error) {
                // A still screen is no failure: its first picture comes with
                // its first change, whenever that is, and is the reference.
                if (!waiting_for_picture)
                    qCInfo(engine_log).noquote()
                        << QStringLiteral("Waiting for the screen's first picture: %1").arg(reason_of(error));
                waiting_for_picture = true;
                // Back to waiting: left set, it would have the loop grab again and again without a
                // break until a picture came.
                at_once = false;
                continue;
            }
            waiting_for_picture = false;
            // The first comparison follows the reference grab at once.
            at_once = !decision.change && decision.action != ChangeDetector::Action::screenshot;
            switch (decision.action) {
            case ChangeDetector::Action::screenshot:
                _take_screenshot(saver, now, last_capture_time);
                break;
            case ChangeDetector::Action::keep:
                _keep_picture();
                break;
            case ChangeDetector::Action::screenshot_kept:
                // The page between two transitions is gone from the screen
                // by now: what was kept of it is saved.
                _take_screenshot(saver, now, last_capture_time, _has_kept_frame ? &_kept_frame : nullptr);
                _has_kept_frame = false;
                break;
            case ChangeDetector::Action::none:
            case ChangeDetector::Action::pending:
                break;
            }
        }
        // Stopped: a change that waited for the area to be still is on the
        // screen now, and would otherwise never be saved.
        bool owed = false;
        {
            // The lock must be gone before _take_screenshot, which takes the same mutex.
            std::lock_guard<std::mutex> lock(_detector_lock);
            owed = _detector.flush();
        }
        if (owed) {
            try {
                _take_screenshot(saver, Clock::now(), last_capture_time);
            } catch (const std::exception&) {
                // The run was stopped, not ended by this: the failure is logged.
            }
        }
    } catch (const std::exception& error) {
        qCCritical(engine_log).noquote() << QStringLiteral("Error in monitoring thread: %1").arg(reason_of(error));
        run->running = false;
        return reason_of(error);
    }
    return std::nullopt;
}

// Only asks the run to end and does not wait for it: the loop finishes the check or screenshot it
// is at, and may still save a change it owed.
void ScreenCapture::stop_monitoring()
{
    qCInfo(engine_log).noquote() << QStringLiteral("Stopping monitoring...");
    if (const std::shared_ptr<MonitorRun> run = _current_run())
        run->stop();
}

void ScreenCapture::pause_monitoring()
{
    qCInfo(engine_log).noquote() << QStringLiteral("Pausing monitoring...");
    if (const std::shared_ptr<MonitorRun> run = _current_run())
        run->pause();
}

void ScreenCapture::resume_monitoring()
{
    qCInfo(engine_log).noquote() << QStringLiteral("Resuming monitoring...");
    if (const std::shared_ptr<MonitorRun> run = _current_run())
        run->resume();
}

// A single check on request, using the detector's reference but calling compare rather than feed,
// and no callbacks. It waits while the loop is checking or saving, and answers false on any error,
// so false does not prove that the screen is unchanged.
bool ScreenCapture::check_for_changes()
{
    try {
        if (!monitor_area) {
            qCCritical(engine_log).noquote() << QStringLiteral("No monitor area set");
            return false;
        }
        const double fraction = sensitivity();
        ChangeDetector::Decision decision;
        {
            std::lock_guard<std::mutex> lock(_detector_lock);
            _grab_for_detector();
            _detector.set_sensitivity(fraction);
            // compare returns only the change, so the threshold is filled in by hand for the
            // logging and for detected.
            decision.threshold = _detector.threshold();
            decision.change = _detector.compare(_spare_frame, &decision.problem);
            if (decision.change)
                _pacer.compared(*decision.change > 0.0);
        }
        log_comparison(decision, fraction * 100.0);
        return decision.problem.isEmpty() && decision.detected();
    } catch (const std::exception& error) {
        qCCritical(engine_log).noquote() << QStringLiteral("Error checking for changes: %1").arg(reason_of(error));
        return false;
    }
}

double ScreenCapture::sensitivity() const
{
    std::lock_guard<std::mutex> lock(_sensitivity_lock);
    return _sensitivity;
}

// Takes a fraction, not a percentage: 90 would be clamped to 1.0. Unlike update_sensitivity it
// leaves the reference picture in place.
void ScreenCapture::sensitivity(double fraction)
{
    std::lock_guard<std::mutex> lock(_sensitivity_lock);
    _sensitivity = std::clamp(fraction, 0.0, 1.0);
}

// Takes a percentage and limits it to 0 to 100, so 150 is stored as 1.0 and 85 as 0.85.
void ScreenCapture::update_sensitivity(double percent)
{
    const double clamped = std::clamp(percent, 0.0, 100.0);
    {
        std::lock_guard<std::mutex> lock(_sensitivity_lock);
        _sensitivity = clamped / 100.0;
    }
    qCInfo(engine_log).noquote() << QStringLiteral("Sensitivity updated to %1% (internal value: %2)")
                                        .arg(NumberFormat::display(clamped), two_decimals(clamped / 100.0));
    force_sensitivity_update();
}

void ScreenCapture::set_sensitivity(double percent)
{
    update_sensitivity(percent);
}

// Does nothing for a run that is stopped or paused; the new value still takes effect, because each
// check reads the sensitivity anew.
void ScreenCapture::force_sensitivity_update()
{
    if (is_running() && !is_paused()) {
        // The loop may be comparing its frames right now; it drops the
        // reference itself at its next check.
        _discard_reference = true;
        if (const std::shared_ptr<MonitorRun> run = _current_run())
            run->wake();
        qCInfo(engine_log).noquote() << QStringLiteral("Forced sensitivity update by resetting last capture");
    }
}

// Blocks like start_monitoring, for the whole of the new run. The pause gives the former loop time
// to end, but correctness does not hang on it: if that loop is still writing, the new one waits at
// _loop_lock.
void ScreenCapture::restart_monitoring(double min_interval)
{
    qCInfo(engine_log).noquote()
        << QStringLiteral("Restarting monitoring with sensitivity %1%").arg(two_decimals(sensitivity() * 100.0));
    stop_monitoring();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    start_monitoring(min_interval);
}
