#pragma once

#include <QString>
#include <QStringList>

// Sends real key events into the X server with xdotool (XTest), by key code,
// so that left and right modifiers stay apart: "xdotool keydown Control_R"
// would press Control_L as well.
//
// A script is a list of steps separated by blanks: "+name" presses a key,
// "-name" releases it, and a bare "name" taps it (press and release). Names
// are those of keycode(); a number is taken as a key code.
class KeySender
{
public:
    // The key codes of the X server's default "pc105/us" keymap.
    static int keycode(const QString& name);

    // How many key events a script sends: one a press or release, two a tap.
    static int event_count(const QString& script);

    // Runs the script in one xdotool call; false when xdotool failed.
    static bool send(const QString& script);

    // Types text as a user would, into whichever window has the focus.
    static bool type(const QString& text);

private:
    static bool _xdotool(const QStringList& arguments);
};
