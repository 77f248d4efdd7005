/*
 * Checks how ProfileForm turns a JSON profile into the fields of a form and back into JSON. Most
 * checks are tables: a slot ending in _data fills rows, and QtTest runs the slot of the same name
 * once per row. Reading goes from JSON text through Profile::parse and from_profile to a
 * comparison of fields; writing goes through to_profile and is compared as dumped text, as single
 * members or as an error message. Several tests then read the written profile again to show that
 * nothing is lost on the way. The tests share no state, so they can run in any order.
 */
#include "utils/profile_form.h"

#include <QtTest>

#include <stdexcept>

class TestProfileForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every member falls back to its absent value when it is missing or of
    // the wrong JSON type, and never throws.
    void absent_and_wrong_types_data()
    {
        // The column names and types must match the QFETCH lines of the test slot, and the values
        // of a row are streamed in this order. The expected value is a text whatever the member's
        // type, so that one table can hold texts, numbers, booleans and window geometry.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");

        QTest::newRow("save_path absent") << R"({"x": 1})"
                                          << "save_path"
                                          << "";
        QTest::newRow("save_path a number") << R"({"save_path": 42})"
                                            << "save_path"
                                            << "";
        QTest::newRow("save_path null") << R"({"save_path": null})"
                                        << "save_path"
                                        << "";
        QTest::newRow("screenshot_area a list") << R"({"screenshot_area": [1, 2, 3, 4]})"
                                                << "screenshot_area"
                                                << "";
        QTest::newRow("monitor_area an object") << R"({"monitor_area": {"x": 1}})"
                                                << "monitor_area"
                                                << "";
        // The fallback for this member is 50, not 0, so a row expecting 50 shows that the stored
        // value was refused rather than converted.
        QTest::newRow("sensitivity absent") << R"({"x": 1})"
                                            << "sensitivity"
                                            << "50";
        QTest::newRow("sensitivity a text") << R"({"sensitivity": "80"})"
                                            << "sensitivity"
                                            << "50";
        // A boolean must not count as the number 1.
        QTest::newRow("sensitivity a boolean") << R"({"sensitivity": true})"
                                               << "sensitivity"
                                               << "50";
        // A fraction is neither rounded nor cut: 75.5 gives the default 50, not 75 or 76.
        QTest::newRow("sensitivity with a fraction") << R"({"sensitivity": 75.5})"
                                                     << "sensitivity"
                                                     << "50";
        // What counts is the value, not the spelling: 75.0 is a JSON float, but it is whole and so
        // is accepted as 75.
        QTest::newRow("sensitivity whole but written as a float") << R"({"sensitivity": 75.0})"
                                                                  << "sensitivity"
                                                                  << "75";
        // This is 2^64 - 1, the largest unsigned 64-bit number. Squeezed into a signed type it
        // would turn into -1, so it has to be refused and give 50.
        QTest::newRow("sensitivity beyond 64 bits") << R"({"sensitivity": 18446744073709551615})"
                                                    << "sensitivity"
                                                    << "50";
        // The interval is held as text in the form, so its default is the text "1.0", with the
        // decimal kept.
        QTest::newRow("min_interval absent") << R"({"x": 1})"
                                             << "min_interval"
                                             << "1.0";
        QTest::newRow("min_interval a text") << R"({"min_interval": "2"})"
                                             << "min_interval"
                                             << "1.0";
        QTest::newRow("min_interval a boolean") << R"({"min_interval": false})"
                                                << "min_interval"
                                                << "1.0";
        // A list where an object belongs is not read by position: the 5 in second place does not
        // become the duration, which falls back to 60.0.
        QTest::newRow("auto_stop a list") << R"({"auto_stop": [true, 5]})"
                                          << "auto_stop.duration"
                                          << "60.0";
        // The default here is true, so a 0 taken for false would show up as a failure.
        QTest::newRow("auto_stop.enabled a number") << R"({"auto_stop": {"enabled": 0}})"
                                                    << "auto_stop.enabled"
                                                    << "true";
        QTest::newRow("auto_stop.duration a text") << R"({"auto_stop": {"duration": "5"}})"
                                                   << "auto_stop.duration"
                                                   << "60.0";
        QTest::newRow("intermittent a text") << R"({"intermittent": "fast"})"
                                             << "intermittent.interval"
                                             << "5.0";
        QTest::newRow("intermittent.duration null") << R"({"intermittent": {"duration": null}})"
                                                    << "intermittent.duration"
                                                    << "10.0";
        QTest::newRow("shortcut a number") << R"({"shortcut": 3})"
                                           << "shortcut.key"
                                           << "J";
        // The text "false" is not a boolean. The default true tells the refusal apart from a
        // conversion to false.
        QTest::newRow("shortcut.ctrl a text") << R"({"shortcut": {"ctrl": "false"}})"
                                              << "shortcut.ctrl"
                                              << "true";
        QTest::newRow("shortcut.key a number") << R"({"shortcut": {"key": 5}})"
                                               << "shortcut.key"
                                               << "J";
        // Defaults apply member by member: an object that holds only the key still gets enabled as
        // true.
        QTest::newRow("shortcut.enabled absent") << R"({"shortcut": {"key": "K"}})"
                                                 << "shortcut.enabled"
                                                 << "true";
        // Here the default is false, so the stored value is 1: a conversion to true would be
        // noticed.
        QTest::newRow("close_on_finish a number") << R"({"close_on_finish": 1})"
                                                  << "close_on_finish"
                                                  << "false";
        QTest::newRow("ignore_moving a text") << R"({"ignore_moving": "true"})"
                                              << "ignore_moving"
                                              << "false";
        QTest::newRow("ignore_moving a number") << R"({"ignore_moving": 1})"
                                                << "ignore_moving"
                                                << "false";
        QTest::newRow("window a text") << R"({"window": "big"})"
                                       << "window"
                                       << "none";
        // Size and position are judged apart. The width as a text drops the whole size, the valid
        // height 700 included, while the position 1,2 is kept.
        QTest::newRow("window.size.width a text")
            << R"({"window": {"size": {"width": "900", "height": 700}, "position": {"x": 1, "y": 2}}})"
            << "window"
            << "none x none at 1,2";
        QTest::newRow("window.position.y absent")
            << R"({"window": {"size": {"width": 900, "height": 700}, "position": {"x": 1}}})"
            << "window"
            << "900x700 at none";
        // One bad coordinate drops the position as a whole, and as there is no size either, the
        // window reads as plain "none".
        QTest::newRow("window.position.x a float with a fraction") << R"({"window": {"position": {"x": 1.5, "y": 2}}})"
                                                                   << "window"
                                                                   << "none";
        // A width of 0 is no usable size, so the size is dropped although the height is fine. For
        // a position, zero is a valid value, as the last row shows.
        QTest::newRow("window.size zero") << R"({"window": {"size": {"width": 0, "height": 700}}})"
                                          << "window"
                                          << "none";
        // 4294967296 is 2^32, which does not fit a 32-bit int and would be cut to 0. The range has
        // to be checked before the value is narrowed.
        QTest::newRow("window.size beyond int") << R"({"window": {"size": {"width": 4294967296, "height": 700}}})"
                                                << "window"
                                                << "none";
        // 0,0 is a real place on the screen, so an absent position cannot be told by its zeros.
        // The form holds it as an optional value instead.
        QTest::newRow("window position zero counts") << R"({"window": {"position": {"x": 0, "y": 0}}})"
                                                     << "window"
                                                     << "none x none at 0,0";
    }

    void absent_and_wrong_types()
    {
        QFETCH(QString, json);
        QFETCH(QString, field);
        QFETCH(QString, shown);

        // The rows are well-formed JSON, so parsing is expected to succeed; what is tested is how
        // from_profile treats the parsed values.
        const ProfileForm form = ProfileForm::from_profile(Profile::parse(json.toStdString()));
        const auto tick = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        QString actual;
        // Maps the field name of a row to the form's member. A row with a new name needs a branch
        // here, or it ends in the QFAIL below, which leaves the test before the comparison.
        if (field == "save_path")
            actual = form.save_path;
        else if (field == "screenshot_area")
            actual = form.screenshot_area;
        else if (field == "monitor_area")
            actual = form.monitor_area;
        else if (field == "sensitivity")
            actual = QString::number(form.sensitivity);
        else if (field == "min_interval")
            actual = form.min_interval;
        else if (field == "auto_stop.enabled")
            actual = tick(form.auto_stop_enabled);
        else if (field == "auto_stop.duration")
            actual = form.auto_stop_duration;
        else if (field == "intermittent.interval")
            actual = form.intermittent_interval;
        else if (field == "intermittent.duration")
            actual = form.intermittent_duration;
        else if (field == "shortcut.ctrl")
            actual = tick(form.shortcut_ctrl);
        else if (field == "shortcut.key")
            actual = form.shortcut_key;
        else if (field == "shortcut.enabled")
            actual = tick(form.shortcut_enabled);
        else if (field == "close_on_finish")
            actual = tick(form.close_on_finish);
        else if (field == "ignore_moving")
            actual = tick(form.ignore_moving);
        else if (field == "window") {
            // Plain "none" stands for both parts missing. With just one of them missing, the text
            // still has both halves: a size alone gives "900x700 at none", a position alone "none
            // x none at 0,0".
            if (!form.window_size && !form.window_position)
                actual = "none";
            else
                actual
                    = (form.window_size
                              ? QStringLiteral("%1x%2").arg(form.window_size->width()).arg(form.window_size->height())
                              : QStringLiteral("none x none"))
                    + " at "
                    + (form.window_position
                            ? QStringLiteral("%1,%2").arg(form.window_position->x()).arg(form.window_position->y())
                            : QStringLiteral("none"));
        } else
            QFAIL("unknown field");
        QCOMPARE(actual, shown);
    }

    void numbers_in_display_form_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("shown");
        // This row and the next belong together: a JSON float keeps its ".0", while an integer is
        // shown without one, so 60.0 and 60 stay distinct in the form.
        QTest::newRow("60.0") << "60.0"
                              << "60.0";
        QTest::newRow("60") << "60"
                            << "60";
        QTest::newRow("2.5") << "2.5"
                             << "2.5";
        QTest::newRow("0.1") << "0.1"
                             << "0.1";
        QTest::newRow("-3") << "-3"
                            << "-3";
        // The row is named after the shown text. The JSON holds 0.00001, and small values come out
        // in exponent form with a two-digit exponent.
        QTest::newRow("1e-05") << "0.00001"
                               << "1e-05";
        // All twenty digits must survive. Going through a double would lose the exact value, and a
        // signed 64-bit integer cannot hold it. The sensitivity refuses this same number, but
        // these text fields show it.
        QTest::newRow("largest unsigned") << "18446744073709551615"
                                          << "18446744073709551615";
    }

    void numbers_in_display_form()
    {
        QFETCH(QString, json);
        QFETCH(QString, shown);
        const std::string number = json.toStdString();
        // The number is spliced in without quotes, so that it is parsed as a JSON number with its
        // own spelling, integer or float. It goes into all four members at once, to show that they
        // share one display form.
        const Profile profile = Profile::parse(R"({"min_interval": )" + number + R"(, "auto_stop": {"duration": )"
            + number + R"(}, "intermittent": {"interval": )" + number + R"(, "duration": )" + number + "}}");
        const ProfileForm form = ProfileForm::from_profile(profile);
        QCOMPARE(form.min_interval, shown);
        QCOMPARE(form.auto_stop_duration, shown);
        QCOMPARE(form.intermittent_interval, shown);
        QCOMPARE(form.intermittent_duration, shown);
    }

    void written_in_file_order()
    {
        ProfileForm form;
        // The spaces at both ends must reach the file, as they can be part of a folder's name. The
        // expected text below has them too.
        form.save_path = " /tmp/x ";
        // Typed without a decimal, yet written as 2.0: the text is turned into a float on the way
        // out.
        form.min_interval = "2";
        // Two letters pass through as they are; writing does not cut the key to one character.
        form.shortcut_key = "AB";
        form.window_size = QSize(900, 700);
        // A negative x is kept, as is the zero y.
        form.window_position = QPoint(-5, 0);
        const Profile profile = form.to_profile();
        // The whole text is compared, so the order of the members and the spelling of the numbers
        // count as well as the values. The members not set above show their defaults, such as
        // sensitivity 50. The slide options, ignored areas and OCR language are at their defaults
        // and must not appear.
        QCOMPARE(QString::fromStdString(profile.dump()),
            QStringLiteral(R"({"save_path":" /tmp/x ","screenshot_area":"","monitor_area":"","sensitivity":50,)"
                           R"("min_interval":2.0,"auto_stop":{"enabled":true,"duration":60.0},)"
                           R"("intermittent":{"interval":5.0,"duration":10.0},)"
                           R"("shortcut":{"ctrl":true,"alt":true,"shift":true,"key":"AB","enabled":true},)"
                           R"("window":{"size":{"width":900,"height":700},"position":{"x":-5,"y":0}},)"
                           R"("close_on_finish":false})"));
        // Read back, it is the same form.
        const ProfileForm again = ProfileForm::from_profile(profile);
        // Compared with a literal and not with form.min_interval, because the text changes on the
        // round trip: "2" was written as 2.0 and reads back as "2.0".
        QCOMPARE(again.min_interval, QStringLiteral("2.0"));
        QCOMPARE(again.window_position, form.window_position);
        QCOMPARE(again.window_size, form.window_size);
    }

    // Each slide option is written only once it differs from its default,
    // after the members the window always writes, and reads back as written.
    void slide_options_data()
    {
        // The option is a keyword that the test turns into one changed field. The written column
        // is the exact JSON expected after close_on_finish, so it starts with a comma, or is empty
        // when nothing is to be added.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("written");
        QTest::newRow("none") << ""
                              << "";
        QTest::newRow("wait until still") << "wait"
                                          << R"(,"wait_until_still":true)";
        QTest::newRow("still time") << "still"
                                    << R"(,"still_time":0.5)";
        // "2" and the default "2.0" are different texts but the same number. The default is
        // recognised by value, so nothing is written.
        QTest::newRow("still time as default") << "still default"
                                               << "";
        QTest::newRow("skip repeats") << "skip"
                                      << R"(,"skip_repeats":true)";
        QTest::newRow("first picture") << "first"
                                       << R"(,"save_first_picture":true)";
        QTest::newRow("ignore what keeps moving") << "moving"
                                                  << R"(,"ignore_moving":true)";
    }

    void slide_options()
    {
        QFETCH(QString, option);
        QFETCH(QString, written);
        ProfileForm form;
        // The comparisons with the keyword set one option at a time and leave the others at their
        // defaults, so a row shows the effect of its own option alone.
        form.wait_until_still = option == "wait";
        form.still_time = option == "still" ? "0.5" : option == "still default" ? "2" : "2.0";
        form.skip_repeats = option == "skip";
        form.save_first_picture = option == "first";
        form.ignore_moving = option == "moving";
        const QString dump = QString::fromStdString(form.to_profile().dump());
        // Joining close_on_finish, the expected part and the closing brace leaves no room for
        // anything else. An option written though it is at its default would break the match, and
        // the dump is then printed.
        QVERIFY2(dump.endsWith(R"("close_on_finish":false)" + written + "}"), qPrintable(dump));
        const ProfileForm again = ProfileForm::from_profile(form.to_profile());
        QCOMPARE(again.wait_until_still, form.wait_until_still);
        // In the "still default" row the form held "2", but nothing was written, so reading
        // supplies the default text "2.0".
        QCOMPARE(again.still_time, option == "still" ? QStringLiteral("0.5") : QStringLiteral("2.0"));
        QCOMPARE(again.skip_repeats, form.skip_repeats);
        QCOMPARE(again.save_first_picture, form.save_first_picture);
        QCOMPARE(again.ignore_moving, form.ignore_moving);
    }

    // The ignored areas come back as stored, in order; anything but a list
    // of texts reads as none, and none is never written, so that a profile
    // without them stays byte for byte as older versions wrote it.
    void ignore_areas_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("areas");
        QTest::addColumn<QString>("written");
        QTest::newRow("absent") << R"({"monitor_area": "0,0,10,10"})" << QStringList() << "";
        QTest::newRow("two, in order") << R"({"ignore_areas": ["500,10,600,80", "1,2,3,4"]})"
                                       << QStringList { "500,10,600,80", "1,2,3,4" }
                                       << R"(,"ignore_areas":["500,10,600,80","1,2,3,4"])";
        // An empty list and a missing member mean the same, so the empty list is not written back.
        QTest::newRow("empty list") << R"({"ignore_areas": []})" << QStringList() << "";
        QTest::newRow("one text, not a list") << R"({"ignore_areas": "1,2,3,4"})" << QStringList() << "";
        QTest::newRow("an object") << R"({"ignore_areas": {"a": "1,2,3,4"}})" << QStringList() << "";
        // A single wrong entry discards the whole list. Keeping just the valid "1,2,3,4" would be
        // a partial reading, which this row rules out.
        QTest::newRow("a number among texts") << R"({"ignore_areas": ["1,2,3,4", 5]})" << QStringList() << "";
        QTest::newRow("null") << R"({"ignore_areas": null})" << QStringList() << "";
    }

    void ignore_areas()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, areas);
        QFETCH(QString, written);
        const Profile stored = Profile::parse(json.toStdString());
        const ProfileForm form = ProfileForm::from_profile(stored);
        // Checks the reading on its own first, so that a failure here is told apart from one in
        // the writing below.
        QCOMPARE(form.ignore_areas, areas);
        // Stored over the same profile: a member of the wrong type is the
        // form's to replace, not an unknown one to keep.
        const QString dump = QString::fromStdString(form.to_profile(stored).dump());
        // The stored profiles hold no unknown members, so nothing may follow the expected part.
        // With "ignore_areas" stored as a text, the dump has to end right after close_on_finish;
        // the old value must not be carried over.
        QVERIFY2(dump.endsWith(R"("close_on_finish":false)" + written + "}"), qPrintable(dump));
        // A second pass through writing and reading gives the same list, also where the first
        // reading had dropped a wrong value.
        QCOMPARE(ProfileForm::from_profile(form.to_profile(stored)).ignore_areas, areas);
    }

    // The language the exports read text in comes back as stored, trimmed;
    // anything but a text, or a blank one, reads as none, and none is never
    // written, so that a profile without it stays as older versions wrote it.
    void ocr_language_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("written");
        QTest::newRow("absent") << R"({"monitor_area": "0,0,10,10"})"
                                << ""
                                << "";
        QTest::newRow("one") << R"({"ocr_language": "deu"})"
                             << "deu"
                             << R"(,"ocr_language":"deu")";
        // Languages joined by a plus sign are one text to the form and are not taken apart.
        QTest::newRow("two together") << R"({"ocr_language": "eng+fra"})"
                                      << "eng+fra"
                                      << R"(,"ocr_language":"eng+fra")";
        // The trimmed text is what gets written, so saving also tidies the stored value: " deu "
        // becomes "deu".
        QTest::newRow("spaces around") << R"({"ocr_language": " deu "})"
                                       << "deu"
                                       << R"(,"ocr_language":"deu")";
        // Two spaces trim to an empty text, which counts as no language and drops the member from
        // the profile.
        QTest::newRow("blank") << R"({"ocr_language": "  "})"
                               << ""
                               << "";
        QTest::newRow("a number") << R"({"ocr_language": 5})"
                                  << ""
                                  << "";
        QTest::newRow("a list") << R"({"ocr_language": ["deu"]})"
                                << ""
                                << "";
    }

    void ocr_language()
    {
        QFETCH(QString, json);
        QFETCH(QString, language);
        QFETCH(QString, written);
        const Profile stored = Profile::parse(json.toStdString());
        const ProfileForm form = ProfileForm::from_profile(stored);
        QCOMPARE(form.ocr_language, language);
        const QString dump = QString::fromStdString(form.to_profile(stored).dump());
        // The profile passed to to_profile still holds the untrimmed or wrongly typed language, so
        // this also shows that the form's value replaces it, or removes it when the form has none.
        QVERIFY2(dump.endsWith(R"("close_on_finish":false)" + written + "}"), qPrintable(dump));
        QCOMPARE(ProfileForm::from_profile(form.to_profile(stored)).ocr_language, language);
    }

    // Members of the stored profile that the form does not know come after
    // the known ones, at the top and inside the known objects; known ones
    // are the form's.
    void unknown_members_are_kept()
    {
        // Unknown members sit at three depths: "future" and "z" at the top, "glow" in the shortcut
        // and "dpi" in the window's size. The known ones hold values that differ from the form's,
        // so that it shows which side wins.
        const Profile stored = Profile::parse(R"({"future":{"a":[1,2]},"save_path":"/old","shortcut":{"key":"Q",)"
                                              R"("glow":"soft"},"window":{"size":{"width":1,"height":2,"dpi":2}},)"
                                              R"("skip_repeats":true,"ignore_moving":true,"z":null})");
        // Only the path and the window are set. The shortcut key stays at its default "J", which
        // must still replace the stored "Q".
        ProfileForm form;
        form.save_path = "/new";
        form.window_size = QSize(900, 700);
        form.window_position = QPoint(3, 4);
        const Profile profile = form.to_profile(stored);
        QCOMPARE(profile["save_path"], Profile("/new"));
        QCOMPARE(profile["shortcut"]["key"], Profile("J"));
        QCOMPARE(profile["shortcut"]["glow"], Profile("soft"));
        // The size is merged member by member: the width changes from 1 to 900 while "dpi" beside
        // it stays 2.
        QCOMPARE(profile["window"]["size"]["dpi"], Profile(2));
        QCOMPARE(profile["window"]["size"]["width"], Profile(900));
        // The form has both options off, and off is written by leaving the member out. If the
        // stored true were kept as an unknown member, switching an option off would have no effect
        // after the next reading.
        QVERIFY(!profile.contains("skip_repeats"));
        QVERIFY(!profile.contains("ignore_moving"));
        QCOMPARE(profile["future"], stored["future"]);
        // "z" holds null, and a null member is still a member that has to be kept.
        QVERIFY(profile.contains("z"));
        // After every known member, in the stored order.
        auto it = profile.end();
        // Walks backwards from the end, so the three comparisons depend on their order: each one
        // steps back before it reads the key. The end position itself is never read.
        QCOMPARE((--it).key(), std::string("z"));
        QCOMPARE((--it).key(), std::string("future"));
        QCOMPARE((--it).key(), std::string("close_on_finish"));
    }

    void bad_numbers_name_their_field_data()
    {
        // The number is an index into the array of field pointers in the test, from 0 for the
        // minimum interval to 4 for the still time. The two orders have to be changed together.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("min interval") << 0 << "abc"
                                      << "Min Interval (s) is not a number: could not convert 'abc' to a number";
        // An empty text is an error when writing; it does not quietly become the default, as a
        // missing member does when reading.
        QTest::newRow("stop after") << 1 << ""
                                    << "Stop after (minutes) is not a number: could not convert '' to a number";
        // A decimal comma is refused rather than read as 1 or 1.5.
        QTest::newRow("every") << 2 << "1,5"
                               << "Every (seconds) is not a number: could not convert '1,5' to a number";
        // JSON has no way to write infinity, so "inf" must be refused before it reaches the
        // profile.
        QTest::newRow("duration")
            << 3 << "inf"
            << "Intermittent duration (minutes) is not a number: could not convert 'inf' to a number";
        // Trailing characters spoil the whole number: "1s" is not read as 1.
        QTest::newRow("still time") << 4 << "1s"
                                    << "Wait until still (seconds) is not a number: could not convert '1s' to a number";
    }

    void bad_numbers_name_their_field()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        ProfileForm form;
        // Pointers to the form's own texts let a row spoil exactly one field, while the others
        // keep defaults that convert. The message can then only come from the chosen field.
        QString* fields[] = { &form.min_interval, &form.auto_stop_duration, &form.intermittent_interval,
            &form.intermittent_duration, &form.still_time };
        *fields[field] = text;
        // The profile returned is of no interest, only the error. Without the QFAIL, a text that
        // was wrongly accepted would let the test pass. An exception of another type is not caught
        // here and so does not count as the expected one.
        try {
            form.to_profile();
            QFAIL("no error");
        } catch (const std::invalid_argument& error) {
            // The whole message is compared: the label tells the user which field to correct, and
            // the quoted text shows what was typed there.
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }
};

// Runs the tests without a GUI application, so no display is needed; QSize and QPoint work without
// one. The moc file is included after the class because a class with Q_OBJECT that is defined in a
// source file needs its generated code compiled along with it.
QTEST_GUILESS_MAIN(TestProfileForm)
#include "test_profile_form.moc"
