/*
 * Sends synthetic key events to an X server and checks what X11KeyboardListener makes of them. The
 * listener calls back from its own thread, Recorder stores each call under a mutex, and the test
 * thread polls copies until enough has arrived. init() and cleanup() give every test, and every
 * row of a table, a fresh listener on the shared display. Losing a display is tried on a
 * PrivateServer with a listener of its own, which needs Xvfb; the keymap test needs xmodmap.
 */
#include "platform/x11/x11_keyboard_listener.h"
#include "support/key_sender.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// One delivered event, with press telling which of the two callbacks brought it.
struct Seen
{
    bool press;
    KeyEvent key;
};

// Records what the listener delivers, from its thread.
class Recorder
{
public:
    // The callbacks hold a pointer to this recorder, so it has to outlive the listener's thread.
    // Presses and releases go into one list, which keeps their order relative to each other.
    void start(KeyboardListener& listener)
    {
        listener.start(
            [this](const KeyEvent& key) {
                _add({ true, key });
            },
            [this](const KeyEvent& key) {
                _add({ false, key });
            },
            [this](const QString& reason) {
                const std::lock_guard<std::mutex> lock(_mutex);
                _failures.push_back(reason);
            });
    }

    // True once at least that many events are in, false after five seconds. The event loop runs
    // meanwhile, so widgets get their keys too.
    bool wait_for(int count)
    {
        return QTest::qWaitFor([&] { return events().size() >= std::size_t(count); }, 5000);
    }

    // Hands out a copy: the listener's thread may append, and move the vector's storage, as soon
    // as the lock is gone.
    std::vector<Seen> events() const
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

    std::vector<QString> failures() const
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _failures;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _events.clear();
        _failures.clear();
    }

private:
    void _add(Seen seen)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(std::move(seen));
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex _mutex;
    std::vector<Seen> _events;
    std::vector<QString> _failures;
};

// An X server of the test's own, so that one can be taken away from a listener
// without disturbing the display the other tests use.
class PrivateServer
{
public:
    ~PrivateServer()
    {
        terminate();
        // Destroying a QProcess that still runs would kill it, so the server gets time to leave by
        // itself.
        _process.waitForFinished();
    }

    // The display's name, or empty when the server did not come up.
    QByteArray start()
    {
        // With -displayfd the server takes a display number nobody else holds
        // and writes it out only once it accepts connections.
        _process.setStandardErrorFile(QProcess::nullDevice());
        // Descriptor 1 is standard output, so the display number arrives through _process. With
        // -noreset the server does not start over when its last client leaves.
        _process.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("640x480x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-noreset") });
        if (!_process.waitForStarted())
            return {};
        // The first bytes need not be a whole line, so this waits until one is complete. A server
        // that exits or stays silent for ten seconds ends the wait with an empty name.
        while (!_process.canReadLine()) {
            if (!_process.waitForReadyRead(10000))
                return {};
        }
        // The line "99" with its newline becomes the display name ":99".
        const QByteArray number = _process.readLine().trimmed();
        return number.isEmpty() ? QByteArray() : ':' + number;
    }

    // Asks the server to quit and returns at once; it drops every client on its way out.
    void terminate()
    {
        if (_process.state() != QProcess::NotRunning)
            _process.terminate();
    }

    // Kept apart from terminate(), so that a test can act while the server is still on its way
    // out.
    bool wait_for_exit() { return _process.waitForFinished(10000); }

private:
    QProcess _process;
};

} // namespace

// KeyModifier is the type of a column in identity_data(), and QTest keeps columns as QVariant.
Q_DECLARE_METATYPE(KeyModifier)

class TestKeyboardListener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void identity_data();
    void identity();
    void releases_of_keys_not_down_are_dropped_data();
    void releases_of_keys_not_down_are_dropped();
    void keys_still_reach_the_focused_client();
    void hears_keys_while_another_client_grabs_the_keyboard();
    void follows_a_keymap_change();
    void start_failure_is_reported();
    void reports_only_a_lost_display_data();
    void reports_only_a_lost_display();

