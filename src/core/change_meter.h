#pragma once

#include "core/thread_relay.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

class QTimer;

// The last change a monitoring loop measured, and the largest of the last few
// seconds, for a front end to show. The loop hands its figures over without
// waiting; only the newest reaches the receiver, at most a few times a second.
// Lives on the GUI thread.
class ChangeMeter : public QObject
{
    Q_OBJECT

public:
    static constexpr int min_update_ms = 100;
    static constexpr int peak_window_ms = 10000;

    explicit ChangeMeter(QObject* parent = nullptr);
    ~ChangeMeter() override;

    // What a loop calls with each change in percent, from any thread; it may
    // outlive the meter.
    std::function<void(double)> reporter();
    // No loop measures any more: the reading is withdrawn, the peak forgotten,
    // and figures still on their way are dropped.
    void clear();

Q_SIGNALS:
    void measured(double percent, double peak);
    void cleared();

private:
    // Shared with the reporters; generation tells the figures of a cleared
    // meter from those of the reporter made after.
    struct Mailbox
    {
        std::atomic<double> latest { 0.0 };
        std::atomic<bool> pending { false };
        std::atomic<int> generation { 0 };
    };

    void _deliver(int generation);
    void _publish();

    std::shared_ptr<Mailbox> _mailbox = std::make_shared<Mailbox>();
    ThreadRelay _relay { this };
    QTimer* _throttle = nullptr;
    QElapsedTimer _clock;
    qint64 _last_published_ms = -1;
    double _latest = 0.0;
    bool _has_reading = false;
    // Readings of the peak window, oldest first, each with its time.
    std::deque<std::pair<qint64, double>> _recent;
};
