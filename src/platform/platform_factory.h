#pragma once

#include <memory>

class ChangeSource;
class CompositorDetector;
class FolderOpener;
class KeyboardListener;
class Notifier;
class ScreenGrabber;
struct PlatformServices;

// The one place that knows which back end serves the running desktop.
class PlatformFactory
{
public:
    static std::unique_ptr<ScreenGrabber> create_screen_grabber();
    static std::unique_ptr<ChangeSource> create_change_source();
    static std::unique_ptr<KeyboardListener> create_keyboard_listener();
    static std::unique_ptr<FolderOpener> create_folder_opener();
    static std::unique_ptr<CompositorDetector> create_compositor_detector();
    static std::unique_ptr<Notifier> create_notifier();
    // All of them, for the entry point. The grabber and the change source
    // need no GUI application: without one, the display in the environment
    // tells the desktop.
    static PlatformServices create_services();
};