private:
    // Made by init() and deleted by cleanup(), which QTest runs after a failed check as well.
    X11KeyboardListener* _listener = nullptr;
    Recorder _recorder;
};

void TestKeyboardListener::init()
{
    // The previous listener is deleted by now, so nothing can be added between this and the new
    // start.
    _recorder.clear();
    _listener = new X11KeyboardListener;
    _recorder.start(*_listener);
}

void TestKeyboardListener::cleanup()
{
    delete _listener;
    _listener = nullptr;
}

void TestKeyboardListener::identity_data()
{
    // "held" lists the keys kept down around "key"; the other columns describe the press of "key"
    // alone.
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("name");
    QTest::addColumn<KeyModifier>("modifier");

    // A null string compares equal to an empty one, so it stands for a field the event leaves
    // blank.
    const QString none;
    QTest::newRow("letter") << none << "j"
                            << "j" << none << KeyModifier::None;
    QTest::newRow("letter at shift level") << "shift_l"
                                           << "j"
                                           << "J" << none << KeyModifier::None;
    // Control would make the key's text a control character.
    QTest::newRow("ctrl keeps the letter") << "ctrl_l"
                                           << "c"
                                           << "c" << none << KeyModifier::None;
    // Of the three only Shift changes the character: Control and Alt leave the capital C as it is.
    QTest::newRow("ctrl, alt and shift give the capital") << "ctrl_l alt_l shift_l"
                                                          << "c"
                                                          << "C" << none << KeyModifier::None;
    QTest::newRow("caps lock") << "caps_lock"
                               << "j"
                               << "J" << none << KeyModifier::None;
    QTest::newRow("digit") << none << "1"
                           << "1" << none << KeyModifier::None;
    QTest::newRow("shifted digit") << "shift_r"
                                   << "1"
                                   << "!" << none << KeyModifier::None;
    // Space counts as typing a character, while Return below is known by its name.
    QTest::newRow("space is a character") << none << "space"
                                          << " " << none << KeyModifier::None;
    QTest::newRow("function key") << none << "f5" << none << "F5" << KeyModifier::None;
    QTest::newRow("return") << none << "return" << none << "Return" << KeyModifier::None;
    QTest::newRow("left ctrl") << none << "ctrl_l" << none << "Control_L" << KeyModifier::Control;
    QTest::newRow("right ctrl") << none << "ctrl_r" << none << "Control_R" << KeyModifier::Control;
    QTest::newRow("left shift") << none << "shift_l" << none << "Shift_L" << KeyModifier::Shift;
    QTest::newRow("right shift") << none << "shift_r" << none << "Shift_R" << KeyModifier::Shift;
    QTest::newRow("left alt") << none << "alt_l" << none << "Alt_L" << KeyModifier::Option;
    QTest::newRow("right alt") << none << "alt_r" << none << "Alt_R" << KeyModifier::Option;
    // The us layout puts Meta_L on Alt_L's shift level.
    QTest::newRow("alt read as meta") << "shift_l"
                                      << "alt_l" << none << "Meta_L" << KeyModifier::Option;
    QTest::newRow("left super") << none << "super_l" << none << "Super_L" << KeyModifier::Command;
    QTest::newRow("right super") << none << "super_r" << none << "Super_R" << KeyModifier::Command;
    // Neither character nor name is there, so identity() expects the text to give the keycode.
    QTest::newRow("key without a symbol") << none << "unmapped" << none << none << KeyModifier::None;
}

