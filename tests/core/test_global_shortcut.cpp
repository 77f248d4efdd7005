/*
 * Drives GlobalShortcut with scripted key events from a fake listener and checks what it triggers,
 * warns and logs. A test builds the shortcut with _make() or _make_with_fake(), arms it, starts
 * the listener and feeds keys through the shared Hooks, which the test can still reach once the
 * listener has moved into the shortcut. Signals end up in _log, _warnings and _triggered by way of
 * _receiver, which lives on the test's thread, so what another thread emits arrives only when
 * events are processed. init() and cleanup() give each test a fresh set of objects.
 */
#include "core/event_log.h"
#include "core/global_shortcut.h"
#include "support/fake_shortcut_listener.h"

#include <QHash>
#include <QThread>
#include <QtTest>

#include <memory>
#include <thread>
#include <utility>

using Hooks = FakeShortcutListener::Hooks;

namespace {

// A key as the platform's listener reports it, from a script step: a
// modifier or key name ("ctrl", "ctrl_r", "alt", "shift", "cmd", "f5",
// "return"), "name:X" for a key named X, "code:N" for a key known only by
// its code, or the character a key types.
KeyEvent key_from(const QString& step)
{
    // Left and right keys differ in name but share one KeyModifier: "ctrl_r" gives Control_R with
    // KeyModifier::Control, just as "ctrl" gives Control_L.
    static const QHash<QString, std::pair<QString, KeyModifier>> names = {
        { QStringLiteral("ctrl"), { QStringLiteral("Control_L"), KeyModifier::Control } },
        { QStringLiteral("ctrl_r"), { QStringLiteral("Control_R"), KeyModifier::Control } },
        { QStringLiteral("alt"), { QStringLiteral("Alt_L"), KeyModifier::Option } },
        { QStringLiteral("alt_r"), { QStringLiteral("Alt_R"), KeyModifier::Option } },
        { QStringLiteral("shift"), { QStringLiteral("Shift_L"), KeyModifier::Shift } },
        { QStringLiteral("shift_r"), { QStringLiteral("Shift_R"), KeyModifier::Shift } },
        { QStringLiteral("cmd"), { QStringLiteral("Super_L"), KeyModifier::Command } },
        { QStringLiteral("f5"), { QStringLiteral("F5"), KeyModifier::None } },
        { QStringLiteral("return"), { QStringLiteral("Return"), KeyModifier::None } },
    };
    KeyEvent key;
    if (names.contains(step)) {
        key.name = names.value(step).first;
        key.text = key.name;
        key.modifier = names.value(step).second;
    } else if (step.startsWith(QLatin1String("name:"))) {
        // Both prefixes, "name:" and "code:", are five characters long, so mid(5) leaves what
        // follows the colon.
        key.name = step.mid(5);
        key.text = key.name;
    } else if (step.startsWith(QLatin1String("code:"))) {
        // Name and character stay unset here: "code:44" yields a key described by the text
        // "keycode 44" and nothing else.
        key.text = QStringLiteral("keycode ") + step.mid(5);
    } else {
        // Whatever matched nothing above lands here, so a misspelt step such as "ctlr" becomes a
        // character key with that text and raises no error.
        key.character = step;
        key.text = step;
    }
    return key;
}

// The log lines that name a key, and where the name starts.
const QStringList key_naming_prefixes = {
    QStringLiteral("Key pressed: "),
    QStringLiteral("Key released: "),
    QStringLiteral("Character key pressed: "),
    QStringLiteral("Non-character key pressed: "),
    QStringLiteral("Checking shortcut match for key: "),
    QStringLiteral("Unknown key type: "),
    QStringLiteral("Key mismatch: got '"),
};

// A listener on a desktop that has a place where the user grants the
// permission to hear keys.
class ListenerWithPermissionPlace : public FakeShortcutListener
{
public:
    // Shares the hooks like the plain fake, so a refusal set by the test works the same way; the
    // place is the one thing that differs.
    ListenerWithPermissionPlace(std::shared_ptr<Hooks> hooks, QString place)
        : FakeShortcutListener(std::move(hooks))
        , _place(std::move(place))
    {
    }

