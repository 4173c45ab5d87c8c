#pragma once
// The glass sphere's render, below the OpenFX binding: converts the parameter values
// (glassphere_settings), picks the path from the source's depth, wraps the images in views of that
// depth and runs GlassphereFilter (glassphere_filter.h) as the frame's pass (frame_pass of
// frame_passes).
//
// The sphere refracts the "refraction layer" image when the layer's image can be read at the
// source's depth, else the source itself.
//
// Statuses: the filter's status unchanged (status_ok, or the abort a progress call reported);
// status_ok without rendering for a source depth other than 8, 16 or 32 bits;
// status_unusable_output (imaging/pixel_dispatch.h) without writing when the output cannot be
// written at the source's depth (another depth, no data, rows overlapping), so a frame the plug-in
// did not render is never reported as rendered.

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "glas_sphere_ofx/glassphere_values.h"
#include "imaging/pixel_dispatch.h"

// Name of the layer (and of its input clip) the sphere refracts.
extern const char* const glassphere_refraction_layer;  // "refraction layer"

int render_glassphere(QuorvaneHost& host, const GlassphereValues& values,
                      const ImageDescriptor& source, const ImageDescriptor& output,
                      const LayerMap& layers);
