#pragma once
// What a property the host leaves out means to the plug-ins.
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
//   out; a host that cannot give it either ends the caller's action with its exception.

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
