#include "core/application_core.h"
#include "platform/platform_factory.h"
#include "platform/support_folder.h"
#include "ui/main_window.h"
#include "utils/engine_log.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    EngineLog::install_message_handler();

    std::unique_ptr<SettingsManager> settings_manager;
    try {
        const QString support_folder = SupportFolder::path();
        if (!QDir().mkpath(support_folder))
            throw std::runtime_error("could not create folder " + support_folder.toStdString());
        settings_manager = std::make_unique<SettingsManager>(QDir(support_folder).filePath("settings.json"));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    QApplication application(argc, argv);
    // Desktops match the window to data/tarnwick.desktop by this name; the
    // icon goes into _NET_WM_ICON for those that take the window's own.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tarnwick.svg")));
    ApplicationCore core(*settings_manager, PlatformFactory::create_services());
    int status = 0;
    {
        MainWindow window(core);
        window.show();
        status = application.exec();
    }
    return core.leave(status);
}
