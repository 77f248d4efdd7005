#pragma once

#include "platform/keyboard_listener.h"
#include "platform/platform_services.h"
#include "support/screen_script.h"

#include <QObject>
#include <QWidget>

#include <memory>

// The platform objects a test hands to the core, as the entry point does.
class TestPlatform
{
public:
    // The running desktop's back ends, with a listener that never reports a
    // key unless another is given.
    static PlatformServices desktop(std::unique_ptr<KeyboardListener> listener = nullptr);
    // Grabs answered by script, which the engines poll; the rest as desktop().
    static PlatformServices scripted(
        std::shared_ptr<ScreenScript> script, std::unique_ptr<KeyboardListener> listener = nullptr);
};

// The control named name under parent, for tests that find controls by
// objectName as a user's tools do; null when there is none.
template <typename Control> Control* control(const QObject* parent, const char* name)
{
    return parent->findChild<Control*>(QLatin1String(name));
}

// The same, for a test that cannot go on without it: a missing control ends
// the test run with its name rather than a null dereference.
template <typename Control> Control* required_control(const QObject* parent, const char* name)
{
    Control* found = control<Control>(parent, name);
    if (!found)
        qFatal("no control named %s", name);
    return found;
}
