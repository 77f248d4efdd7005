#pragma once

#include "platform/change_source.h"

// Reports nothing, so that its user looks at the screen at a steady pace: for
// desktops that cannot tell when pixels change, and for callers that choose to
// poll.
class NullChangeSource : public ChangeSource
{
public:
    // Why no changes come, for the user's log; empty when polling was chosen.
    explicit NullChangeSource(QString failure = {});

    bool watch(const QRect& area, Listener on_change) override;
    void unwatch() override;
    Changes take_changes() override;
    bool is_live() const override;
    QString failure() const override;

private:
    QString _failure;
};