void TestKeyboardListener::identity()
{
    QFETCH(QString, held);
    QFETCH(QString, key);
    QFETCH(QString, character);
    QFETCH(QString, name);
    QFETCH(KeyModifier, modifier);

    // For "ctrl_l alt_l" around c the script reads "+ctrl_l +alt_l c -alt_l -ctrl_l": prepending
    // lets the keys go in reverse order. Caps Lock is tapped before and after, as "caps_lock j
    // caps_lock", and the second tap unlocks it again for the tests that follow.
    QStringList downs, ups;
    for (const QString& name_held : held.split(' ', Qt::SkipEmptyParts)) {
        // Caps Lock locks on its tap; everything else is held around the key.
        if (name_held == QLatin1String("caps_lock")) {
            downs << name_held;
            ups.prepend(name_held);
        } else {
            downs << '+' + name_held;
            ups.prepend('-' + name_held);
        }
    }
    const QString script = (QStringList(downs) << key << ups).join(' ');
    QVERIFY(KeySender::send(script));
    // Waits for the closing releases too, so that none of them arrives late in the next row's
    // recorder.
    QVERIFY(_recorder.wait_for(KeySender::event_count(script)));

    const std::vector<Seen> events = _recorder.events();
    // The held keys' presses come first, then the key itself.
    const Seen& seen = events.at(std::size_t(KeySender::event_count(downs.join(' '))));
    QVERIFY(seen.press);
    QCOMPARE(seen.key.character, character);
    QCOMPARE(seen.key.name, name);
    QCOMPARE(seen.key.modifier, modifier);
    // Whatever the key, there is some text to show for it.
    QVERIFY(!seen.key.text.isEmpty());
    if (character.isEmpty() && name.isEmpty())
        QCOMPARE(seen.key.text, QStringLiteral("keycode %1").arg(KeySender::keycode(key)));

    // The release names the same key, so that a modifier is let go of as it was taken.
    const Seen& release = events.at(std::size_t(KeySender::event_count(downs.join(' ')) + 1));
    QVERIFY(!release.press);
    QCOMPARE(release.key.modifier, modifier);
}

void TestKeyboardListener::releases_of_keys_not_down_are_dropped_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("releases");

    // Only the release of k may arrive. Two would mean that the stray release of j got through.
    QTest::newRow("release without a press") << "-j k" << 1;
    // One release of j and one of k; the second release of j would make three.
    QTest::newRow("second release of one press") << "+j -j -j k" << 2;
}

void TestKeyboardListener::releases_of_keys_not_down_are_dropped()
{
    QFETCH(QString, script);
    QFETCH(int, releases);

    QVERIFY(KeySender::send(script));
    // The final tap of k marks the end of what the listener had to hear.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Events arrive in order, so once k is up a stray release sent before it would be in
            // the list already.
            const std::vector<Seen> events = _recorder.events();
            return !events.empty() && !events.back().press && events.back().key.character == QLatin1String("k");
        },
        5000));
    int seen_releases = 0;
    for (const Seen& seen : _recorder.events())
        seen_releases += seen.press ? 0 : 1;
    QCOMPARE(seen_releases, releases);
}

void TestKeyboardListener::keys_still_reach_the_focused_client()
{
    QLineEdit field;
    field.show();
    // The keys go to whichever window has the focus, so the field must be visible and active
    // before any is sent.
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    field.activateWindow();
    field.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&field));

    QVERIFY(KeySender::type(QStringLiteral("jk")));
    // The field and the listener get the keys by separate ways and in no set order, so each is
    // waited for on its own.
    QTRY_COMPARE(field.text(), QStringLiteral("jk"));
    // Two taps make four events, with the presses of j and k at 0 and 2.
    QVERIFY(_recorder.wait_for(4));
    QCOMPARE(_recorder.events().at(0).key.character, QStringLiteral("j"));
    QCOMPARE(_recorder.events().at(2).key.character, QStringLiteral("k"));
}

void TestKeyboardListener::hears_keys_while_another_client_grabs_the_keyboard()
{
    // The widget's X connection is another client than the listener's.
    QLineEdit grabber;
    grabber.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grabber));
    grabber.grabKeyboard();
    QVERIFY(KeySender::send(QStringLiteral("k")));
    // Shows that the grab was in force and the key went to the grabber, so the listener heard it
    // in spite of that.
    QTRY_COMPARE(grabber.text(), QStringLiteral("k"));
    QVERIFY(_recorder.wait_for(2));
    grabber.releaseKeyboard();
    QCOMPARE(_recorder.events().at(0).key.character, QStringLiteral("k"));
}

