/*
 * Assembles the services for a test from the factory's own, replacing single members. scripted()
 * builds on desktop(), so a change to the keyboard listener there reaches both.
 */
#include "support/test_platform.h"

#include "platform/platform_factory.h"
#include "support/idle_keyboard_listener.h"
#include "support/scripted_grabber.h"

PlatformServices TestPlatform::desktop(std::unique_ptr<KeyboardListener> listener)
{
    PlatformServices services = PlatformFactory::create_services();
    services.keyboard_listener = listener ? std::move(listener) : std::make_unique<IdleKeyboardListener>();
    return services;
}

PlatformServices TestPlatform::scripted(
    std::shared_ptr<ScreenScript> script, std::unique_ptr<KeyboardListener> listener)
{
    PlatformServices services = desktop(std::move(listener));
    // The lambda keeps a share of script, so the grabbers it makes all answer from one script,
    // which lives at least as long as the lambda.
    services.create_screen_grabber = [script] { return std::make_unique<ScriptedGrabber>(script); };
    // The real screen's changes say nothing about the scripted one: the engines poll it.
    services.create_change_source = nullptr;
    return services;
}
