#pragma once
// The region hook of the effects that may read any source pixel for any output pixel (the zoom
// rotator and the glass sphere map each output pixel to a position anywhere in an image, the
// mosaic plane averages tiles that reach beyond any window): they ask the host for the whole
// source, whatever part of the output is rendered.
//
// An effect host calls it from its adjust_region override:
//
//     void adjust_region(const std::string& clip_name, PixelRect& region,
//                        PixelRect source_bounds, ClipGeometry*, ClipGeometry*,
//                        ClipGeometry) override
//     {
//         request_whole_source(*this, clip_name, region, source_bounds);
//     }
//
// For the source clip (the host's source_clip_name, compared in full) the region becomes the
// source bounds; any other clip keeps its region, so the output's region of definition stays the
// source's. The binding gives every connected layer clip the source's region, so layers come
// whole too.

#include <string>

#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"

inline void request_whole_source(QuorvaneHost& host, const std::string& clip_name,
                                 PixelRect& region, const PixelRect& source_bounds)
{
    if (clip_name == host.source_clip_name())
        region = source_bounds;
}
