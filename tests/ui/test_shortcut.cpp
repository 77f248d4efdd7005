/*
 * Drives the screenshot shortcut from key press to saved PNG: scripted key events reach a
 * listener, and the window's capture counter, labels, log lines and warning boxes are then
 * checked. The platform's own listener serves where real keys matter, and fake or null ones where
 * it refuses to start, fails later or cannot exist. init prepares fresh state, _open builds the
 * core and window around a chosen listener, _play mixes keys with window changes, and cleanup
 * takes it all down in reverse. Log lines may come from the listener's thread, so _play waits for
 * the keys to be handled and then runs the event loop before anything is compared. The last test
 * instead runs the built program as a separate process and searches what it writes.
 */
#include "core/application_core.h"
#include "platform/null_keyboard_listener.h"
#include "platform/platform_factory.h"
#include "support/counting_keyboard_listener.h"
#include "support/fake_shortcut_listener.h"
#include "support/key_sender.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

// Another X client to hold the input focus, as the user's other application would.
class OtherApplication
{
public:
    OtherApplication()
    {
        _process.start(QStringLiteral("xmessage"),
            { QStringLiteral("-name"), QStringLiteral("tarnwick_other_app"), QStringLiteral("other") });
    }
    ~OtherApplication()
    {
        // kill only asks for the end of the process; waiting for it keeps QProcess from being
        // destroyed while its child still runs, and keeps this window out of the next test.
        _process.kill();
        _process.waitForFinished();
    }

    // Gives it the input focus and tells whether the X server agrees.
    bool take_focus()
    {
        // With --sync the search blocks until the window appears, so the constructor need not wait
        // for xmessage. Only the first line is kept, should several windows match.
        const QByteArray window
            = _xdotool({ QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--classname"), QStringLiteral("tarnwick_other_app") })
                  .split('\n')
                  .value(0);
        // Nothing on standard output means that no window was found, or that xdotool failed to
        // start or ran out of time.
        if (window.isEmpty())
            return false;
        _xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window) });
        // Asks again which window has the focus rather than relying on the previous call, whose
        // exit status is not looked at. The reply ends in a newline, hence the trim.
        return _xdotool({ QStringLiteral("getwindowfocus") }).trimmed() == window;
    }

private:
    static QByteArray _xdotool(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        // Blocks the calling thread for at most 10 seconds. On a timeout the result is whatever
        // had been written by then, often nothing, which take_focus reports as a failure.
        xdotool.waitForFinished(10000);
        return xdotool.readAllStandardOutput();
    }

    QProcess _process;
};

// Beginnings of log lines whose remainder names a key. None is the beginning of another and the
// comparison minds case, so a line such as "Character key pressed: <key>" matches one entry only
// and is counted once.
const QStringList key_naming_lines = {
    QStringLiteral("Key pressed: "),
    QStringLiteral("Key released: "),
    QStringLiteral("Character key pressed: "),
    QStringLiteral("Non-character key pressed: "),
    QStringLiteral("Checking shortcut match for key: "),
    QStringLiteral("Unknown key type: "),
};

} // namespace

