/*
 * Carries change figures from a monitoring loop's thread to the GUI thread and publishes them
 * there at a limited rate. A reporter stores its figure in the shared mailbox and posts a delivery
 * only if none is pending. The delivery records the reading and either publishes it or leaves that
 * to the throttle timer. Clearing raises the generation, which silences older reporters and
 * deliveries.
 */
#include "core/change_meter.h"

#include <QTimer>

#include <algorithm>

ChangeMeter::ChangeMeter(QObject* parent)
    : QObject(parent)
    , _throttle(new QTimer(this))
{
    _clock.start();
    _throttle->setSingleShot(true);
    connect(_throttle, &QTimer::timeout, this, &ChangeMeter::_publish);
}

ChangeMeter::~ChangeMeter() = default;

std::function<void(double)> ChangeMeter::reporter()
{
    // Fixed when the reporter is made, so a reporter taken before clear() stays mute afterwards
    // and a new run needs a new one.
    const int generation = _mailbox->generation.load();
    return [mailbox = _mailbox, post = _relay.poster(), generation, this](double percent) {
        if (mailbox->generation.load() != generation)
            return;
        mailbox->latest.store(percent);
        // One delivery on its way carries whatever is newest when it lands;
        // the figures it passes over are stale by then.
        if (!mailbox->pending.exchange(true))
            post([this, generation] { _deliver(generation); });
    };
}

void ChangeMeter::clear()
{
    ++_mailbox->generation;
    _mailbox->pending = false;
    _throttle->stop();
    _recent.clear();
    _has_reading = false;
    _last_published_ms = -1;
    Q_EMIT cleared();
}

void ChangeMeter::_deliver(int generation)
{
    if (generation != _mailbox->generation.load())
        return;
    // Lowered before the figure is read. In the other order, a figure stored between the two steps
    // would find a delivery pending, post none and stay unseen until the next.
    _mailbox->pending = false;
    _latest = _mailbox->latest.load();
    _has_reading = true;
    const qint64 now = _clock.elapsed();
    _recent.emplace_back(now, _latest);
    // The first reading counts as due at once. If the last publication was at 1000 ms and this
    // reading comes at 1040, since is 40 and the timer runs for the other 60.
    const qint64 since = _last_published_ms < 0 ? min_update_ms : now - _last_published_ms;
    if (since >= min_update_ms)
        _publish();
    else if (!_throttle->isActive())
        _throttle->start(int(min_update_ms - since));
}

void ChangeMeter::_publish()
{
    if (!_has_reading)
        return;
    const qint64 now = _clock.elapsed();
    while (!_recent.empty() && now - _recent.front().first > peak_window_ms)
        _recent.pop_front();
    double peak = _latest;
    for (const auto& reading : _recent)
        peak = std::max(peak, reading.second);
    _last_published_ms = now;
    Q_EMIT measured(_latest, peak);
}
