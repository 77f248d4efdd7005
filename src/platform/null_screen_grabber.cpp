#include "platform/null_screen_grabber.h"

#include <stdexcept>

void NullScreenGrabber::grab(const QRect&, Frame&)
{
    throw std::runtime_error("screen capture is not available on this desktop");
}
