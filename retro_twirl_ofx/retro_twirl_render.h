#pragma once
// The zoom rotator's render, below the OpenFX binding: converts the parameter values, picks the
// depth from the source, wraps the images in views and runs RetroTwirlFilter
// (retro_twirl_filter.h) as the frame's pass (frame_pass of frame_passes).
//
// Conversion (retro_twirl_settings): "origin" minus the source's corner; "repeat x/y" + 0.5;
// "orientation", "plane" and "shear axis" times pi/180, "z axis" times -pi/180; the inverse of
// "size" (infinite for 0); the pixel scales output pixel aspect / render scale x and
// 1 / render scale y, each rounded to single precision. Values a host may only send against the
// parameters' contract are brought back into it, so that the filter neither divides by zero nor
// writes anything but finite floats: "antialias" into its range 1 .. 999, a "falloff curve"
// below 0 (or NaN) to 0, the outside colour's channels into +-1e19 (NaN to 0), a choice outside
// the three options to "repeated image".
//
// Images: the plane shows the "alternative layer" when its image is valid at the source's depth,
// else the source; the origin stays measured from the source, and the layer's own corner plays
// no part (its pixels are addressed from its top-left). A mapped image without pixels makes every
// sample miss: the output is the outside colour.
//
// Statuses: the filter's status unchanged (status_ok, abort); status_ok without rendering for a
// source depth other than 8, 16 or 32 bits; status_unusable_output (pixel_dispatch.h) without
// writing when the output cannot be written at the source's depth.

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "imaging/pixel_dispatch.h"
#include "retro_twirl_ofx/retro_twirl_settings.h"
#include "retro_twirl_ofx/retro_twirl_values.h"

// Name of the layer (and of its input clip) the plane shows instead of the source.
extern const char* const retro_twirl_alternative_layer;  // "alternative layer"

// Largest magnitude an outside colour channel keeps: its square (a colour premultiplied by an
// alpha as large) stays within single precision.
constexpr double retro_twirl_outside_color_limit = 1e19;

// Bounds of "antialias", its hard range.
constexpr int retro_twirl_min_antialias = 1;
constexpr int retro_twirl_max_antialias = 999;

RetroTwirlSettings retro_twirl_settings(const RetroTwirlValues& values,
                                        const ImageDescriptor& source,
                                        const ImageDescriptor& output);

int render_retro_twirl(QuorvaneHost& host, const RetroTwirlValues& values,
                       const ImageDescriptor& source, const ImageDescriptor& output,
                       LayerMap& layers);
