#include "platform/platform_factory.h"

#include "platform/desktop_folder_opener.h"
#include "platform/fixed_compositor_detector.h"
#include "platform/null_change_source.h"
#include "platform/null_keyboard_listener.h"
#include "platform/null_notifier.h"
#include "platform/null_screen_grabber.h"
#include "platform/platform_services.h"
#include "platform/support_folder.h"
#ifdef TARNWICK_HAVE_SESSION_BUS
#include "platform/freedesktop_notifier.h"
#include "platform/gnome/gnome_shortcut_binder.h"
#endif
// The command line's own shots need X11's grabber alone: the rest of the
// back end brings libraries of its own, the keyboard's above all.
#if defined(TARNWICK_HAVE_X11) && !defined(TARNWICK_HAVE_X11_GRABBER)
#define TARNWICK_HAVE_X11_GRABBER
#endif
#ifdef TARNWICK_HAVE_X11_GRABBER
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen_grabber.h"
#endif
#ifdef TARNWICK_HAVE_X11
#include "platform/x11/x11_compositor_detector.h"
#include "platform/x11/x11_damage_change_source.h"
#include "platform/x11/x11_damage_reader.h"
#include "platform/x11/x11_keyboard_listener.h"
#endif
#ifdef TARNWICK_HAVE_WAYLAND
#include "platform/wayland/portal_screencast.h"
#include "platform/wayland/screencast_still_detector.h"
#include "platform/wayland/wayland_change_source.h"
#include "platform/wayland/wayland_screen_grabber.h"
#include "platform/wayland/wayland_screencast.h"

#include <QDBusConnection>
#endif

#include <QCoreApplication>
#include <QVariant>

#include <mutex>

namespace {

// On X11 the area text is in device pixels of the root window, as xwininfo,
// xdotool, scrot and ffmpeg give them: a rectangle copied from one of them
// grabs exactly that, and a fractional scale factor cannot leave a device
// pixel out of reach. The back ends then map nothing.
[[maybe_unused]] const QPoint root_origin(0, 0);
[[maybe_unused]] constexpr double device_pixels = 1.0;

#ifdef TARNWICK_HAVE_WAYLAND
std::shared_ptr<WaylandScreencast> new_screencast()
{
    // A connection of its own: the shared one delivers no signal, the
    // portal's answers among them, until the main thread's event loop runs,
    // and a single shot from the command line never runs one.
    return std::make_shared<WaylandScreencast>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tarnwick-screencast")),
        SupportFolder::screencast_token_file());
}
#endif

// GNOME's schemas are often installed beside other desktops, which never
// read them; the desktop says its own name.
[[maybe_unused]] bool is_gnome()
{
    return qgetenv("XDG_CURRENT_DESKTOP").split(':').contains("GNOME");
}

QString unavailable_reason(const QString& reason)
{
    return reason.isEmpty() ? QStringLiteral("screen capture is not available on this desktop") : reason;
}

} // namespace

// The connections to the desktop that everything made from one factory call
// shares, each opened at its first use and kept from then on: a connection for
// each engine, single shot or question failed on a busy X server.
struct PlatformFactory::SharedConnections
{
#ifdef TARNWICK_HAVE_X11_GRABBER
    std::mutex lock;
    std::shared_ptr<X11Connection> x11;

    // One that was lost, or that could not be opened, is opened anew for the next to ask.
    std::shared_ptr<X11Connection> x11_connection()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!x11 || !x11->is_live())
            x11 = std::make_shared<X11Connection>();
        return x11;
    }
#endif
#ifdef TARNWICK_HAVE_X11
    std::shared_ptr<X11DamageReader> x11_damage;

    std::shared_ptr<X11DamageReader> x11_damage_reader()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!x11_damage || !x11_damage->failure().isEmpty())
            x11_damage = std::make_shared<X11DamageReader>();
        return x11_damage;
    }
