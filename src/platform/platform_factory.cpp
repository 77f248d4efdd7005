#include "platform/platform_factory.h"

#include "platform/desktop_folder_opener.h"
#include "platform/fixed_compositor_detector.h"
#include "platform/null_keyboard_listener.h"
#include "platform/null_screen_grabber.h"
#include "platform/platform_services.h"
#ifdef TARNWICK_HAVE_X11
#include "platform/x11/x11_compositor_detector.h"
#include "platform/x11/x11_keyboard_listener.h"
#include "platform/x11/x11_screen_grabber.h"
#endif

#include <QGuiApplication>
#include <QScreen>

namespace {

[[maybe_unused]] bool on_x11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

std::unique_ptr<ScreenGrabber> PlatformFactory::create_screen_grabber()
{
#ifdef TARNWICK_HAVE_X11
    if (on_x11()) {
        // Qt keeps a screen's top-left corner in native (root-window) pixels
        // and scales only its size, so the corner serves as the origin as is.
        QPoint origin;
        double ratio = 1.0;
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            origin = primary->geometry().topLeft();
            ratio = primary->devicePixelRatio();
        }
        return std::make_unique<X11ScreenGrabber>(origin, ratio);
    }
#endif
    return std::make_unique<NullScreenGrabber>();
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

PlatformServices PlatformFactory::create_services()
{
    PlatformServices services;
    services.create_screen_grabber = &PlatformFactory::create_screen_grabber;
    services.keyboard_listener = create_keyboard_listener();
    services.folder_opener = create_folder_opener();
    services.compositor_detector = create_compositor_detector();
    return services;
}
