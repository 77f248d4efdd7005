/*
 * Answers a grab from the shared script: it notes the area and time under the script's lock, then
 * sleeps and calls the behaviour outside it, so that grabs from several threads can overlap and be
 * caught doing so.
 */
#include "support/scripted_grabber.h"

#include <thread>

void ScriptedGrabber::grab(const QRect& area, Frame& frame)
{
    if (_script->inside++ > 0)
        _script->overlapped = true;
    struct Leave
    {
        std::atomic<int>& inside;
        ~Leave() { --inside; }
    } leave { _script->inside };
    ScreenScript::Behaviour behaviour;
    int call = 0;
    {
        std::lock_guard<std::mutex> guard(_script->lock);
        // Counted before the append, so the first grab of an area is call 0 and the third is call
        // 2.
        for (const auto& grab : _script->grabs)
            call += grab.area == area;
        _script->grabs.append({ area, std::chrono::steady_clock::now() });
        behaviour = _script->behaviour;
    }
    if (_script->grab_time.count())
        std::this_thread::sleep_for(_script->grab_time);
    behaviour(area, call, frame);
}