#endif
#ifdef TARNWICK_HAVE_WAYLAND
    std::mutex wayland_lock;
    std::shared_ptr<WaylandScreencast> screencast;

    // Made at the first use, by whichever comes first, and shared.
    std::shared_ptr<WaylandScreencast> wayland_screencast()
    {
        std::lock_guard<std::mutex> hold(wayland_lock);
        if (!screencast)
            screencast = new_screencast();
        return screencast;
    }
#endif
};

bool PlatformFactory::known_without_bus()
{
    return !qEnvironmentVariableIsEmpty("TARNWICK_PLATFORM") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

PlatformFactory::Desktop PlatformFactory::running_desktop(QString* reason)
{
    const QString chosen = qEnvironmentVariable("TARNWICK_PLATFORM").trimmed().toLower();
    if (chosen == QLatin1String("x11"))
        return Desktop::x11;
    if (chosen == QLatin1String("wayland"))
        return Desktop::wayland;
    if (!chosen.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("TARNWICK_PLATFORM must be x11 or wayland, not \"%1\"")
                          .arg(qEnvironmentVariable("TARNWICK_PLATFORM"));
        return Desktop::unknown;
    }

    // The command-line program has no GUI application, nor the GUI library,
    // so as to start in the time of the quickest one-shot tools: the
    // displays in the environment tell the desktop there. A GUI application
    // tells its platform through a property, which needs no GUI library here.
    const QCoreApplication* application = QCoreApplication::instance();
    const QVariant platform = application ? application->property("platformName") : QVariant();
    if (platform.isValid()) {
        const QString name = platform.toString();
        if (name.startsWith(QLatin1String("wayland")))
            return Desktop::wayland;
        if (name != QLatin1String("xcb"))
            return Desktop::unknown;
    }
    const bool has_x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool has_wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (has_wayland && !has_x11 && !platform.isValid())
        return Desktop::wayland;
#ifdef TARNWICK_HAVE_WAYLAND
    // An X server inside a Wayland session sees only the windows of X
    // programs: the portal, where there is one, sees the whole screen.
    // Asked once: the services ask for the desktop one after another, and a
    // session with no portal would make each wait for its answer.
    static const bool portal_offered
        = !known_without_bus() && PortalScreencast::is_offered(QDBusConnection::sessionBus(), std::chrono::seconds(2));
    if (portal_offered)
        return Desktop::wayland;
#endif
    if (has_x11)
        return Desktop::x11;
    return Desktop::unknown;
}

std::unique_ptr<ScreenGrabber> PlatformFactory::create_screen_grabber()
{
    return create_capture().create_screen_grabber();
}

std::unique_ptr<ChangeSource> PlatformFactory::create_change_source()
{
    return create_capture().create_change_source();
}

PlatformFactory::Capture PlatformFactory::create_capture()
{
    return capture_sharing(std::make_shared<SharedConnections>());
}

PlatformFactory::Capture PlatformFactory::capture_sharing(
    [[maybe_unused]] const std::shared_ptr<SharedConnections>& shared)
{
    QString reason;
    switch (running_desktop(&reason)) {
    case Desktop::x11:
#ifdef TARNWICK_HAVE_X11_GRABBER
        return { [shared] {
                    return std::make_unique<X11ScreenGrabber>(shared->x11_connection(), root_origin, device_pixels);
                },
#ifdef TARNWICK_HAVE_X11
            [shared] {
                return std::make_unique<X11DamageChangeSource>(shared->x11_damage_reader(), root_origin, device_pixels);
            } };
#else
            [] { return std::make_unique<NullChangeSource>(QStringLiteral("this build of Tarnwick only takes shots")); } };
#endif
#else
        reason = QStringLiteral("this build of Tarnwick cannot capture an X11 desktop");
        break;
#endif
    case Desktop::wayland: {
#ifdef TARNWICK_HAVE_WAYLAND
        return { [shared] { return std::make_unique<WaylandScreenGrabber>(shared->wayland_screencast()); },
            [shared] { return std::make_unique<WaylandChangeSource>(shared->wayland_screencast()); } };
#else
        reason = QStringLiteral("this build of Tarnwick cannot capture a Wayland desktop (it was built without "
                                "libpipewire-0.3)");
        break;
#endif
    }
    case Desktop::unknown:
        break;
    }
    return { [reason] { return std::make_unique<NullScreenGrabber>(unavailable_reason(reason)); },
        [] {
            return std::make_unique<NullChangeSource>(QStringLiteral("this desktop does not report screen changes"));
        } };
}

