#pragma once
// BoxBlurValues: the box blur's parameter values as the host hands them out, read once per render
// by the render entry (box_blur_host.cpp) and turned into the effect's settings by
// box_blur_settings (box_blur_render.cpp). Choices are 1-based; "radius" is in canonical units and
// "focus" on the 0 .. 255 scale. The defaults are the parameters' defaults.

// Values of "mode".
constexpr int box_blur_mode_normal = 1;
constexpr int box_blur_mode_abberative = 2;

struct BoxBlurValues {
    double radius = 5.0;
    double aspect = 0.0;
    bool gamma_correction = true;  // "gama correction"
    int outside_x = 1;             // "outside x assume": 1 border, 2 mirrored, 3 repeated
    int outside_y = 1;
    int mode = box_blur_mode_normal;
    bool invert_gradient_x = false;
    bool invert_gradient_y = false;
    int offset_channel = 1;        // 1 luminance, 2 alpha, 3 red, 4 green, 5 blue
    double focus = 0.0;
};
