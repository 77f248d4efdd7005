#pragma once

#include "platform/area_space.h"
#include "platform/change_source.h"
#include "platform/screen_grabber.h"

#include <QString>

#include <memory>

class CompositorDetector;
class FolderOpener;
class KeyboardListener;
class Notifier;
class ShortcutBinder;
struct PlatformServices;

// The one place that knows which back end serves the running desktop. It is
// built twice: with every back end, and for the command line's own shots with
// X11's grabber alone, which needs neither the session bus nor Wayland's
// libraries, nor those of X11's keyboard and change reports.
class PlatformFactory
{
public:
    enum class Desktop { x11, wayland, unknown };

    // The running desktop: TARNWICK_PLATFORM ("x11" or "wayland") when set,
    // else the GUI application's platform, else the displays in the
    // environment. With both displays set (an X server inside a Wayland
    // session), Wayland when its portal offers screen casts. When unknown,
    // reason says why, where there is something to say.
    static Desktop running_desktop(QString* reason = nullptr);
    // Whether the environment alone tells the desktop: with no Wayland
    // display, or with TARNWICK_PLATFORM. Otherwise the session bus is asked,
    // and only a factory built with it can tell.
    static bool known_without_bus();

    // Each grabber made this way opens a screen cast of its own on Wayland.
    static std::unique_ptr<ScreenGrabber> create_screen_grabber();
    static std::unique_ptr<ChangeSource> create_change_source();

    // The grabbers and change sources of one run: on Wayland they share one
    // screen cast, so that the desktop asks the user once; on X11 one
    // connection for the grabbers and one for the change sources, kept for
    // as long as any of them lives.
    struct Capture
    {
        ScreenGrabberFactory create_screen_grabber;
        ChangeSourceFactory create_change_source;
    };
    static Capture create_capture();

    static std::unique_ptr<KeyboardListener> create_keyboard_listener();
    static std::unique_ptr<FolderOpener> create_folder_opener();
    static std::unique_ptr<CompositorDetector> create_compositor_detector();
    static std::unique_ptr<Notifier> create_notifier();
    // Where the desktop hears the keys for the program and lets it write
    // the binding (GNOME on Wayland); null elsewhere.
    static std::unique_ptr<ShortcutBinder> create_shortcut_binder();
    // The unit of area text on the running desktop.
    static AreaSpace area_space();
    // All of them, for the entry point, sharing their connections to the
    // desktop. The grabber and the change source need no GUI application:
    // without one, the display in the environment tells the desktop.
    static PlatformServices create_services();

private:
    struct SharedConnections;
    static Capture capture_sharing(const std::shared_ptr<SharedConnections>& shared);
    static std::unique_ptr<CompositorDetector> compositor_detector_sharing(
        const std::shared_ptr<SharedConnections>& shared);
};
