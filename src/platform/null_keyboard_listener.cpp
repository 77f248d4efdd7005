#include "platform/null_keyboard_listener.h"

#include <stdexcept>

void NullKeyboardListener::start(Callback, Callback, FailureCallback)
{
    throw std::runtime_error("system-wide key events are not available on this desktop");
}
