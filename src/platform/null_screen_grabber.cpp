/*
 * A grabber whose grab() always throws, with the constructor's reason or a general one, leaving
 * the frame untouched.
 */
#include "platform/null_screen_grabber.h"

#include <stdexcept>

NullScreenGrabber::NullScreenGrabber(QString reason)
    : _reason(std::move(reason))
{
}

void NullScreenGrabber::grab(const QRect&, Frame&)
{
    if (!_reason.isEmpty())
        throw std::runtime_error(_reason.toStdString());
    throw std::runtime_error("screen capture is not available on this desktop");
}
