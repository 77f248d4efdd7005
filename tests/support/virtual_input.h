#pragma once

#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>

// A mouse and a keyboard on the headless Wayland desktop of the environment
// (support/wayland/virtual_input.py): a headless compositor has none, and
// without them no window gets a pointer event or the keyboard. Start it
// before the application connects, so that the application finds the seat
// with both from the start. It ends with this object, or with the test
// process if that dies.
class VirtualInput
{
public:
    VirtualInput() = default;
    VirtualInput(const VirtualInput&) = delete;
    VirtualInput& operator=(const VirtualInput&) = delete;
    ~VirtualInput();

    // desktop_size is the size of the desktop in logical pixels, for
    // absolute moves. False, with error set, when it did not start.
    bool start(const QSize& desktop_size, QString* error);

    // For the moves after it, when the desktop changes size.
    void set_desktop_size(const QSize& size) { _desktop_size = size; }

    // Each returns once the compositor has handled the event; false when
    // the helper failed.
    bool move(const QPoint& point);
    bool press();
    bool release();
    bool click(const QPoint& point) { return move(point) && press() && release(); }
    // A key by its evdev code, pressed and released.
    bool key(int code);
    static constexpr int escape = 1;

private:
    bool _send(const QByteArray& command);
    bool _wait_for(const QByteArray& answer);

    QProcess _process;
    QSize _desktop_size;
};
