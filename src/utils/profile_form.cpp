/*
 * Converts between a JSON profile and the form's plain fields, in both directions. Reading goes
 * through small typed readers that return a fallback instead of failing, so a damaged profile
 * still yields a complete form. Writing first turns the number texts into doubles, then builds a
 * fresh object, and last merges in whatever the earlier profile held that the form has no field
 * for. The known-name lists of that merge have to match the members written, because the merge
 * overwrites.
 */
#include "utils/profile_form.h"

#include "utils/number_format.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace {

// The pointer refers into object, so it lasts only while object lives unchanged. A member stored
// as JSON null still gives a non-null pointer; the callers' type checks turn that into the absent
// value.
const Profile* member(const Profile& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString text_member(const Profile& object, const char* key, const QString& absent)
{
    const Profile* value = member(object, key);
    if (!value || !value->is_string())
        return absent;
    return QString::fromStdString(value->get<std::string>());
}

bool bool_member(const Profile& object, const char* key, bool absent)
{
    const Profile* value = member(object, key);
    if (!value || !value->is_boolean())
        return absent;
    return value->get<bool>();
}

// Whole numbers only; a float such as 50.0 counts when it has no fraction, as
// a hand-edited file may hold one.
std::optional<qint64> integer_member(const Profile& object, const char* key)
{
    const Profile* value = member(object, key);
    if (!value)
        return std::nullopt;
    // True for signed and unsigned storage alike, hence the separate unsigned check inside.
    if (value->is_number_integer()) {
        // An unsigned value above the signed maximum would wrap to a negative number when read as
        // qint64. 9223372036854775808, for instance, gives nothing here, so a sensitivity of that
        // size leaves the form at 50.
        if (value->is_number_unsigned()
            && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        // 50.5 fails the floor comparison, and so does NaN, which equals nothing; infinity passes
        // it but fails the bounds. The upper bound is exclusive because 2^63 itself does not fit
        // in qint64.
        const double number = value->get<double>();
        // The bounds are powers of two, so the comparison is exact.
        if (std::floor(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return qint64(number);
    }
    return std::nullopt;
}

// A stored 60 shows as "60", a stored 60.0 as "60.0".
QString number_member(const Profile& object, const char* key, const QString& absent)
{
    const Profile* value = member(object, key);
    if (!value || !value->is_number())
        return absent;
    // Has to come before the integer test, which also accepts unsigned values: read as signed,
    // those above the int64 maximum would show as negative.
    if (value->is_number_unsigned())
        return QString::number(value->get<std::uint64_t>());
    if (value->is_number_integer())
        return QString::number(value->get<std::int64_t>());
    return NumberFormat::display(value->get<double>());
}

// Drops what int cannot hold rather than cutting it down: a width of 3000000000 becomes nothing,
// and the window size then stays unset.
std::optional<int> int_range(std::optional<qint64> value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// Puts the field's label before the parser's reason, keeping the exception type, so the caller can
// tell which of several number texts was refused.
double parse_field(const QString& text, const char* field)
{
    try {
        return NumberFormat::parse(text);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string(field) + " is not a number: " + error.what());
    }
}

// Outlives every call, so object_member() can return a reference to it when there is no object to
// refer to.
const Profile empty_object = Profile::object();

// Must equal what the still_time text in the header parses to. to_profile() leaves this value out,
// and from_profile() then fills in the header's text; were the two to differ, a saved default
// would come back as another number.
constexpr double default_still_time = 2.0;

// Copies the members of stored that known lacks into target, in stored order.
void keep_unknown(Profile& target, const Profile& stored, std::initializer_list<const char*> known)
{
    if (!stored.is_object() || !target.is_object())
        return;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Assigns without looking whether target already has the member, so a name missing from
        // known lets the stored value replace the one just written.
        if (std::none_of(known.begin(), known.end(), [&](const char* name) { return it.key() == name; }))
            target[it.key()] = it.value();
    }
}

// The same one level down, for a known member that is an object in both.
void keep_unknown_in(Profile& target, const Profile& stored, const char* key, std::initializer_list<const char*> known)
{
    const auto in_target = target.find(key);
    const auto in_stored = stored.is_object() ? stored.find(key) : stored.end();
    // Whether stored is an object is tested before its iterator is used, and a key missing on
    // either side means there is nothing to merge.
    if (in_target == target.end() || !stored.is_object() || in_stored == stored.end())
        return;
    keep_unknown(*in_target, *in_stored, known);
}

// All or nothing: a list with an entry that is not a text would otherwise
// ignore only some of what the user drew.
QStringList text_list_member(const Profile& object, const char* key)
{
    const Profile* value = member(object, key);
    if (!value || !value->is_array())
        return {};
    QStringList texts;
    for (const Profile& entry : *value) {
        if (!entry.is_string())
            return {};
        texts.append(QString::fromStdString(entry.get<std::string>()));
    }
    return texts;
}

// The result refers either into object or to empty_object, so object must outlive it. Lookups can
// be chained without checks: in an empty object each reader finds nothing and returns its
// fallback.
const Profile& object_member(const Profile& object, const char* key)
{
    const Profile* value = member(object, key);
    return value && value->is_object() ? *value : empty_object;
}

} // namespace

ProfileForm ProfileForm::from_profile(const Profile& profile)
{
    // Starts with the header's initial values. Most readers below get the field's current value as
    // their fallback, so those defaults are written down in one place.
    ProfileForm form;
    form.save_path = text_member(profile, "save_path", form.save_path);
    form.screenshot_area = text_member(profile, "screenshot_area", form.screenshot_area);
    form.monitor_area = text_member(profile, "monitor_area", form.monitor_area);
    form.sensitivity = integer_member(profile, "sensitivity").value_or(form.sensitivity);
    form.min_interval = number_member(profile, "min_interval", form.min_interval);

    const Profile& auto_stop = object_member(profile, "auto_stop");
    form.auto_stop_enabled = bool_member(auto_stop, "enabled", form.auto_stop_enabled);
    form.auto_stop_duration = number_member(auto_stop, "duration", form.auto_stop_duration);

    const Profile& intermittent = object_member(profile, "intermittent");
    form.intermittent_interval = number_member(intermittent, "interval", form.intermittent_interval);
    form.intermittent_duration = number_member(intermittent, "duration", form.intermittent_duration);

    const Profile& shortcut = object_member(profile, "shortcut");
    form.shortcut_ctrl = bool_member(shortcut, "ctrl", form.shortcut_ctrl);
    form.shortcut_alt = bool_member(shortcut, "alt", form.shortcut_alt);
    form.shortcut_shift = bool_member(shortcut, "shift", form.shortcut_shift);
    form.shortcut_key = text_member(shortcut, "key", form.shortcut_key);
    form.shortcut_enabled = bool_member(shortcut, "enabled", form.shortcut_enabled);

    const Profile& window = object_member(profile, "window");
    const Profile& size = object_member(window, "size");
    const auto width = int_range(integer_member(size, "width"));
    const auto height = int_range(integer_member(size, "height"));
    // Size and position are judged separately: 800 x 600 with no x sets the size alone, and
    // to_profile() then writes no window.
    if (width && height && *width != 0 && *height != 0)
        form.window_size = QSize(*width, *height);
    const Profile& position = object_member(window, "position");
    const auto x = int_range(integer_member(position, "x"));
    const auto y = int_range(integer_member(position, "y"));
    if (x && y)
        form.window_position = QPoint(*x, *y);

    form.close_on_finish = bool_member(profile, "close_on_finish", form.close_on_finish);
    form.wait_until_still = bool_member(profile, "wait_until_still", form.wait_until_still);
    form.still_time = number_member(profile, "still_time", form.still_time);
    form.skip_repeats = bool_member(profile, "skip_repeats", form.skip_repeats);
    form.save_first_picture = bool_member(profile, "save_first_picture", form.save_first_picture);
    form.ignore_areas = text_list_member(profile, "ignore_areas");
    form.ignore_moving = bool_member(profile, "ignore_moving", form.ignore_moving);
    form.ocr_language = text_member(profile, "ocr_language", form.ocr_language).trimmed();
    return form;
}

Profile ProfileForm::to_profile(const Profile& stored) const
{
    // Parsed first, so that a bad field leaves nothing half built.
    const double min_interval_value = parse_field(min_interval, "Min Interval (s)");
    const double duration_value = parse_field(auto_stop_duration, "Stop after (minutes)");
    const double interval_value = parse_field(intermittent_interval, "Every (seconds)");
    const double intermittent_duration_value = parse_field(intermittent_duration, "Intermittent duration (minutes)");
    const double still_time_value = parse_field(still_time, "Wait until still (seconds)");

    Profile profile = Profile::object();
    profile["save_path"] = save_path.toStdString();
    profile["screenshot_area"] = screenshot_area.toStdString();
    profile["monitor_area"] = monitor_area.toStdString();
    profile["sensitivity"] = sensitivity;
    // Written as a double whatever the stored type was: a stored integer 60 shows as "60", is
    // saved as 60.0 and shows as "60.0" from then on.
    profile["min_interval"] = min_interval_value;
    // The JSON library makes an object of a braced list only when each entry is a pair that begins
    // with a string; otherwise it becomes an array.
    profile["auto_stop"] = { { "enabled", auto_stop_enabled }, { "duration", duration_value } };
    profile["intermittent"] = { { "interval", interval_value }, { "duration", intermittent_duration_value } };
    profile["shortcut"] = { { "ctrl", shortcut_ctrl }, { "alt", shortcut_alt }, { "shift", shortcut_shift },
        { "key", shortcut_key.toStdString() }, { "enabled", shortcut_enabled } };
    if (window_size && window_position) {
        profile["window"] = {
            { "size", { { "width", window_size->width() }, { "height", window_size->height() } } },
            { "position", { { "x", window_position->x() }, { "y", window_position->y() } } },
        };
    }
    profile["close_on_finish"] = close_on_finish;
    if (wait_until_still)
        profile["wait_until_still"] = true;
    if (still_time_value != default_still_time)
        profile["still_time"] = still_time_value;
    if (skip_repeats)
        profile["skip_repeats"] = true;
    if (save_first_picture)
        profile["save_first_picture"] = true;
    if (!ignore_areas.isEmpty()) {
        Profile areas = Profile::array();
        for (const QString& area : ignore_areas)
            areas.push_back(area.toStdString());
        profile["ignore_areas"] = std::move(areas);
    }
    if (ignore_moving)
        profile["ignore_moving"] = true;
    // Trimmed here as well, since the field is public and may be set without passing through
    // from_profile().
    if (!ocr_language.trimmed().isEmpty())
        profile["ocr_language"] = ocr_language.trimmed().toStdString();

    // Every member the form writes must be named here, including those left out at their default:
    // otherwise unticking skip_repeats would bring back the stored true.
    keep_unknown(profile, stored,
        { "save_path", "screenshot_area", "monitor_area", "sensitivity", "min_interval", "auto_stop", "intermittent",
            "shortcut", "window", "close_on_finish", "wait_until_still", "still_time", "skip_repeats",
            "save_first_picture", "ignore_areas", "ignore_moving", "ocr_language" });
    keep_unknown_in(profile, stored, "auto_stop", { "enabled", "duration" });
    keep_unknown_in(profile, stored, "intermittent", { "interval", "duration" });
    keep_unknown_in(profile, stored, "shortcut", { "ctrl", "alt", "shift", "key", "enabled" });
    keep_unknown_in(profile, stored, "window", { "size", "position" });
    // Both checks guard the indexing below: on profile it would create a missing window as null,
    // and on the const stored a missing key is undefined behaviour.
    if (profile.contains("window") && stored.is_object() && stored.contains("window")) {
        keep_unknown_in(profile["window"], stored["window"], "size", { "width", "height" });
        keep_unknown_in(profile["window"], stored["window"], "position", { "x", "y" });
    }
    return profile;
}
