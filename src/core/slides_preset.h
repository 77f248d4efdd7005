#pragma once

class ProfileForm;

// The settings that suit slides, as one click sets them: any change counts,
// a slide is saved once it has been still a second, a slide shown again is
// not saved twice, and the slide on screen at Start is kept. Only these
// fields change; the user still saves the profile.
class SlidesPreset
{
public:
    static constexpr int sensitivity = 100;
    static constexpr double still_seconds = 1.0;

    static void apply_to(ProfileForm& form);
};
