#pragma once

#include "platform/screen_grabber.h"

#include <QString>

// Stands in where no grabber exists for the running desktop.
class NullScreenGrabber : public ScreenGrabber
{
public:
    // Why nothing can be grabbed, for the user; a general reason when empty.
    explicit NullScreenGrabber(QString reason = {});

    void grab(const QRect& area, Frame& frame) override;

private:
    QString _reason;
};
