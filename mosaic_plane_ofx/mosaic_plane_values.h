#pragma once
// MosaicPlaneValues: the mosaic plane's parameter values as the host hands them out, read once per
// render by the render entry (mosaic_plane_host.cpp) and converted into the pass's units by
// mosaic_plane_settings (mosaic_plane_render.h). Angles are in degrees, "origin" in pixels of the
// shared frame, "alter" 1-based.
//
// The defaults are the parameters' defaults, so a default-constructed record renders the
// plug-in as a fresh instance does (with the origin still to be placed).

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
    int alter = 1;
    double offset_scale = 1.0;
};
