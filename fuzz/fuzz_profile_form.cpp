#include "utils/ordered_json_reader.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

// Any JSON value as a stored profile, shown in the window's fields and stored
// back over it. Whatever the file held, the fields it fills always store, and
// what they store (with the members the form does not know kept) fills the
// fields so that they store it again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OrderedJsonReader reader(SettingsManager::max_depth);
    const char* text = reinterpret_cast<const char*>(data);
    if (reader.read(text, text + size) != OrderedJsonReader::Outcome::read)
        return 0;
    const Profile stored = reader.take_document();

    const ProfileForm form = ProfileForm::from_profile(stored);
    Profile profile;
    try {
        profile = form.to_profile(stored);
    } catch (const std::invalid_argument&) {
        std::abort();
    }
    if (ProfileForm::from_profile(profile).to_profile(profile) != profile)
        std::abort();
    return 0;
}
