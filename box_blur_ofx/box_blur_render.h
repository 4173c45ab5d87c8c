#pragma once
// The box blur's render, below the OpenFX binding: picks the depth from the source, wraps the
// images in views, turns the parameter values into the effect's settings and runs BoxBlurEffect
// (box_blur_effect.h).
//
// Statuses: the filter's status unchanged (status_ok, out of memory, abort); status_ok without
// rendering for a source depth other than 8, 16 or 32 bits; status_unusable_output without
// writing when the output (or the source) cannot be used at the source's depth (another depth,
// no data, rows overlapping), so a frame the plug-in did not render is never reported rendered.
//
// Layer: "offset layer" is used when its image is valid and of the source's depth; an image that
// is not connected, has no data or another depth is read as no layer (the plain blur, or the
// aberration blur at full radius), never at the wrong pixel size.

#include "box_blur_ofx/box_blur_values.h"
#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"

// Name of the layer (and of its input clip) that scales the box per pixel.
extern const char* const box_blur_offset_layer;  // "offset layer"

int render_box_blur(QuorvaneHost& host, const BoxBlurValues& values, const ImageDescriptor& source,
                    const ImageDescriptor& output, LayerMap& layers);
