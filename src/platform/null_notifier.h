#pragma once

#include "platform/notifier.h"

// Where there is no desktop to tell, such as a command run over ssh.
class NullNotifier : public Notifier
{
public:
    void notify(const QString&, const QString&) override { }
};
