#pragma once

#include "platform/area_space.h"
#include "platform/change_source.h"
#include "platform/compositor_detector.h"
#include "platform/folder_opener.h"
#include "platform/keyboard_listener.h"
#include "platform/notifier.h"
#include "platform/screen_grabber.h"
#include "platform/shortcut_binder.h"

#include <memory>

/** The platform's facilities, made once by the entry point and handed to the core. */
struct PlatformServices
{
    /** Called once for every engine. */
    ScreenGrabberFactory create_screen_grabber;
    /** Called once for every engine that may monitor; may be empty, and the engines then poll. */
    ChangeSourceFactory create_change_source;
    /** May be null when the desktop offers no listener. */
    std::unique_ptr<KeyboardListener> keyboard_listener;
    std::unique_ptr<FolderOpener> folder_opener;
    std::unique_ptr<CompositorDetector> compositor_detector;
    /** May be null: nothing is shown. */
    std::unique_ptr<Notifier> notifier;
    /** May be null: the desktop lets no program set its keyboard shortcuts. */
    std::unique_ptr<ShortcutBinder> shortcut_binder;
    AreaSpace area_space = AreaSpace::device_pixels;
};
