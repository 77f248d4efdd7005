#include "platform/screen_grabber.h"
#include "ui/engine_registry.h"
#include "utils/screen_capture.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Hands out black frames; while shut, a grab waits until it opens again,
// which stands for a grab that takes long.
class GateGrabber : public ScreenGrabber
{
public:
    struct Gate
    {
        std::mutex lock;
        std::condition_variable opened;
        bool open = true;
        // Changed under the lock but atomic, so a test can poll it without taking the lock. Once
        // set_open(false) has returned, a value above zero means a grab is really held, since
        // grabs that passed the open gate counted themselves out before releasing the lock.
        std::atomic<int> waiting { 0 };

        void set_open(bool value)
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                open = value;
            }
            // Wakes all waiters, because several engines may be held at the same gate.
            opened.notify_all();
        }
    };

    explicit GateGrabber(std::shared_ptr<Gate> gate)
        : _gate(std::move(gate))
    {
    }

    void grab(const QRect& area, Frame& frame) override
    {
        {
            std::unique_lock<std::mutex> guard(_gate->lock);
            ++_gate->waiting;
            // Sleeping releases the lock, which lets set_open() take it; an open gate passes
            // straight through.
            _gate->opened.wait(guard, [&] { return _gate->open; });
            --_gate->waiting;
        }
        frame.width = area.width();
        frame.height = area.height();
        frame.bytes_per_line = area.width() * 4;
        // Four bytes a pixel: a 10 x 10 area gives 40 bytes a line and 400 in all.
        frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(frame.height), 0);
    }

private:
    std::shared_ptr<Gate> _gate;
};

} // namespace

class TestEngineRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::shared_ptr<GateGrabber::Gate> _gate;

    // The caller gets the only reference to the engine, which the use_count() checks rely on.
    std::shared_ptr<ScreenCapture> _engine()
    {
        auto engine = std::make_shared<ScreenCapture>(_dir.path(), 50.0, std::make_unique<GateGrabber>(_gate));
        engine->set_monitor_area("0,0,10,10");
        engine->set_screenshot_area("0,0,10,10");
        return engine;
    }

private Q_SLOTS:
    void init() { _gate = std::make_shared<GateGrabber::Gate>(); }

    void stop_all_ends_the_loops_and_they_let_go_of_their_engines()
    {
        QObject receiver;
        EngineRegistry registry(&receiver);
        const auto first = _engine();
        const auto second = _engine();
        QVERIFY(registry.start_loop(first, 0.0));
        QVERIFY(registry.start_loop(second, 0.0));
        QVERIFY(QTest::qWaitFor([&] { return first->_running && second->_running; }, 5000));
        QCOMPARE(registry.running_loops(), 2);

        QVERIFY(registry.stop_all(std::chrono::milliseconds(1000)));
        QCOMPARE(registry.running_loops(), 0);
        QVERIFY(!first->_running && !second->_running);
        // One reference is the test's own, so neither the registry nor the finished thread still
        // holds the engine.
        QCOMPARE(first.use_count(), 1L);
        QCOMPARE(second.use_count(), 1L);
    }

    void stop_right_after_start_is_not_lost()
    {
        // The thread may not have reached its loop, which sets the running
        // flag, when the stop comes.
        QObject receiver;
        EngineRegistry registry(&receiver);
        // Repeated because the outcome depends on thread timing; a single round could easily miss
        // the early stop.
        for (int round = 0; round < 30; ++round) {
            const auto engine = _engine();
            registry.start_loop(engine, 0.0);
            QVERIFY(registry.stop_all(std::chrono::milliseconds(1000)));
            QVERIFY(!engine->_running);
        }
    }

    void stop_all_waits_no_longer_than_told()
    {
        QObject receiver;
        EngineRegistry registry(&receiver);
        const auto engine = _engine();
        registry.start_loop(engine, 0.0);
        QVERIFY(QTest::qWaitFor([&] { return engine->_running.load(); }, 5000));
        // Shut only once the loop runs, then wait for a held grab, so that stop_all() meets a
        // thread that cannot end in time.
        _gate->set_open(false);
        QVERIFY(QTest::qWaitFor([&] { return _gate->waiting > 0; }, 5000));

        QVERIFY(!registry.stop_all(std::chrono::milliseconds(200)));
        // A loop that outlasts the timeout stays counted, so a later stop_all() can still wait for
        // it.
        QCOMPARE(registry.running_loops(), 1);
        _gate->set_open(true);
        QVERIFY(registry.stop_all(std::chrono::milliseconds(1000)));
    }

    void destruction_stops_and_awaits_the_loops()
    {
        const auto engine = _engine();
        {
            QObject receiver;
            EngineRegistry registry(&receiver);
            registry.start_loop(engine, 0.0);
            QVERIFY(QTest::qWaitFor([&] { return engine->_running.load(); }, 5000));
        }
        QVERIFY(!engine->_running);
        QCOMPARE(engine.use_count(), 1L);
    }

    void relay_runs_the_handler_on_the_receivers_thread()
    {
        QObject receiver;
        EngineRegistry registry(&receiver);
        QStringList paths;
        std::thread::id handled_on;
        const EngineRegistry::Handler relay = registry.relay([&](const QString& path) {
            paths << path;
            handled_on = std::this_thread::get_id();
        });
        std::thread worker([&] { relay("/tmp/a.png"); });
        worker.join();
        // The worker has finished, yet nothing is handled until qWaitFor() lets this thread
        // process events. That is also why the handler needs no lock.
        QVERIFY(paths.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !paths.isEmpty(); }, 5000));
        QCOMPARE(paths, QStringList { "/tmp/a.png" });
        QVERIFY(handled_on == std::this_thread::get_id());
    }

    void relay_is_silent_once_the_registry_is_gone()
    {
        QObject receiver;
        bool called = false;
        EngineRegistry::Handler relay;
        {
            EngineRegistry registry(&receiver);
            relay = registry.relay([&](const QString&) { called = true; });
        }
        std::thread worker([&] { relay("/tmp/a.png"); });
        worker.join();
        // Processes events for a while, so a call queued by mistake would show.
        QTest::qWait(100);
        QVERIFY(!called);
    }

    void queued_notifications_die_with_the_receiver()
    {
        bool called = false;
        auto receiver = std::make_unique<QObject>();
        EngineRegistry registry(receiver.get());
        const EngineRegistry::Handler relay = registry.relay([&](const QString&) { called = true; });
        std::thread worker([&] { relay("/tmp/a.png"); });
        worker.join();
        // Destroyed after the call was made but before any event is processed; Qt drops events
        // still posted to a deleted object.
        receiver.reset();
        QTest::qWait(100);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestEngineRegistry)
#include "test_engine_registry.moc"