std::unique_ptr<KeyboardListener> PlatformFactory::create_keyboard_listener()
{
    switch (running_desktop()) {
    case Desktop::x11:
#ifdef TARNWICK_HAVE_X11
        return std::make_unique<X11KeyboardListener>();
#else
        break;
#endif
    case Desktop::wayland:
        // Wayland shows a program only the keys typed into its own windows;
        // the desktop runs a command for a key instead.
        return std::make_unique<NullKeyboardListener>(
            QStringLiteral("On Wayland, bind a key to `tarnwick --single-shot` in your desktop's keyboard settings."));
    case Desktop::unknown:
        break;
    }
    return std::make_unique<NullKeyboardListener>();
}

std::unique_ptr<ShortcutBinder> PlatformFactory::create_shortcut_binder()
{
    // On X11 the program hears the keys itself.
#ifdef TARNWICK_HAVE_SESSION_BUS
    if (running_desktop() == Desktop::wayland && is_gnome())
        return GnomeShortcutBinder::create();
#endif
    return nullptr;
}

AreaSpace PlatformFactory::area_space()
{
    return running_desktop() == Desktop::wayland ? AreaSpace::logical_pixels : AreaSpace::device_pixels;
}

std::unique_ptr<FolderOpener> PlatformFactory::create_folder_opener()
{
    return std::make_unique<DesktopFolderOpener>();
}

std::unique_ptr<CompositorDetector> PlatformFactory::create_compositor_detector()
{
    return compositor_detector_sharing(std::make_shared<SharedConnections>());
}

std::unique_ptr<CompositorDetector> PlatformFactory::compositor_detector_sharing(
    [[maybe_unused]] const std::shared_ptr<SharedConnections>& shared)
{
#ifdef TARNWICK_HAVE_X11
    if (running_desktop() == Desktop::x11)
        return std::make_unique<X11CompositorDetector>([shared] { return shared->x11_connection(); });
#endif
#ifdef TARNWICK_HAVE_WAYLAND
    // GNOME Shell blends no full-screen window and puts any other below its
    // top bar, so the overlays paint the screen themselves; sway blends a
    // window as big as the output that it floats over the whole output.
    if (running_desktop() == Desktop::wayland && is_gnome())
        return std::make_unique<ScreencastStillDetector>([shared] { return shared->wayland_screencast(); });
#endif
    return std::make_unique<FixedCompositorDetector>(true);
}

std::unique_ptr<Notifier> PlatformFactory::create_notifier()
{
#ifdef TARNWICK_HAVE_SESSION_BUS
    return std::make_unique<FreedesktopNotifier>();
#else
    return std::make_unique<NullNotifier>();
#endif
}

PlatformServices PlatformFactory::create_services()
{
    PlatformServices services;
    const auto shared = std::make_shared<SharedConnections>();
    Capture capture = capture_sharing(shared);
    services.create_screen_grabber = std::move(capture.create_screen_grabber);
    services.create_change_source = std::move(capture.create_change_source);
    services.keyboard_listener = create_keyboard_listener();
    services.folder_opener = create_folder_opener();
    services.compositor_detector = compositor_detector_sharing(shared);
    services.notifier = create_notifier();
    services.shortcut_binder = create_shortcut_binder();
    services.area_space = area_space();
    return services;
}
