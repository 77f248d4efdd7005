/*
 * Checks ShortcutMatcher in two ways: its static functions against tables of inputs and expected
 * answers, and its published state through publish(), set_enabled() and current() on a real
 * instance. Tables spell modifier sets as space-separated words, which modifiers_from() turns into
 * the matcher's own set type, and key events are built by hand, so no keyboard or display takes
 * part. A slot ending in _data fills the columns that the slot of the same name fetches by their
 * string names, so the two have to change together. The final test shares one matcher between two
 * threads.
 */
#include "core/shortcut_matcher.h"
#include "platform/keyboard_listener.h"

#include <QtTest>

#include <atomic>
#include <thread>

using Modifiers = ShortcutMatcher::Modifiers;

namespace {

// The order of the words carries no meaning. An empty string gives an empty set, which the tables
// use for "no modifiers".
Modifiers modifiers_from(const QString& names)
{
    Modifiers modifiers;
    // Without SkipEmptyParts an empty string would split into one empty piece, and the set would
    // hold a modifier named "".
    for (const QString& name : names.split(' ', Qt::SkipEmptyParts))
        modifiers.insert(name.toStdString());
    return modifiers;
}

// A key that types something: the name stays empty and the text repeats the character.
KeyEvent character_key(const QString& character)
{
    KeyEvent key;
    key.character = character;
    key.text = character;
    return key;
}

// A key known by name only, with no character. The name does not make it a modifier: that comes
// from the second argument alone, which the ISO_Level3_Shift row leaves at None.
KeyEvent named_key(const QString& name, KeyModifier modifier = KeyModifier::None)
{
    KeyEvent key;
    key.name = name;
    key.text = name;
    key.modifier = modifier;
    return key;
}

} // namespace

// Lets a KeyEvent travel inside a QVariant, which is how QTest stores a column and QFETCH reads it
// back. It has to stand outside any namespace and before the first addColumn<KeyEvent>().
Q_DECLARE_METATYPE(KeyEvent)

class TestShortcutMatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void label_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("key_field");
        QTest::addColumn<QString>("label");

        QTest::newRow("nothing") << ""
                                 << ""
                                 << "Current Shortcut: None";
        // Spaces alone count as no key, so the label is the same as for an empty field.
        QTest::newRow("blank key") << ""
                                   << "  "
                                   << "Current Shortcut: None";
        // The alt box is called Option in the label, while the set keeps the word "alt".
        QTest::newRow("default") << "ctrl alt shift"
                                 << "C"
                                 << "Current Shortcut: Ctrl+Option+Shift+C";
        QTest::newRow("key trimmed and raised") << ""
                                                << " j "
                                                << "Current Shortcut: J";
        // Ticked in reverse, yet the label comes out in the fixed order of the boxes.
        QTest::newRow("all four in box order") << "cmd shift alt ctrl"
                                               << "k"
                                               << "Current Shortcut: Ctrl+Option+Shift+Cmd+K";
        // No plus sign is left dangling when the key is absent.
        QTest::newRow("modifiers without a key") << "ctrl cmd"
                                                 << ""
                                                 << "Current Shortcut: Ctrl+Cmd";
    }

    void label()
    {
        QFETCH(QString, ticked);
        QFETCH(QString, key_field);
        QFETCH(QString, label);

        const Modifiers boxes = modifiers_from(ticked);
        // count() gives 0 or 1 on a set, which serves as the unticked or ticked state of each box.
        QCOMPARE(ShortcutMatcher::label_text(
                     boxes.count("ctrl"), boxes.count("alt"), boxes.count("shift"), boxes.count("cmd"), key_field),
            label);
        // A round trip: the set built from the four boxes must equal the one the boxes were read
        // from.
        QCOMPARE(ShortcutMatcher::required_modifiers(
                     boxes.count("ctrl"), boxes.count("alt"), boxes.count("shift"), boxes.count("cmd")),
            boxes);
    }

    void key_identity_data()
    {
        QTest::addColumn<KeyEvent>("key");
        QTest::addColumn<QString>("modifier");
        QTest::addColumn<QString>("key_text");

        QTest::newRow("character") << character_key("j") << ""
                                   << "J";
        // "j" and "J" share the identity "J", so holding Shift or Caps Lock does not turn a letter
        // into another key.
        QTest::newRow("capital") << character_key("J") << ""
                                 << "J";
        QTest::newRow("named") << named_key("F5") << ""
                               << "F5";
        // The modifier drops the side of the keyboard and the key text keeps it: Control_R is
        // "ctrl" but "CONTROL_R".
        QTest::newRow("control") << named_key("Control_R", KeyModifier::Control) << "ctrl"
                                 << "CONTROL_R";
        QTest::newRow("shift") << named_key("Shift_L", KeyModifier::Shift) << "shift"
                               << "SHIFT_L";
        // The modifier follows the event's modifier field, not its name: Meta_L marked as Option
        // is "alt".
        QTest::newRow("option") << named_key("Meta_L", KeyModifier::Option) << "alt"
                                << "META_L";
        QTest::newRow("command") << named_key("Super_L", KeyModifier::Command) << "cmd"
                                 << "SUPER_L";
        // Other platforms' names for keys that only look like modifiers.
        QTest::newRow("level 3 shift is no modifier") << named_key("ISO_Level3_Shift") << ""
                                                      << "ISO_LEVEL3_SHIFT";
        QTest::newRow("neither") << KeyEvent {} << ""
                                 << "";
    }

    void key_identity()
    {
        QFETCH(KeyEvent, key);
        QFETCH(QString, modifier);
        QFETCH(QString, key_text);

        QCOMPARE(QString::fromStdString(ShortcutMatcher::modifier_name(key)), modifier);
        const std::optional<QString> text = ShortcutMatcher::key_text(key);
        // An empty column stands for no value at all, so an optional that holds an empty string
        // fails here.
        QCOMPARE(text.has_value(), !key_text.isEmpty());
        if (text)
            QCOMPARE(*text, key_text);
    }

    void match_data()
    {
        QTest::addColumn<QString>("required");
        QTest::addColumn<QString>("required_key");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("key_text");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<bool>("key_matches");

        QTest::newRow("all held") << "ctrl alt shift"
                                  << "J"
                                  << "ctrl alt shift"
                                  << "J"
                                  << "" << true;
        // Missing is what is required less what is held: {ctrl, alt, shift} less {ctrl, shift}
        // leaves {alt}. The key still matches, as the two answers do not depend on each other.
        QTest::newRow("alt missing") << "ctrl alt shift"
                                     << "J"
                                     << "ctrl shift"
                                     << "J"
                                     << "alt" << true;
        // A held modifier that is not required is neither missing nor a reason to refuse: cmd on
        // top of the three changes nothing.
        QTest::newRow("extra held modifier") << "ctrl alt shift"
                                             << "J"
                                             << "ctrl alt shift cmd"
                                             << "J"
                                             << "" << true;
        QTest::newRow("no modifiers required") << ""
                                               << "J"
                                               << ""
                                               << "J"
                                               << "" << true;
        QTest::newRow("other key") << "ctrl"
                                   << "J"
                                   << "ctrl"
                                   << "K"
                                   << "" << false;
        QTest::newRow("lower-case key text") << ""
                                             << "J"
                                             << ""
                                             << "j"
                                             << "" << true;
        QTest::newRow("empty key never matches") << ""
                                                 << ""
                                                 << ""
                                                 << "J"
                                                 << "" << false;
        // Two empty strings are equal, yet this must be no match, so comparing the texts is not
        // enough: a shortcut without a key would answer to events without one.
        QTest::newRow("empty key against a blank") << ""
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << "" << false;
    }

    void match()
    {
        QFETCH(QString, required);
        QFETCH(QString, required_key);
        QFETCH(QString, held);
        QFETCH(QString, key_text);
        QFETCH(QString, missing);
        QFETCH(bool, key_matches);

        // The values go by position: enabled, required modifiers, required key.
        const ShortcutMatcher::Shortcut shortcut { true, modifiers_from(required), required_key };
        QCOMPARE(ShortcutMatcher::missing_modifiers(shortcut, modifiers_from(held)), modifiers_from(missing));
        QCOMPARE(ShortcutMatcher::key_matches(shortcut, key_text), key_matches);
    }

    // A key's text may be shown only when it is the armed key or a modifier; any other key becomes
    // "<key>", so that what the user types cannot be read from the log.
    void secrets_stay_out_of_the_log_data()
    {
        QTest::addColumn<QString>("required_key");
        QTest::addColumn<KeyEvent>("key");
        QTest::addColumn<QString>("shown");

        QTest::newRow("typed letter") << "J" << character_key("s") << "<key>";
        QTest::newRow("typed digit") << "J" << character_key("7") << "<key>";
        QTest::newRow("named key") << "J" << named_key("Return") << "<key>";
        // Built in place because both helpers fill in a character or a name, and this event must
        // have neither. Its text still tells which key it was, so it is hidden too.
        QTest::newRow("key without identity") << "J" << [] {
            KeyEvent key;
            key.text = QStringLiteral("keycode 93");
            return key;
        }() << "<key>";
        // The text is shown as it was delivered, "j", though the match is made against "J".
        QTest::newRow("armed key") << "J" << character_key("j") << "j";
        QTest::newRow("modifier") << "J" << named_key("Control_L", KeyModifier::Control) << "Control_L";
        // With no key armed nothing can match, so even the letter that was shown two rows up is
        // hidden.
        QTest::newRow("nothing armed") << "" << character_key("j") << "<key>";
    }

    void secrets_stay_out_of_the_log()
    {
        QFETCH(QString, required_key);
        QFETCH(KeyEvent, key);
        QFETCH(QString, shown);

        // No modifiers are required here, so Control_L is shown for being a modifier, not for
        // being part of the combination.
        const ShortcutMatcher::Shortcut shortcut { true, {}, required_key };
        QCOMPARE(ShortcutMatcher::shown(ShortcutMatcher::may_name(shortcut, key), key.text), shown);
    }

    void modifiers_print_in_box_order()
    {
        QCOMPARE(ShortcutMatcher::format_modifiers({}), QStringLiteral("[]"));
        QCOMPARE(ShortcutMatcher::format_modifiers(modifiers_from("shift cmd ctrl alt")),
            QStringLiteral("[ctrl, alt, shift, cmd]"));
    }

    void enabling_keeps_the_armed_combination()
    {
        ShortcutMatcher matcher;
        matcher.publish({ true, modifiers_from("ctrl"), QStringLiteral("J") });
        // Taken before the change, to show that set_enabled() puts a new snapshot in place and
        // leaves the one already handed out alone.
        const auto before = matcher.current();
        matcher.set_enabled(false);
        const auto after = matcher.current();
        QVERIFY(!after->enabled);
        QCOMPARE(after->required_modifiers, modifiers_from("ctrl"));
        QCOMPARE(after->required_key, QStringLiteral("J"));
        // A reader keeps the snapshot it took.
        QVERIFY(before->enabled);
    }

    // The two shortcuts differ in both key and modifiers, so a mixture is recognisable: A with alt
    // and shift, or B with ctrl.
    void listener_thread_never_sees_half_an_edit()
    {
        ShortcutMatcher matcher;
        const ShortcutMatcher::Shortcut first { true, modifiers_from("ctrl"), QStringLiteral("A") };
        const ShortcutMatcher::Shortcut second { true, modifiers_from("alt shift"), QStringLiteral("B") };
        // Has to come before the reader starts, as the reader takes any key other than A for the
        // second shortcut and would misjudge the matcher's initial state.
        matcher.publish(first);

        std::atomic<bool> done { false };
        std::atomic<int> torn { 0 };
        std::thread reader([&] {
            while (!done) {
                // One call per round: both fields must come from the same snapshot. Asking twice
                // could straddle a publish() and count a tear that never happened.
                const auto shortcut = matcher.current();
                const bool is_first = shortcut->required_key == QLatin1String("A");
                if (shortcut->required_modifiers != (is_first ? first : second).required_modifiers)
                    ++torn;
            }
        });
        // Round 0 publishes the second shortcut, so every round changes what the reader finds.
        for (int i = 0; i < 20000; ++i)
            matcher.publish(i % 2 ? first : second);
        // The reader loops until this is set, so join() would not return without it. No check
        // stands between starting the thread and joining it: a failed one returns at once, and
        // destroying a joinable std::thread ends the process.
        done = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestShortcutMatcher)
#include "test_shortcut_matcher.moc"
