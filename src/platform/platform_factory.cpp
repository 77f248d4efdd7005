#include "platform/platform_factory.h"

#include "platform/desktop_folder_opener.h"
#include "platform/fixed_compositor_detector.h"
#include "platform/freedesktop_notifier.h"
#include "platform/null_change_source.h"
#include "platform/null_keyboard_listener.h"
#include "platform/null_screen_grabber.h"
#include "platform/platform_services.h"
#ifdef TARNWICK_HAVE_X11
#include "platform/x11/x11_compositor_detector.h"
#include "platform/x11/x11_damage_change_source.h"
#include "platform/x11/x11_keyboard_listener.h"
#include "platform/x11/x11_screen_grabber.h"
#endif

#include <QCoreApplication>
#include <QVariant>

namespace {

[[maybe_unused]] bool on_x11()
{
    // The command-line program has no GUI application, nor the GUI library,
    // so as to start in the time of the quickest one-shot tools: the
    // display in the environment tells the desktop there. A GUI application
    // tells its platform through a property, which needs no GUI library here.
    const QCoreApplication* application = QCoreApplication::instance();
    const QVariant platform
        = application ? application->property("platformName") : QVariant();
    if (!platform.isValid())
        return !qEnvironmentVariableIsEmpty("DISPLAY");
    return platform.toString() == QLatin1String("xcb");
}

// On X11 the area text is in device pixels of the root window, as xwininfo,
// xdotool, scrot and ffmpeg give them: a rectangle copied from one of them
// grabs exactly that, and a fractional scale factor cannot leave a device
// pixel out of reach. The back ends then map nothing.
[[maybe_unused]] const QPoint root_origin(0, 0);
[[maybe_unused]] constexpr double device_pixels = 1.0;

} // namespace

std::unique_ptr<ScreenGrabber> PlatformFactory::create_screen_grabber()
{
#ifdef TARNWICK_HAVE_X11
    if (on_x11())
        return std::make_unique<X11ScreenGrabber>(root_origin, device_pixels);
#endif
    return std::make_unique<NullScreenGrabber>();
}

std::unique_ptr<ChangeSource> PlatformFactory::create_change_source()
{
#ifdef TARNWICK_HAVE_X11
    if (on_x11())
        return std::make_unique<X11DamageChangeSource>(root_origin, device_pixels);
#endif
    return std::make_unique<NullChangeSource>(QStringLiteral("this desktop does not report screen changes"));
}

std::unique_ptr<KeyboardListener> PlatformFactory::create_keyboard_listener()
{
#ifdef TARNWICK_HAVE_X11
    if (on_x11())
        return std::make_unique<X11KeyboardListener>();
#endif
    return std::make_unique<NullKeyboardListener>();
}

std::unique_ptr<FolderOpener> PlatformFactory::create_folder_opener()
{
    return std::make_unique<DesktopFolderOpener>();
}

std::unique_ptr<CompositorDetector> PlatformFactory::create_compositor_detector()
{
#ifdef TARNWICK_HAVE_X11
    if (on_x11())
        return std::make_unique<X11CompositorDetector>();
#endif
    return std::make_unique<FixedCompositorDetector>(true);
}

std::unique_ptr<Notifier> PlatformFactory::create_notifier()
{
    return std::make_unique<FreedesktopNotifier>();
}

PlatformServices PlatformFactory::create_services()
{
    PlatformServices services;
    services.create_screen_grabber = &PlatformFactory::create_screen_grabber;
    services.create_change_source = &PlatformFactory::create_change_source;
    services.keyboard_listener = create_keyboard_listener();
    services.folder_opener = create_folder_opener();
    services.compositor_detector = create_compositor_detector();
    services.notifier = create_notifier();
    return services;
}
