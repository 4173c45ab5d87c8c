#pragma once
// RetroTwirlValues: the zoom rotator's parameter values as the host hands them out, read once per
// render by the render entry (retro_twirl_host.cpp) and converted into the filter's units by
// retro_twirl_settings (retro_twirl_render.h). Angles are degrees; choices are 1-based, the
// outside modes the shared block's values (framework/parameter_block_values.h); "origin" is in
// pixels of the render's shared frame.
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (retro_twirl_parameters.cpp) takes its defaults from a default record, so a default record
// renders the plug-in as a fresh instance does (with the origin still to be placed).

#include "framework/parameter_block_values.h"

struct RetroTwirlValues {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double orientation = 0.0;
    double size = 0.75;
    double repeat_x = 5.0;
    double repeat_y = 5.0;
    double origin_offset_x = 0.0;
    double origin_offset_y = 0.0;
    double rotation_offset_x = 0.0;
    double rotation_offset_y = 0.0;
    double aspect = 0.0;
    double shear_axis = 0.0;
    double shear_strength = 0.0;
    double plane = 0.0;
    double z_axis = 0.0;
    double distance_falloff = 0.2;
    double falloff_curve = 1.5;
    int outside_x = outside_repeated_image;  // "outside x assume": the picture tiles the frame
    int outside_y = outside_repeated_image;  // "outside y assume"
    double outside_color[4] = {0.0, 0.0, 0.0, 1.0};  // red, green, blue, alpha
    int antialias = 1;
};
