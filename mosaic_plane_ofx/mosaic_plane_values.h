#pragma once
// MosaicPlaneValues: the mosaic plane's parameter values as the host hands them out, read once per
// render by the render entry (mosaic_plane_host.cpp) and converted into the pass's units by
// mosaic_plane_settings (mosaic_plane_render.h). Angles are in degrees, "origin" in pixels of the
// shared frame, "alter" 1-based.
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (mosaic_plane_parameters.cpp) takes its defaults from a default record, so a default
// record renders the plug-in as a fresh instance does (with the origin still to be placed).

// Values of "alter": what the offset layer changes per pixel.
constexpr int mosaic_alter_size = 1;
constexpr int mosaic_alter_rotation = 2;
constexpr int mosaic_alter_plane = 3;
constexpr int mosaic_alter_axis = 4;

struct MosaicPlaneValues {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double orientation = 0.0;
    double resolution = 15.0;
    double origin_offset_x = 0.0;
    double origin_offset_y = 0.0;
    double rotation_offset_x = 0.0;
    double rotation_offset_y = 0.0;
    double aspect = 0.0;
    double shear_axis = 0.0;  // "share axis"
    double shear_strength = 0.0;
    double plane = 0.0;
    double z_axis = 0.0;
    int antialias = 1;  // "antialis"
    int alter = mosaic_alter_size;
    double offset_scale = 1.0;
};
