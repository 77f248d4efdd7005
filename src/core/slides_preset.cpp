/*
 * Writes five fields straight into the caller's form, replacing what they held; the time goes in
 * as NumberFormat::display formats it.
 */
#include "core/slides_preset.h"

#include "utils/number_format.h"
#include "utils/profile_form.h"

void SlidesPreset::apply_to(ProfileForm& form)
{
    form.sensitivity = sensitivity;
    form.wait_until_still = true;
    form.still_time = NumberFormat::display(still_seconds);
    form.skip_repeats = true;
    form.save_first_picture = true;
}
