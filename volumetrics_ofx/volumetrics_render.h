#pragma once
// The volumetric light's render, below the OpenFX binding: picks the depth from the source, wraps
// the images in views, converts the parameter values and runs VolumetricsEffect
// (volumetrics_effect.h).
//
// Statuses: the pipeline's status unchanged (status_ok, out of memory, abort); status_ok without
// rendering for a source depth other than 8, 16 or 32 bits; volumetrics_status_unusable_output
// without writing when the output cannot be written at the source's depth (another depth, no
// data, rows overlapping), so a frame the plug-in did not render is never reported as rendered.
//
// Layers: "selection layer" is used when its image is valid and of the source's depth; any other
// layer image (not connected, no data, another depth) is ignored and the selection is measured
// on the source.

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "imaging/pixel_dispatch.h"
#include "volumetrics_ofx/volumetrics_values.h"

// The failure an output the render cannot write ends with (imaging/pixel_dispatch.h).
constexpr int volumetrics_status_unusable_output = status_unusable_output;

// Name of the layer (and of its input clip) the colour-range selection measures.
extern const char* const volumetrics_selection_layer;  // "selection layer"

int render_volumetrics(QuorvaneHost& host, const VolumetricsValues& values,
                       const ImageDescriptor& source, const ImageDescriptor& output,
                       LayerMap& layers);
