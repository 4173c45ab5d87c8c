#pragma once
// The mosaic plane's render, below the OpenFX binding: picks the depth from the source, wraps the
// images in views, converts the parameter values and runs FakeResolutionFilter
// (fake_resolution_filter.h), with the offset layer when it has pixels.
//
// Statuses: the filter's status unchanged (status_ok, out of memory, abort); status_ok without
// rendering for a source depth other than 8, 16 or 32 bits; status_unusable_output without
// writing when the output cannot be written at the source's depth.
//
// Layers: "offset layer" is recognised by its data pointer: an image with data is read when its
// depth is the source's and its rows can be read (whatever its valid flag says); one that is
// missing, has no pixels or another depth counts as no layer.

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "mosaic_plane_ofx/mosaic_plane_mapping.h"
#include "mosaic_plane_ofx/mosaic_plane_values.h"

// Name of the layer (and of its input clip) that modulates the mosaic per pixel.
extern const char* const mosaic_plane_offset_layer;  // "offset layer"

// The settings of a frame from the values and the source and output images:
//   origin: minus the source's corner (x, y), as doubles;
//   "orientation" and "z axis" x -pi/180 (-0.017453292519943295), "plane" and "share axis"
//     x pi/180;
//   "antialis" brought into 1 .. 999 (a faulty host's 0 would divide by zero, a huge value
//     would overflow the sample count);
//   pixel scales: output pixel aspect / render scale x and 1 / render scale y, each computed in
//     double and rounded to single precision;
//   the rest as read (the pass completes them).
MosaicPlaneSettings mosaic_plane_settings(const MosaicPlaneValues& values,
                                          const ImageDescriptor& source,
                                          const ImageDescriptor& output);

int render_mosaic_plane(QuorvaneHost& host, const MosaicPlaneValues& values,
                        const ImageDescriptor& source, const ImageDescriptor& output,
                        LayerMap& layers);
