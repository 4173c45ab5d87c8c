#pragma once
// What a property the host leaves out means to the plug-ins, and in what units a host states
// its regions.
//
// The support layer answers a property the host does not know by throwing
// OFX::Exception::PropertyUnknownToHost, which ends the action with kOfxStatErrMissingHostFeature.
// That is right for what an effect cannot do without, and wrong where the omission is harmless:
// some hosts (editors whose project is simply the frame) state clip connection only for the
// clips they feed and keep no project geometry on the instance, and every render would then fail
// for nothing. The binding reads those few properties here, each with the meaning its absence
// has; whatever the host does state is taken as it is, so renders in hosts that state everything
// do not change. Every other property keeps the support layer's throw.
//
// - An optional clip (a layer) whose host does not say whether it is connected is not connected,
//   as if the property said 0. The source is not optional: its connection is read as stated.
// - The project size and offset, each when left out, come from the "Source" clip's region of
//   definition at the given time: what a host that states them gives when the project is the
//   frame. The project pixel aspect, when left out, is the source clip's (the support layer reads
//   that as 1 when the clip does not say either), since canonical x counts in its units; one
//   that is zero, negative or not finite is 1. The region is asked for only when a value is left
//   out, or to read its units (below); a host that cannot give it where a value is left out ends
//   the caller's action with its exception.
//
// Regions in pixels of the scaled frame. Editors of the same kind preview below full size by
// scaling the frame to whole pixels and passing the scaled size over the full size as the render
// scale, per axis; and some of them state the source clip's region of definition in pixels of
// that scaled frame (times the pixel aspect) instead of canonical coordinates, which at render
// scale s are 1/s times as large. A project taken from that region is then s times too small and
// every point lands at s times its place, so the effect moves when the user changes the preview
// size. The host cannot be asked which units it means, and its name says nothing (a later
// version may state canonical regions), so the render reads the units from what it holds: a host
// that follows the standard hands a full source image at render scale s < 1 with bounds s times
// its region, rounded; a region equal to the image's bounds (x times the pixel aspect) while
// s < 1 can only be in pixels of the scaled frame. Then that region, and a project taken from
// it, are read in canonical units: divided by the render scale, per axis, and a quotient within
// rounding of a whole number of full-size pixels taken as that number, since the scale itself is
// a quotient of whole sizes. A project size the host states equal to that scaled region is read
// the same way; one that differs is taken as stated. Where the two readings cannot be told apart
// (scaling a frame of the bounds' size rounds back to the same size: a frame of a few pixels, a
// scale near 1), the standard reading stands. To be misread, a host that states canonical
// regions would have to hand its source unscaled while passing a render scale that shrinks it,
// which the standard does not allow (an image at scale s lies within s times its region). The
// evidence needs the whole source, which every effect here asks for; a host that hands a part
// of it keeps the standard reading. Only the point conversion of a render applies this (it
// holds the source image); everything else that uses the render scale reads it as the standard
// says.

#include <optional>

#include "ofxsImageEffect.h"

// `read()`, or `fallback()` when the host answers that it does not know the property `read`
// reads.
template <class Read, class Fallback>
auto stated_or(Read&& read, Fallback&& fallback) -> decltype(read())
{
    try {
        return read();
    } catch (const OFX::Exception::PropertyUnknownToHost&) {
        return fallback();
    }
}

// Connected, or not connected when the host does not say: for optional clips only.
bool optional_clip_connected(const OFX::Clip& clip);

// The project a point parameter is normalised to: canonical = normalised x size + offset, per
// axis; canonical x over pixel_aspect counts pixels.
struct ProjectGeometry {
    OfxPointD size{0.0, 0.0};
    OfxPointD offset{0.0, 0.0};
    double pixel_aspect = 1.0;
};

// The instance's project at `time`, with the fallbacks above.
ProjectGeometry project_geometry(OFX::ImageEffect& effect, double time);

// The source image a render holds: its bounds in pixels, its render scale per axis (the true
// scale, whatever way the host reports it) and its pixel aspect.
struct RenderedSource {
    OfxRectI bounds{0, 0, 0, 0};
    OfxPointD render_scale{1.0, 1.0};
    double pixel_aspect = 1.0;
};

// The instance's project at `time` as the render of `source` reads it: as above, in canonical
// units where the host states its regions in pixels of the scaled frame. A host that states its
// project but gives no region keeps the project as stated.
ProjectGeometry project_geometry(OFX::ImageEffect& effect, double time,
                                 const RenderedSource& source);

// The rule itself, on the values as read.

// Whether `region`, the source clip's region of definition, can only be in pixels of the frame
// `source` was rendered at: equal to its bounds (x times the pixel aspect), at a render scale
// at which a host following the standard, however it rounds, hands a frame of that size over
// smaller on at least one axis.
bool region_in_scaled_pixels(const OfxRectD& region, const RenderedSource& source);

// What a host states of its project; an empty value is one it leaves out.
struct StatedProject {
    std::optional<OfxPointD> size;
    std::optional<OfxPointD> offset;
    double pixel_aspect = 1.0;  // already with its fallback
};

// The project from what the host states and the source clip's `region`, which stands in for
// what it leaves out; with `source` (a render's), in canonical units where the region is in
// pixels of the scaled frame.
ProjectGeometry read_project(const StatedProject& stated, const OfxRectD& region,
                             const RenderedSource* source);
