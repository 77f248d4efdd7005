#pragma once

#include <QString>

#include <functional>

/** The modifier a key stands for, whichever side of the keyboard it sits on. */
enum class KeyModifier {
    None,
    Control,
    Shift,
    /** Alt or Meta on a PC keyboard, Option on a Mac one. */
    Option,
    /** Super on a PC keyboard, Command on a Mac one. */
    Command,
};

/** One key going down or up anywhere on the desktop. */
struct KeyEvent
{
    /** The character the key types at the current shift level, or empty. */
    QString character;
    /** The key's name when it types no character (modifier, function and navigation keys), or empty. */
    QString name;
    /**
     * How the listener prints the key: its character, its name, or a key code
     * when it has neither. Keys are secrets; callers decide whether to show it.
     */
    QString text;
    /** The modifier this key is, left and right alike; None for every other key. */
    KeyModifier modifier = KeyModifier::None;
};

/**
 * Listens to key presses and releases system-wide, without taking them away
 * from the application that has the focus.
 */
class KeyboardListener
{
public:
    using Callback = std::function<void(const KeyEvent&)>;
    using FailureCallback = std::function<void(const QString& reason)>;

    virtual ~KeyboardListener() = default;

    /**
     * Starts delivering events; the callbacks run on the listener's own thread.
     *
     * on_failure runs at most once, on the listener's thread, when the listener
     * stops by itself (for example its display connection is lost); no key
     * event follows it. It never starts once stop() has been called, and
     * stop() returns only after one already under way has returned, so none
     * runs after stop(); on_failure must therefore neither call stop() nor
     * wait for the thread that does. on_failure may be empty. After a failure
     * the listener still needs stop() before it can start again.
     *
     * @throws std::runtime_error when the listener cannot start, for example
     * for lack of permission or of the needed display extension.
     */
    virtual void start(Callback on_press, Callback on_release, FailureCallback on_failure) = 0;

    /** Stops delivering events and joins the listener's thread. Safe to call twice. */
    virtual void stop() = 0;

    /**
     * Empty where a listener may hear keys system-wide. Where the desktop
     * lets no program do so, whatever the permissions, what the user does
     * instead, in one line; start() then always fails and is better not
     * tried. Spans between backticks are commands to type.
     */
    virtual QString advice_instead() const { return {}; }

    /**
     * Where on this desktop the user lets a program hear keys system-wide,
     * in one line, for a start() refused for lack of that permission. Empty
     * where the desktop has no such place: an X server lets every client
     * hear every key.
     */
    virtual QString permission_advice() const { return {}; }
};