void TestKeyboardListener::follows_a_keymap_change()
{
    // True only when xmodmap ran and exited with 0; a program that cannot be started gives a
    // negative result.
    const auto xmodmap = [](const QString& expression) {
        return QProcess::execute(QStringLiteral("xmodmap"), { QStringLiteral("-e"), expression }) == 0;
    };
    // The listener is already running, so it has to notice that the j key now types q.
    QVERIFY(xmodmap(QStringLiteral("keycode 44 = q Q")));
    QVERIFY(KeySender::send(QStringLiteral("j")));
    // Kept for later instead of checked here: a failed check leaves the function at once, and the
    // j key would go on typing q in the tests that follow.
    const bool heard = _recorder.wait_for(2);
    QVERIFY(xmodmap(QStringLiteral("keycode 44 = j J")));
    QVERIFY(heard);
    QCOMPARE(_recorder.events().at(0).key.character, QStringLiteral("q"));
}

void TestKeyboardListener::start_failure_is_reported()
{
    X11KeyboardListener listener(":4711");
    try {
        // The failure callback is empty: a display that cannot be opened is reported by an
        // exception from start() itself.
        listener.start([](const KeyEvent&) {}, [](const KeyEvent&) {}, {});
        QFAIL("a listener on a display that does not exist started");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1String("X display")), error.what());
    }
    // Must return as well on a listener whose start() failed.
    listener.stop();
}

void TestKeyboardListener::reports_only_a_lost_display_data()
{
    QTest::addColumn<bool>("lose_server");
    QTest::addColumn<bool>("await_failure");

    // Stopping on request closes the connection too, but must not be reported as a failure.
    QTest::newRow("stopped with the server running") << false << false;
    QTest::newRow("server gone") << true << true;
    // stop() may meet the failure path halfway: at most one report, and no deadlock.
    QTest::newRow("stopped as the server goes") << true << false;
}

void TestKeyboardListener::reports_only_a_lost_display()
{
    QFETCH(bool, lose_server);
    QFETCH(bool, await_failure);

    // Declared before the listener, so the server is destroyed after it.
    PrivateServer server;
    const QByteArray display = server.start();
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");
    // Declared first so that it outlives a listener left running by a failed check.
    Recorder recorder;
    X11KeyboardListener listener(display);
    recorder.start(listener);

    // Returns before the server is gone. Unless the row waits for the failure, stop() below runs
    // while the connection is breaking.
    if (lose_server)
        server.terminate();
    if (await_failure) {
        // First the server's exit, then the report, which comes from the listener's thread some
        // time later.
        QVERIFY(server.wait_for_exit());
        QVERIFY(QTest::qWaitFor([&] { return !recorder.failures().empty(); }, 5000));
    }

    QElapsedTimer stopping;
    stopping.start();
    listener.stop();
    // No key is sent to this server, so a listener that noticed the request only at its next event
    // would hang here.
    QVERIFY2(stopping.elapsed() < 2000, qPrintable(QStringLiteral("stop() took %1 ms").arg(stopping.elapsed())));

    // stop() has joined the listener's thread, so nothing more can arrive.
    const std::vector<QString> failures = recorder.failures();
    if (!lose_server)
        QVERIFY(failures.empty());
    else if (await_failure)
        QCOMPARE(failures.size(), std::size_t(1));
    else
        QVERIFY(failures.size() <= 1);
    // Each report that did come must carry a readable reason.
    for (const QString& reason : failures)
        QVERIFY(!reason.trimmed().isEmpty());
    // Nobody typed on this display, so losing it must not produce key events either.
    QVERIFY(recorder.events().empty());
}

// The tests with a QLineEdit need a full GUI application, so this program cannot run without a
// display.
QTEST_MAIN(TestKeyboardListener)
#include "test_keyboard_listener.moc"
