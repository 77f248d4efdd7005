#include "support/idle_keyboard_listener.h"

void IdleKeyboardListener::start(Callback, Callback)
{
}

void IdleKeyboardListener::stop()
{
}
