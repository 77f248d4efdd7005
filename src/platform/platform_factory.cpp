#include "platform/platform_factory.h"

#include "platform/desktop_folder_opener.h"
#include "platform/null_keyboard_listener.h"
#include "platform/null_screen_grabber.h"

#include <QGuiApplication>

namespace {

[[maybe_unused]] bool on_x11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

std::unique_ptr<ScreenGrabber> PlatformFactory::create_screen_grabber()
{
    return std::make_unique<NullScreenGrabber>();
}

std::unique_ptr<KeyboardListener> PlatformFactory::create_keyboard_listener()
{
    return std::make_unique<NullKeyboardListener>();
}

std::unique_ptr<FolderOpener> PlatformFactory::create_folder_opener()
{
    return std::make_unique<DesktopFolderOpener>();
}
