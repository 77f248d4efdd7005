/*
 * A listener whose start() throws on every call, so no callback is ever kept or run.
 */
#include "platform/null_keyboard_listener.h"

#include <stdexcept>
#include <utility>

NullKeyboardListener::NullKeyboardListener(QString advice)
    : _advice(std::move(advice))
{
}

void NullKeyboardListener::start(Callback, Callback, FailureCallback)
{
    throw std::runtime_error("system-wide key events are not available on this desktop");
}
