#pragma once

#include "platform/notifier.h"

// org.freedesktop.Notifications on the session bus, which every Linux desktop
// serves. The call is sent without waiting for its reply, so a missing or
// hung notification service delays nothing.
class FreedesktopNotifier : public Notifier
{
public:
    void notify(const QString& summary, const QString& body) override;
};
