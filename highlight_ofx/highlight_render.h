#pragma once
// The highlight bloom's render, below the OpenFX binding: converts the parameter values
// (highlight_settings), picks the path from the source's depth, wraps the images in views of that
// depth and runs HighlightEffect (highlight_effect.h).
//
// Statuses: the pipeline's status unchanged (status_ok, out of memory, abort); status_ok without
// rendering for a source depth other than 8, 16 or 32 bits; status_unusable_output
// (imaging/pixel_dispatch.h) without writing when the output cannot be written at the source's
// depth (another depth, no data, rows overlapping), so a frame the plug-in did not render is never
// reported as rendered.
//
// Layers: "selection layer" is used when its image is valid and of the source's depth; any other
// layer image (not connected, no data, another depth) is ignored and the highlights are selected
// from the source itself.

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "highlight_ofx/highlight_values.h"
#include "imaging/pixel_dispatch.h"

// Name of the layer (and of its input clip) the colour-range selection measures.
extern const char* const highlight_selection_layer;  // "selection layer"

int render_highlight(QuorvaneHost& host, const HighlightValues& values,
                     const ImageDescriptor& source, const ImageDescriptor& output,
                     const LayerMap& layers);
