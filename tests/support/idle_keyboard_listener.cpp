/*
 * Does nothing in either call; the callbacks are never kept or called.
 */
#include "support/idle_keyboard_listener.h"

void IdleKeyboardListener::start(Callback, Callback, FailureCallback)
{
}

void IdleKeyboardListener::stop()
{
}