class TestShortcut : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ModalWatcher> _modals;
    // Shared with the listener, which is moved away into the core: this is the test's remaining
    // view of how many events it has handled and whether it was stopped.
    std::shared_ptr<CountingKeyboardListener::Counts> _counts;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    // Lines logged on the listener's thread reach the list queued, through this context.
    std::unique_ptr<QObject> _log_context;
    QStringList _log;
    // Running total of the key events sent in this test, compared with the handled count, which
    // also grows from the start of the test. Both must start afresh together, as init does.
    int _sent = 0;

    QString _save_folder() const { return _dir->filePath(QStringLiteral("shots")); }

    QStringList _pngs() const { return QDir(_save_folder()).entryList({ QStringLiteral("*.png") }, QDir::Files); }

    template <typename Control> Control* _control(const char* name) const
    {
        // A missing control aborts the whole run instead of giving null, so callers may use the
        // result without a check.
        Control* found = control<Control>(_window.get(), name);
        if (!found)
            qFatal("the window has no control named %s", name);
        return found;
    }

    QString _captures() const { return _control<QLabel>("captures_label")->text(); }

    void _open(std::unique_ptr<KeyboardListener> listener)
    {
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop(std::move(listener)));
        // Connected before the window starts the listener, so that what
        // starting it says is seen too.
        connect(&_core->event_log(), &EventLog::event_logged, _log_context.get(),
            [this](const QString& line) { _log << line; });
        _window = std::make_unique<MainWindow>(*_core);
        // Shots go into the temporary folder and cover 64 by 48 pixels from the top left corner, a
        // size that the PNG is later compared with.
        _control<QLineEdit>("save_path_input")->setText(_save_folder());
        _control<QLineEdit>("screenshot_area_input")->setText(QStringLiteral("0,0,64,48"));
    }

    // The platform's own listener, counted.
    void _open_listening()
    {
        _open(std::make_unique<CountingKeyboardListener>(PlatformFactory::create_keyboard_listener(), _counts));
    }

    void _arm(const QString& ticked, const QString& key)
    {
        // Sets all four boxes both ways, so nothing is left over from the settings loaded before:
        // "ctrl shift" ticks two and clears alt and cmd, and an empty list clears them all.
        const QStringList names = ticked.split(' ', Qt::SkipEmptyParts);
        for (const char* name : { "ctrl", "alt", "shift", "cmd" })
            _box(QLatin1String(name))->setChecked(names.contains(QLatin1String(name)));
        _control<QLineEdit>("key_input")->setText(key);
    }

    QCheckBox* _box(const QString& name) const
    {
        // Kept in a local so that the characters outlive the call: "ctrl" becomes "ctrl_check".
        const QByteArray object_name = name.toLatin1() + "_check";
        return _control<QCheckBox>(object_name.constData());
    }

    // Sends a KeySender script, with window steps among the keys: "key=K"
    // types into the key field, "tick=cmd" and "untick=cmd" set a box,
    // "disable" and "enable" set shortcut capture. Every key sent before a
    // window step has been handled before the step is taken.
    bool _play(const QString& script)
    {
        QStringList keys;
        // Sends the keys gathered so far as one script and waits up to 5 seconds until the
        // listener has handled them. With nothing gathered it succeeds at once, so window steps
        // may stand side by side or come first.
        const auto flush = [&] {
            const QString part = keys.join(' ');
            keys.clear();
            if (part.isEmpty())
                return true;
            if (!KeySender::send(part))
                return false;
            // Adds to the total instead of replacing it, because the handled count is not reset
            // between two flushes of one script.
            _sent += KeySender::event_count(part);
            return QTest::qWaitFor([&] { return _counts->handled >= _sent; }, 5000);
        };
        for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
            // Whatever is not recognised here is passed on as a key. In "+ctrl_l j key=K j k
            // -ctrl_l" the first two tokens are sent, then the field is set to K, and the last
            // three go out in the final flush.
            const bool window_step
                = step.contains('=') || step == QLatin1String("disable") || step == QLatin1String("enable");
            if (!window_step) {
                keys << step;
                continue;
            }
            if (!flush())
                return false;
            // The numbers given to mid are the lengths of the prefixes: "key=K" yields "K" and
            // "untick=cmd" yields "cmd". An "untick=" step does not begin with "tick=", so the
            // order of these tests is free.
            if (step.startsWith(QLatin1String("key=")))
                _control<QLineEdit>("key_input")->setText(step.mid(4));
            else if (step.startsWith(QLatin1String("tick=")))
                _box(step.mid(5))->setChecked(true);
            else if (step.startsWith(QLatin1String("untick=")))
                _box(step.mid(7))->setChecked(false);
            else
                _control<QCheckBox>("enable_shortcut_check")->setChecked(step == QLatin1String("enable"));
        }
        // Sends the keys that follow the last window step, or the whole script if it has no such
        // step.
        if (!flush())
            return false;
        // Delivers the log lines and single shots the listener's thread posted.
        QCoreApplication::processEvents();
        return true;
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The folder is new and empty, so no settings file from another test or from the user is
        // read.
        _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
        _modals = std::make_unique<ModalWatcher>();
        _counts = std::make_shared<CountingKeyboardListener::Counts>();
        _log_context = std::make_unique<QObject>();
        _log.clear();
        _sent = 0;
    }

    void cleanup()
    {
        // Runs after a failed test too, and resetting a pointer that was never set does nothing.
        // The window goes before the core it was built on, and the core before the log context and
        // the settings store; the folder goes last, once nothing writes there.
        _window.reset();
        _core.reset();
        _log_context.reset();
        _modals.reset();
        _store.reset();
        _dir.reset();
    }

    void edge_cases_data()
    {
        // ticked and key arm the shortcut, script is played by _play, shots is the exact number of
        // captures expected, label is the final shortcut text, and line is one complete log entry
        // that must occur.
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("shots");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("line");

        const QString three = QStringLiteral("ctrl alt shift");
        // Left empty on purpose: edge_cases skips the label or line check when its column is
        // empty.
        const QString any;
        QTest::newRow("three modifiers with J fire once")
            << three << "J"
            << "+ctrl_l +alt_l +shift_l j -shift_l -alt_l -ctrl_l" << 1 << "Current Shortcut: Ctrl+Option+Shift+J"
            << "Shortcut match found!";
        // X reports a control character for Ctrl+C; the shortcut must still see "C".
        QTest::newRow("default combination")
            << three << "C"
            << "+ctrl_r +alt_r +shift_r c -shift_r -alt_r -ctrl_r" << 1 << any << "Character key pressed: C";
        QTest::newRow("alt missing") << three << "J"
                                     << "+ctrl_l +shift_l j -shift_l -ctrl_l" << 0 << any << "Missing modifiers: [alt]";
        // The ticked modifiers are the least that must be held, not an exact set: Cmd is down as
        // well here and J still fires.
        QTest::newRow("all four held still fire")
            << three << "J"
            << "+ctrl_l +alt_l +shift_l +super_l j -super_l -shift_l -alt_l -ctrl_l" << 1 << any
            << "Ctrl modifier added";
        // Three presses of J, one bare, one with Shift and one with Ctrl, give three shots:
        // modifiers that are not required do not get in the way, even where they change the
        // character.
        QTest::newRow("no box ticked: every J fires")
            << ""
            << "J"
            << "j +shift_r j -shift_r +ctrl_r j -ctrl_r" << 3 << "Current Shortcut: J" << any;
        // The log hides the key that was pressed, K, and names only the one that was configured.
        QTest::newRow("other key") << "ctrl"
                                   << "J"
                                   << "+ctrl_l k -ctrl_l" << 0 << any << "Key mismatch: got '<key>', expected 'J'";
        // Four keys are pressed with the required Ctrl held, among them F5 and Return, and none
        // may count as a match for the empty key.
        QTest::newRow("empty key never fires") << "ctrl"
                                               << ""
                                               << "+ctrl_l j c f5 return -ctrl_l" << 0 << "Current Shortcut: Ctrl"
                                               << "Required key: ";
        // J fires once while it is the key; after the change J no longer fires and K does, which
        // makes two shots without restarting the listener.
        QTest::newRow("J changed to K") << "ctrl"
                                        << "J"
                                        << "+ctrl_l j key=K j k -ctrl_l" << 2 << "Current Shortcut: Ctrl+K"
                                        << "Required key: K";
        // Of the three presses of J the first fires with Ctrl alone, the second lacks the newly
        // required Cmd, and the third fires once the right Super key, which counts as Cmd, is
        // down: two shots.
        QTest::newRow("ticking Cmd makes it required")
            << "ctrl"
            << "J"
            << "+ctrl_l j tick=cmd j +super_r j -super_r -ctrl_l" << 2 << "Current Shortcut: Ctrl+Cmd+J"
            << "Missing modifiers: [cmd]";
        // Left and right Ctrl share one state, so releasing either clears it, and J then lacks
        // Ctrl although the right key is still down.
        QTest::newRow("left ctrl let go while right ctrl is down")
            << "ctrl"
            << "J"
            << "+ctrl_r +ctrl_l -ctrl_l j -ctrl_r" << 0 << any << "Missing modifiers: [ctrl]";
        // The release went unseen, so ctrl stays held until pressed and released again.
        QTest::newRow("disabled while held")
            << "ctrl"
            << "J"
            << "+ctrl_l disable -ctrl_l enable j +ctrl_l -ctrl_l j" << 1 << any << "Shortcut key capture disabled";
    }

    void edge_cases()
    {
        QFETCH(QString, ticked);
        QFETCH(QString, key);
        QFETCH(QString, script);
        QFETCH(int, shots);
        QFETCH(QString, label);
        QFETCH(QString, line);

        _open_listening();
        QVERIFY(_core->shortcut().listening());
        _arm(ticked, key);
        QVERIFY(_play(script));

        // Compared without waiting, because _play has already delivered the queued log lines. Only
        // the capture counter gets extra time.
        QCOMPARE(_log.count(QStringLiteral("Shortcut matched! Triggering screenshot")), shots);
        QTRY_COMPARE(_captures(), QString::number(shots));
        QCOMPARE(_log.count(QStringLiteral("single_shot method triggered")), shots);
        // A substring filter, since the path of the file follows the colon; the counts above
        // compare whole entries.
        QCOMPARE(_log.filter(QStringLiteral("Screenshot captured successfully: ")).size(), shots);
        QCOMPARE(_modals->boxes.size(), 0);
        if (!label.isEmpty())
            QCOMPARE(_control<QLabel>("current_shortcut_label")->text(), label);
        // The entry must be equal to the whole line, so "Required key: " is found only where no
        // key follows it.
        if (!line.isEmpty())
            QVERIFY2(_log.contains(line), qPrintable(_log.join('\n')));
    }

    void choosing_a_profile_rearms_the_shortcut()
    {
        _open_listening();
        Profile profile = Profile::object();
        profile["save_path"] = _save_folder().toStdString();
        profile["screenshot_area"] = "0,0,64,48";
        profile["shortcut"]
            = { { "ctrl", false }, { "alt", true }, { "shift", false }, { "key", "k" }, { "enabled", true } };
        // The profile is saved straight to the store, so the list in the window has to be
        // refreshed before the combo box can select it by name.
        _store->save_profile(QStringLiteral("Option K"), profile);
        _window->update_profile_list();
        _control<QComboBox>("profile_combo")->setCurrentText(QStringLiteral("Option K"));
        QCOMPARE(_control<QLabel>("current_shortcut_label")->text(), QStringLiteral("Current Shortcut: Option+K"));

        // The default profile's Ctrl+Option+Shift+C is no longer armed.
        QVERIFY(_play(QStringLiteral("+ctrl_l +alt_l +shift_l c -shift_l k -alt_l -ctrl_l +alt_r k -alt_r")));
        // C must not fire. K fires once with the left Alt and the unneeded Ctrl held, and once
        // more with the right Alt alone: two shots.
        QTRY_COMPARE(_captures(), QStringLiteral("2"));
        QCOMPARE(_log.count(QStringLiteral("Shortcut matched! Triggering screenshot")), 2);
    }

    void combination_in_another_application_takes_one_shot()
    {
        _open_listening();
        _arm(QStringLiteral("ctrl alt shift"), QStringLiteral("J"));
        OtherApplication other;
        QVERIFY(other.take_focus());

        QVERIFY(_play(QStringLiteral("+ctrl_l +alt_l +shift_l j -shift_l -alt_l -ctrl_l")));
        QTRY_COMPARE(_captures(), QStringLiteral("1"));
        const QStringList pngs = _pngs();
        QCOMPARE(pngs.size(), 1);
        QCOMPARE(QImage(QDir(_save_folder()).filePath(pngs.first())).size(), QSize(64, 48));

        // Closing stops the listener for good.
        _window->close();
        // Read right after close returns, so the listener has to be stopped within that call and
        // not at some later turn of the event loop.
        QVERIFY(!_core->shortcut().listening());
        QVERIFY(_counts->stopped);
    }

    // On X11 there is no permission to grant: one box, which points at no
    // other system's settings.
    void listener_that_cannot_start_data()
    {
        QTest::addColumn<QString>("reason");

        QTest::newRow("no permission") << "Permission to read input devices was denied";
        QTest::newRow("no XInput 2") << "the X server offers XInput 1.5, and 2.0 is needed";
    }

    void listener_that_cannot_start()
    {
        QFETCH(QString, reason);

        // Stands for a desktop that refuses system-wide key events.
        auto hooks = std::make_shared<FakeShortcutListener::Hooks>();
        // Makes the fake listener refuse to start and give this reason, which is expected in the
        // log; the box shows a general text instead.
        hooks->refusal = reason.toStdString();
        _open(std::make_unique<FakeShortcutListener>(hooks));
        QVERIFY(!_core->shortcut().listening());
        // The box is already counted when _open returns, so the warning must come up while the
        // window is being built.
        QCOMPARE(_modals->boxes.size(), 1);
        QCOMPARE(_modals->boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes.at(0).title, QStringLiteral("Warning"));
        QCOMPARE(
            _modals->boxes.at(0).text, QStringLiteral("Could not start keyboard listener. Please check system permissions."));

        QVERIFY2(_log.contains(QStringLiteral("Error starting keyboard listener: %1").arg(reason)),
            qPrintable(_log.join('\n')));
        QVERIFY(_log.contains(QStringLiteral("Warning: %1").arg(_modals->boxes.at(0).text)));

        // The window goes on without the shortcut.
        QTest::mouseClick(_control<QPushButton>("single_shot_button"), Qt::LeftButton);
        // No waiting is needed: a shot taken with the button is complete when the simulated click
        // returns.
        QCOMPARE(_captures(), QStringLiteral("1"));
        QCOMPARE(_pngs().size(), 1);
        _window->close();
    }

    // A desktop where no program may hear keys system-wide, whatever the
    // permissions: no warning about a listener that could never start, no
    // settings that could never work, nothing logged about keys, and the
    // desktop's own way said in one line.
    void desktop_without_listeners_gets_one_line_of_advice()
    {
        const QString advice = QStringLiteral("Bind a key to `tarnwick --single-shot` & <more>.");
        _open(std::make_unique<NullKeyboardListener>(advice));
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));

        QVERIFY(!_core->shortcut().listening());
        // value(0) gives an empty entry when there is no box, so building the failure text cannot
        // read past the end of the list.
        QVERIFY2(_modals->boxes.isEmpty(), qPrintable(_modals->boxes.value(0).text));
        auto* line = _control<QLabel>("shortcut_advice_label");
        QVERIFY(line->isVisible());
        // The label holds rich text: the backquoted part becomes a code element, and the ampersand
        // and angle brackets are escaped so that they show as typed. The accessible name below is
        // plain text, so there the backquotes are dropped and nothing is escaped.
        QCOMPARE(line->text(), QStringLiteral("Bind a key to <code>tarnwick --single-shot</code> &amp; &lt;more&gt;."));
        QCOMPARE(line->accessibleName(), QStringLiteral("Bind a key to tarnwick --single-shot & <more>."));
        // The controls must still exist, since _control aborts on a missing one; they are only
        // hidden.
        for (const char* name : { "ctrl_check", "alt_check", "shift_check", "cmd_check", "key_input",
                 "current_shortcut_label", "enable_shortcut_check" })
            QVERIFY2(!_control<QWidget>(name)->isVisible(), name);

        // A profile's combination still loads into the hidden settings and
        // stays there to be saved; it is not armed, so not logged either.
        _arm(QStringLiteral("ctrl shift"), QStringLiteral("k"));
        _control<QCheckBox>("enable_shortcut_check")->setChecked(false);
        QVERIFY(_box(QStringLiteral("ctrl"))->isChecked());
        QCOMPARE(_control<QLineEdit>("key_input")->text(), QStringLiteral("k"));
        QTest::mouseClick(_control<QPushButton>("single_shot_button"), Qt::LeftButton);
        QCOMPARE(_captures(), QStringLiteral("1"));
        // Matches whole words in any case, so "Keyboard" or "keys" is caught but a longer word
        // that merely contains "key" is not. The advice itself says "key", so it may not be logged
        // either.
        static const QRegularExpression about_keys(
            QStringLiteral("\\b(keys?|keyboard|shortcut|modifiers?)\\b"), QRegularExpression::CaseInsensitiveOption);
        for (const QString& entry : qAsConst(_log))
            QVERIFY2(!entry.contains(about_keys), qPrintable(entry));
        _window->close();
    }

    // The listener stopped by itself, on its own thread, long after it
    // started: the user must hear that the shortcut no longer works, and
    // the window goes on without it.
    void listener_failure_is_shown_as_a_warning()
    {
        auto hooks = std::make_shared<FakeShortcutListener::Hooks>();
        _open(std::make_unique<FakeShortcutListener>(hooks));
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(_modals->boxes.size(), 0);

        const QString reason = QStringLiteral("the connection to the X server was lost");
        bool reported = false;
        // Reports the failure from a second thread. The GUI thread is blocked in join meanwhile,
        // so the report has to be queued for it: a hand-over that waited for the GUI thread would
        // hang here. After join, reported can be read without a race.
        std::thread listener([&] { reported = hooks->fail(reason); });
        listener.join();
        QVERIFY(reported);

        const QString message
            = QStringLiteral("The keyboard listener stopped: %1. The shortcut no longer works.").arg(reason);
        // The box is opened from the event loop, which runs again only here; the next check makes
        // sure that it is just one.
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes.size(), 1);
        QCOMPARE(_modals->boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes.at(0).title, QStringLiteral("Warning"));
        QCOMPARE(_modals->boxes.at(0).text, message);
        QVERIFY2(
            _log.contains(QStringLiteral("Error in keyboard listener: %1").arg(reason)), qPrintable(_log.join('\n')));
        QVERIFY2(_log.contains(QStringLiteral("Warning: %1").arg(message)), qPrintable(_log.join('\n')));

        QTest::mouseClick(_control<QPushButton>("single_shot_button"), Qt::LeftButton);
        QCOMPARE(_captures(), QStringLiteral("1"));
        _window->close();
        QVERIFY(!_core->shortcut().listening());
        // Closing after the failure still stops the listener, and does so once.
        QCOMPARE(hooks->stops(), 1);
    }

    // Runs the whole program, so that everything it writes is seen.
    void typed_secrets_never_reach_the_output()
    {
        QVERIFY2(QFile::exists(QStringLiteral(TARNWICK_BINARY)), "build the tarnwick program first");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With the XDG variables gone, data and configuration folders fall back to places under
        // HOME, here the temporary folder, so the user's own settings are neither read nor
        // changed.
        environment.insert(QStringLiteral("HOME"), _dir->path());
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        QProcess program;
        program.setProcessEnvironment(environment);
        QByteArray output;
        connect(
            &program, &QProcess::readyReadStandardOutput, &program, [&] { output += program.readAllStandardOutput(); });
        program.start(QStringLiteral(TARNWICK_BINARY), QStringList());
        // Typing may begin only when the listener is running; keys sent earlier would go unheard
        // and there would be no log lines to examine.
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("Keyboard listener started successfully"), 15000);

        OtherApplication other;
        QVERIFY(other.take_focus());
        const QString secret = QStringLiteral("swordfish");
        QVERIFY(KeySender::type(secret));
        // Waits for at least one release line per letter, nine in all, so that the program is not
        // ended before it has logged the whole word.
        QTRY_VERIFY_WITH_TIMEOUT(output.count("Key released: ") >= secret.size(), 10000);

        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        // Picks up what was written between the last signal and the exit.
        output += program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();

        // Finds only the word in one piece. Keys are logged on separate lines, so the loop below
        // is needed to catch single letters.
        QVERIFY2(!output.toLower().contains(secret.toUtf8()), output.constData());
        QVERIFY2(!errors.toLower().contains(secret.toUtf8()), errors.constData());
        // Not one letter of it either.
        int named = 0;
        for (const QString& line : QString::fromUtf8(output).split('\n')) {
            for (const QString& prefix : key_naming_lines) {
                if (line.startsWith(prefix)) {
                    QCOMPARE(line.mid(prefix.size()), QStringLiteral("<key>"));
                    ++named;
                }
            }
            // Checked apart from the prefixes, because here the key stands in quotes and more text
            // may follow it. These lines do not add to named.
            if (line.startsWith(QLatin1String("Key mismatch: ")))
                QVERIFY2(line.startsWith(QLatin1String("Key mismatch: got '<key>'")), qPrintable(line));
        }
        // Keeps the loop from passing on output with no such lines: at least three lines must have
        // mentioned a key for each letter, 27 for the nine letters.
        QVERIFY(named >= 3 * secret.size());
    }
};

QTEST_MAIN(TestShortcut)
#include "test_shortcut.moc"