    QString permission_advice() const override { return _place; }

private:
    QString _place;
};

} // namespace

// Qt Test runs all slots on one object of this class, so whatever a test leaves in the fields
// would reach the next one if init() did not reset it. Tests that play keys on the test's own
// thread can check results at once; those that use a std::thread must let the event loop run
// first.
class TestGlobalShortcut : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<EventLog> _event_log;
    // Held by the test as well as by the fake listener, so that starts and stops can still be
    // counted after the shortcut and its listener are gone.
    std::shared_ptr<Hooks> _hooks;
    std::unique_ptr<GlobalShortcut> _shortcut;
    // Receives on this thread what the shortcut says, queued when it speaks
    // from another one.
    std::unique_ptr<QObject> _receiver;
    // One entry per logged line, in order of arrival; contains() and count() on it therefore
    // compare whole lines, not parts of them.
    QStringList _log;
    QStringList _warnings;
    int _triggered = 0;
    // Turns false for the rest of the test once a warning or trigger handler runs on another
    // thread. The log handler does not feed it.
    bool _all_on_this_thread = true;
    // The modifiers last armed, kept so that the "key=" and "tick=" steps of _play() can arm again
    // without losing them.
    QString _ticked;

    // Takes over the listener, which may be null for a desktop that has none. The signals are
    // connected after the shortcut is built, so what its constructor might log is not recorded.
    // Passing _receiver as context lets Qt choose for each emission: a direct call on the test's
    // thread, a queued one from any other.
    void _make(std::unique_ptr<KeyboardListener> listener)
    {
        _shortcut = std::make_unique<GlobalShortcut>(std::move(listener), *_event_log);
        // thread() is the thread this test object lives on, and &= keeps an earlier false from
        // being overwritten.
        const auto on_this_thread = [this] { _all_on_this_thread &= QThread::currentThread() == thread(); };
        connect(
            _event_log.get(), &EventLog::event_logged, _receiver.get(), [this](const QString& line) { _log << line; });
        connect(
            _shortcut.get(), &GlobalShortcut::warning, _receiver.get(), [this, on_this_thread](const QString& text) {
                on_this_thread();
                _warnings << text;
            });
        connect(_shortcut.get(), &GlobalShortcut::triggered, _receiver.get(), [this, on_this_thread] {
            on_this_thread();
            ++_triggered;
        });
    }

    void _make_with_fake() { _make(std::make_unique<FakeShortcutListener>(_hooks)); }

    // Arms the modifiers named in ticked with the key field's text.
    void _arm(const QString& ticked, const QString& key)
    {
        _ticked = ticked;
        // The order of the names does not matter, since each is looked up by contains(); a name
        // other than these four is ignored.
        const QStringList names = ticked.split(' ', Qt::SkipEmptyParts);
        _shortcut->arm(names.contains(QLatin1String("ctrl")), names.contains(QLatin1String("alt")),
            names.contains(QLatin1String("shift")), names.contains(QLatin1String("cmd")), key);
    }

    // Plays a script as the listener's thread would: "+k" presses key k,
    // "-k" releases it, a bare "k" taps it (keys as key_from() reads them).
    // Steps the user takes in the window meanwhile: "key=K" arms another
    // key, "tick=m" adds a modifier, "disable" and "enable".
    bool _play(const QString& script)
    {
        // Steps are split at blanks, so no step can contain one. A leading plus or minus is read
        // as press or release, which means those two characters cannot be tapped as keys. "key="
        // with nothing after it arms an empty key.
        for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
            // Steps taken in the window leave this true, as they do not pass through the listener.
            bool delivered = true;
            if (step.startsWith(QLatin1String("key=")))
                _arm(_ticked, step.mid(4));
            else if (step.startsWith(QLatin1String("tick=")))
                _arm(_ticked + ' ' + step.mid(5), _shortcut->required_key());
            else if (step == QLatin1String("disable") || step == QLatin1String("enable"))
                _shortcut->set_enabled(step == QLatin1String("enable"));
            else if (step.startsWith('+'))
                delivered = _hooks->press(key_from(step.mid(1)));
            else if (step.startsWith('-'))
                delivered = _hooks->release(key_from(step.mid(1)));
            else
                delivered = _hooks->press(key_from(step)) && _hooks->release(key_from(step));
            // Ends the script at the first key that found no one to receive it, so the caller's
            // QVERIFY fails instead of counting shots from a script that was cut short.
            if (!delivered)
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init()
    {
        // The log must exist before _make() runs, because the shortcut is constructed with a
        // reference to it.
        _event_log = std::make_unique<EventLog>();
        _hooks = std::make_shared<Hooks>();
        _receiver = std::make_unique<QObject>();
        _log.clear();
        _warnings.clear();
        _triggered = 0;
        _all_on_this_thread = true;
        _ticked.clear();
    }

    void cleanup()
    {
        // The shortcut goes first: it refers to the event log, and it stops its listener on the
        // way out, which must not find the log already destroyed.
        _shortcut.reset();
        // Destroying the receiver makes Qt discard calls still queued for it, so a late signal
        // cannot show up in the next test's fields.
        _receiver.reset();
        _event_log.reset();
    }

    void arm_logs_the_combination_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("key_field");
        QTest::addColumn<QString>("modifiers");
        QTest::addColumn<QString>("key");

        QTest::newRow("default") << "ctrl alt shift"
                                 << "c"
                                 << "[ctrl, alt, shift]"
                                 << "C";
        // Names are given in reverse order but logged as ctrl, alt, shift, cmd, and the field's "
        // k " becomes "K": blanks cut off, then upper case.
        QTest::newRow("all four, key with blanks") << "cmd shift alt ctrl"
                                                   << " k "
                                                   << "[ctrl, alt, shift, cmd]"
                                                   << "K";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "[]"
                                 << "";
    }

    void arm_logs_the_combination()
    {
        QFETCH(QString, ticked);
        QFETCH(QString, key_field);
        QFETCH(QString, modifiers);
        QFETCH(QString, key);

        _make_with_fake();
        _arm(ticked, key_field);
        // Compares the whole log, so an extra line, a missing one or a changed order fails as
        // well.
        QCOMPARE(_log,
            QStringList({ QStringLiteral("Setting up keyboard shortcut"),
                QStringLiteral("Required modifiers: %1").arg(modifiers),
                QStringLiteral("Required key: %1").arg(key) }));
        QCOMPARE(_shortcut->required_key(), key);
        ShortcutMatcher::Modifiers expected;
        for (const QString& name : ticked.split(' ', Qt::SkipEmptyParts))
            expected.insert(name.toStdString());
        QVERIFY(_shortcut->required_modifiers() == expected);
        QCOMPARE(_warnings, QStringList());
    }

    void matching_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("shots");
        // A line the log must hold; empty for none.
        QTest::addColumn<QString>("line");

        const QString three = QStringLiteral("ctrl alt shift");
        const QString any;
        // The key is armed as J and typed as j, so this row also needs matching to disregard case.
        QTest::newRow("three modifiers with J fire once")
            << three << "J"
            << "+ctrl +alt +shift j -shift -alt -ctrl" << 1 << "Shortcut match found!";
        QTest::newRow("right-hand modifiers")
            << three << "C"
            << "+ctrl_r +alt_r +shift_r c -shift_r -alt_r -ctrl_r" << 1 << "Character key pressed: C";
        QTest::newRow("alt missing") << three << "J"
                                     << "+ctrl +shift j -shift -ctrl" << 0 << "Missing modifiers: [alt]";
        // Shift is held, which leaves ctrl and alt; the log lists them in the order used for the
        // required modifiers.
        QTest::newRow("two missing") << three << "J"
                                     << "+shift j -shift" << 0 << "Missing modifiers: [ctrl, alt]";
        QTest::newRow("an extra modifier still fires")
            << three << "J"
            << "+ctrl +alt +shift +cmd j -cmd -shift -alt -ctrl" << 1 << "Cmd modifier added";
        // Three taps give three shots: plain, with shift and with ctrl. Held modifiers that were
        // not asked for do not stop a match.
        QTest::newRow("no modifiers required: every J fires") << ""
                                                              << "J"
                                                              << "j +shift J -shift +ctrl j -ctrl" << 3 << any;
        QTest::newRow("armed in lower case, typed either way") << "ctrl"
                                                               << "j"
                                                               << "+ctrl J j -ctrl" << 2 << "Required key: J";
        QTest::newRow("other key") << "ctrl"
                                   << "J"
                                   << "+ctrl k -ctrl" << 0 << "Key mismatch: got '<key>', expected 'J'";
        // F5 must be compared as a whole name; looking at its first letter alone would fire for
        // the armed F.
        QTest::newRow("named key starting with the armed letter") << ""
                                                                  << "F"
                                                                  << "f5" << 0 << any;
        QTest::newRow("key known only by its code") << ""
                                                    << "J"
                                                    << "code:44" << 0 << "Unknown key type: <key>";
        // The script taps a character, two named keys and a key with just a code while ctrl is
        // held, so an empty armed key must not match an event whose character or name is unset.
        QTest::newRow("empty key never fires") << "ctrl"
                                               << ""
                                               << "+ctrl j c f5 return code:93 -ctrl" << 0 << "Required key: ";
        QTest::newRow("empty key and no modifiers never fire") << ""
                                                               << ""
                                                               << "j f5 return +ctrl -ctrl code:93" << 0 << any;
        // Ctrl stays down across the change of key: the first j fires, the second no longer
        // matches, and k fires, which makes 2. Arming must therefore not forget held modifiers.
        QTest::newRow("J changed to K") << "ctrl"
                                        << "J"
                                        << "+ctrl j key=K j k -ctrl" << 2 << "Required key: K";
        QTest::newRow("key emptied") << "ctrl"
                                     << "J"
                                     << "+ctrl j key= j -ctrl" << 1 << any;
        // The first j fires with ctrl alone, the second lacks the newly required cmd and logs it,
        // and the third fires with both held, giving 2.
        QTest::newRow("ticking Cmd makes it required")
            << "ctrl"
            << "J"
            << "+ctrl j tick=cmd j +cmd j -cmd -ctrl" << 2 << "Missing modifiers: [cmd]";
        // Modifiers count by their state when the key goes down, so ctrl released just before j is
        // missing.
        QTest::newRow("modifier let go before the key") << "ctrl"
                                                        << "J"
                                                        << "+ctrl -ctrl j" << 0 << "Missing modifiers: [ctrl]";
        // Left and right count as one modifier, as they always have.
        QTest::newRow("left ctrl let go while right ctrl is down")
            << "ctrl"
            << "J"
            << "+ctrl_r +ctrl -ctrl j -ctrl_r" << 0 << "Missing modifiers: [ctrl]";
        QTest::newRow("disabled: the combination does nothing")
            << "ctrl"
            << "J"
            << "disable +ctrl j -ctrl" << 0 << "Shortcut key capture disabled";
        // The release went unseen, so ctrl stays held until pressed and released again.
        QTest::newRow("disabled while held")
            << "ctrl"
            << "J"
            << "+ctrl disable -ctrl enable j +ctrl -ctrl j" << 1 << "Shortcut key capture enabled";
    }

    // Plays one row's script and compares the number of triggers, the number of trigger lines in
    // the log and, where the row names one, a single expected line.
    void matching()
    {
        QFETCH(QString, ticked);
        QFETCH(QString, key);
        QFETCH(QString, script);
        QFETCH(int, shots);
        QFETCH(QString, line);

        _make_with_fake();
        _arm(ticked, key);
        _shortcut->start_listener();
        QVERIFY(_play(script));

        // No waiting is needed, because the script ran on this thread and the signals were handled
        // directly during _play().
        QCOMPARE(_triggered, shots);
        QCOMPARE(_log.count(QStringLiteral("Shortcut matched! Triggering screenshot")), shots);
        if (!line.isEmpty())
            QVERIFY2(_log.contains(line), qPrintable(_log.join('\n')));
        QCOMPARE(_warnings, QStringList());
    }

    // Keys pressed while capture is off are none of the application's
    // business, not even to log.
    void disabled_shortcut_ignores_keys_entirely()
    {
        _make_with_fake();
        _arm(QStringLiteral("ctrl"), QStringLiteral("J"));
        _shortcut->start_listener();
        QVERIFY(_play(QStringLiteral("+ctrl disable")));
        // Taken after "disable" has been logged, so that mid(before) holds just what the following
        // keys added.
        const int before = _log.size();
        // The steps are still delivered, as QVERIFY demands, so an unchanged log means that the
        // shortcut ignored the keys and not that the listener had stopped.
        QVERIFY(_play(QStringLiteral("j -ctrl +shift s code:93")));
        QCOMPARE(_log.mid(before), QStringList());
        QCOMPARE(_triggered, 0);
        // Neither the release of ctrl nor the press of shift was seen.
        QVERIFY(_play(QStringLiteral("enable j -shift")));
        QCOMPARE(_triggered, 1);
        QVERIFY2(_log.contains(QStringLiteral("Current modifiers: [ctrl]")), qPrintable(_log.join('\n')));
    }

    void log_names_only_modifiers_and_the_armed_key_data()
    {
        QTest::addColumn<QString>("armed");
        QTest::addColumn<QString>("key");
        // What of the key must never show; empty when the log may name it.
        QTest::addColumn<QString>("secret");

        // A character outside ASCII cannot appear by chance in the fixed wording of the log, so
        // finding it would mean that the key leaked.
        QTest::newRow("typed character") << "J"
                                         << "é"
                                         << "é";
        // The secret is written in lower case on purpose: the search for it ignores case and so
        // finds the name in any spelling.
        QTest::newRow("named key") << "J"
                                   << "name:Swordfish"
                                   << "swordfish";
        // Just the number is secret; "93" must not appear, whatever words stand around it.
        QTest::newRow("key known only by its code") << "J"
                                                    << "code:93"
                                                    << "93";
        QTest::newRow("character with nothing armed") << ""
                                                      << "é"
                                                      << "é";
        QTest::newRow("armed key") << "J"
                                   << "j"
                                   << "";
        QTest::newRow("armed key in capitals") << "J"
                                               << "J"
                                               << "";
        QTest::newRow("modifier") << "J"
                                  << "ctrl_r"
                                  << "";
        // Modifiers are named even when the armed combination does not require them, so a missing
        // or extra one can be told from the log.
        QTest::newRow("modifier nobody asked for") << "J"
                                                   << "cmd"
                                                   << "";
    }

    // Taps one key and looks at each log line that starts with a known prefix. The rest of the
    // line must be "<key>" if the row has a secret, and the key's own text otherwise.
    void log_names_only_modifiers_and_the_armed_key()
    {
        QFETCH(QString, armed);
        QFETCH(QString, key);
        QFETCH(QString, secret);

        _make_with_fake();
        _arm(QString(), armed);
        _shortcut->start_listener();
        QVERIFY(_play(key));

        // Built again from the same step, to learn the text by which the log may name the key.
        const KeyEvent event = key_from(key);
        int naming = 0;
        for (const QString& line : qAsConst(_log)) {
            for (const QString& prefix : key_naming_prefixes) {
                if (!line.startsWith(prefix))
                    continue;
                QString shown = line.mid(prefix.size());
                // The mismatch line goes on after the name: "<key>', expected 'J'" is cut at the
                // first quote and leaves "<key>".
                if (prefix.endsWith('\''))
                    shown = shown.section('\'', 0, 0);
                // The upper-case form is accepted too, since an armed character may be logged in
                // capitals, such as J for a typed j.
                if (secret.isEmpty())
                    QVERIFY2(shown == event.text || shown == event.text.toUpper(), qPrintable(line));
                else
                    QCOMPARE(shown, QStringLiteral("<key>"));
                ++naming;
            }
        }
        // Pressed, what kind of key, released.
        QVERIFY2(naming >= 3, qPrintable(_log.join('\n')));
        // Searches the whole log, and so also covers lines that begin with none of the listed
        // prefixes.
        if (!secret.isEmpty())
            QVERIFY2(!_log.join('\n').contains(secret, Qt::CaseInsensitive), qPrintable(_log.join('\n')));
    }

    void listener_starts_once_and_stops_for_good()
    {
        _make_with_fake();
        // True before anything has been started: it takes a stop or a failure to make it false.
        QVERIFY(_shortcut->listening());
        _shortcut->start_listener();
        _shortcut->start_listener();
        QCOMPARE(_hooks->starts(), 1);
        QCOMPARE(_log.count(QStringLiteral("Keyboard listener started successfully")), 1);

        _shortcut->stop_listener();
        QVERIFY(!_shortcut->listening());
        QCOMPARE(_hooks->stops(), 1);
        // After the stop a key no longer reaches the shortcut, and press() reports that by
        // returning false.
        QVERIFY(!_hooks->press(key_from(QStringLiteral("j"))));
        // A second stop must not be passed on to the listener, so the count below stays at 1.
        _shortcut->stop_listener();
        QCOMPARE(_hooks->stops(), 1);
        QCOMPARE(_warnings, QStringList());
    }

    // Its callbacks reach into the shortcut, so the listener must stop with it.
    void listener_stops_with_the_shortcut()
    {
        _make_with_fake();
        _shortcut->start_listener();
        // The count can be read afterwards because _hooks outlives the listener, and cleanup() may
        // reset the empty pointer again.
        _shortcut.reset();
        QCOMPARE(_hooks->stops(), 1);
    }

    void listener_that_cannot_start_data()
    {
        QTest::addColumn<bool>("has_listener");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("place_shown");

        const QString place = QStringLiteral("Allow it under Settings > Privacy > Keyboard.");
        // X11 has no permission to grant: no box points anywhere.
        // clang-format off
        QTest::newRow("no permission, nowhere to grant it")
            << true << "Permission to read input devices was denied" << "" << false;
        QTest::newRow("no permission, a place to grant it")
            << true << "Permission to read input devices was denied" << place << true;
        // The word "permission" has to be recognised in any case, as the reason is text from
        // outside the shortcut.
        QTest::newRow("permission in capitals") << true << "XInput: PERMISSION DENIED" << place << true;
        // A place is known here, but the reason is not about permission, so pointing the user to
        // it would mislead.
        QTest::newRow("no XInput 2") << true << "the X server offers XInput 1.5, and 2.0 is needed" << place << false;
        // The reason is the shortcut's own then.
        QTest::newRow("desktop without a listener") << false << "" << "" << false;
        // clang-format on
    }

    void listener_that_cannot_start()
    {
        QFETCH(bool, has_listener);
        QFETCH(QString, reason);
        QFETCH(QString, place);
        QFETCH(bool, place_shown);

        // Must be set before start_listener(), which is when the fake refuses with this reason.
        _hooks->refusal = reason.toStdString();
        if (!has_listener)
            _make(nullptr);
        else if (place.isEmpty())
            _make_with_fake();
        else
            _make(std::make_unique<ListenerWithPermissionPlace>(_hooks, place));
        _arm(QStringLiteral("ctrl"), QStringLiteral("J"));
        _shortcut->start_listener();

        const QString error = QStringLiteral("Error starting keyboard listener: ");
        // filter() finds the text anywhere in a line, which is why the line is then checked to
        // start with it.
        const QStringList errors = _log.filter(error);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(error));
        if (has_listener)
            QCOMPARE(errors.first(), error + reason);
        else
            QVERIFY(errors.first().size() > error.size());
        QCOMPARE(_log.count(QStringLiteral("Keyboard listener started successfully")), 0);
        QStringList warnings { QStringLiteral("Could not start keyboard listener. Please check system permissions.") };
        if (place_shown)
            warnings << QStringLiteral("This application needs permission to monitor keyboard input.\n") + place;
        // Compares the full list: the general warning comes first, then the place as a second
        // warning, and nothing else.
        QCOMPARE(_warnings, warnings);
        QVERIFY(!_shortcut->listening());
        // A listener that failed to start must not deliver keys either.
        QVERIFY(!_hooks->press(key_from(QStringLiteral("ctrl"))));
        // Dropping the shortcut afterwards needs no listener.
        _shortcut.reset();
    }

    void listener_failure_is_reported_data()
    {
        QTest::addColumn<bool>("from_listener_thread");
        QTest::newRow("on the listener's thread") << true;
        QTest::newRow("on this thread") << false;
    }

    // The listener stopped by itself, its X connection lost for instance:
    // the user must learn that the shortcut no longer works.
    void listener_failure_is_reported()
    {
        // Both rows expect the same outcome, but by different routes: from the other thread the
        // warning is queued, on this one it is handled before fail() returns.
        QFETCH(bool, from_listener_thread);

        _make_with_fake();
        _arm(QStringLiteral("ctrl"), QStringLiteral("J"));
        _shortcut->start_listener();
        const QString reason = QStringLiteral("the connection to the X server was lost");
        bool reported = false;
        if (from_listener_thread) {
            // The join makes it certain that fail() has returned before reported is read below.
            std::thread listener([&] { reported = _hooks->fail(reason); });
            listener.join();
        } else {
            reported = _hooks->fail(reason);
        }
        QVERIFY(reported);
        // A real listener's thread would be waiting for itself.
        QCOMPARE(_hooks->stops(), 0);

        const QString warning
            = QStringLiteral("The keyboard listener stopped: %1. The shortcut no longer works.").arg(reason);
        // Runs the event loop until the queued warning arrives; in the row on this thread the
        // comparison holds at once.
        QTRY_COMPARE(_warnings, QStringList(warning));
        QTRY_VERIFY2(
            _log.contains(QStringLiteral("Error in keyboard listener: %1").arg(reason)), qPrintable(_log.join('\n')));
        QVERIFY(_all_on_this_thread);
        // Gives a second queued warning the chance to arrive, so that the size check proves the
        // failure was reported once.
        QCoreApplication::processEvents();
        QCOMPARE(_warnings.size(), 1);

        // Stopping what has stopped already is harmless.
        _shortcut->stop_listener();
        QVERIFY(!_shortcut->listening());
    }

    void combination_on_the_listener_thread_fires_once()
    {
        _make_with_fake();
        _arm(QStringLiteral("ctrl alt shift"), QStringLiteral("J"));
        _shortcut->start_listener();
        bool played = false;
        // The k comes while all three modifiers are still held and must not fire. The result
        // leaves the thread in a variable, because a failing QVERIFY inside the lambda would
        // return from the lambda alone and let the test go on.
        std::thread listener([&] { played = _play(QStringLiteral("+ctrl +alt +shift j k -shift -alt -ctrl")); });
        listener.join();
        QVERIFY(played);

        // The trigger was emitted on the other thread and is still queued here, so the count
        // changes only once events are processed.
        QTRY_COMPARE(_triggered, 1);
        // Another pass through the queue, so that a second trigger, had there been one, would be
        // counted below.
        QCoreApplication::processEvents();
        QCOMPARE(_triggered, 1);
        QVERIFY(_all_on_this_thread);
        QCOMPARE(_log.count(QStringLiteral("Shortcut matched! Triggering screenshot")), 1);
    }
};

// Creates a QCoreApplication, which gives the queued signals an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestGlobalShortcut)
#include "test_global_shortcut.moc"
