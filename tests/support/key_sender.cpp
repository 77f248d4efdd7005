/*
 * Turns a script of key steps into the arguments of one xdotool call, or has xdotool type plain
 * text, and waits for it to end. The whole script is translated before anything runs, so an
 * unknown name leaves no key half sent.
 */
#include "support/key_sender.h"

#include <QHash>
#include <QProcess>

int KeySender::keycode(const QString& name)
{
    static const QHash<QString, int> codes = {
        { QStringLiteral("ctrl_l"), 37 },
        { QStringLiteral("ctrl_r"), 105 },
        { QStringLiteral("shift_l"), 50 },
        { QStringLiteral("shift_r"), 62 },
        { QStringLiteral("alt_l"), 64 },
        { QStringLiteral("alt_r"), 108 },
        { QStringLiteral("super_l"), 133 },
        { QStringLiteral("super_r"), 134 },
        { QStringLiteral("caps_lock"), 66 },
        { QStringLiteral("return"), 36 },
        { QStringLiteral("space"), 65 },
        { QStringLiteral("f5"), 71 },
        { QStringLiteral("c"), 54 },
        { QStringLiteral("j"), 44 },
        { QStringLiteral("k"), 45 },
        { QStringLiteral("1"), 10 },
        { QStringLiteral("unmapped"), 93 },
    };
    bool number = false;
    const int code = name.toInt(&number);
    // Names match in any case; -1 marks an unknown one, which send refuses.
    return number ? code : codes.value(name.toLower(), -1);
}

int KeySender::event_count(const QString& script)
{
    int count = 0;
    // "+ctrl_l c -ctrl_l" gives 1 + 2 + 1 = 4. Names are not checked here.
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts))
        count += step.startsWith('+') || step.startsWith('-') ? 1 : 2;
    return count;
}

bool KeySender::send(const QString& script)
{
    QStringList arguments;
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
        const bool press = step.startsWith('+');
        const bool release = step.startsWith('-');
        const int code = keycode(press || release ? step.mid(1) : step);
        if (code < 0)
            return false;
        // The same script becomes "keydown 37 key 54 keyup 37".
        arguments << (press ? QStringLiteral("keydown")
                : release   ? QStringLiteral("keyup")
                            : QStringLiteral("key"))
                  << QString::number(code);
    }
    // An empty script succeeds without running xdotool.
    return arguments.isEmpty() || _xdotool(arguments);
}

bool KeySender::type(const QString& text)
{
    return _xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

bool KeySender::_xdotool(const QStringList& arguments)
{
    // Execute returns a negative number when xdotool cannot be started or crashes, so that fails
    // like a nonzero exit code.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}
