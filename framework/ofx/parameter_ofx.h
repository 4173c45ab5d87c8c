#pragma once
// The OpenFX side of the parameter layer: the link from a value object to its instance, and the
// describe walk that turns an effect's definitions into host parameters, pages, groups and clips.
//
// The describe walk is the only place where definitions reach the host, so the names, types,
// defaults, ranges and option lists that hosts store in projects are fixed here.
//
// Layout. A host that reports a positive page count and a positive row and column count (and is
// not the Fusion host) gets pages: the first named after the plug-in label, the next ones after
// the label, " Page " and the page number. Each column takes `rows` counted entries and is closed
// by a skip-column marker; after `columns` columns a new page begins, but never beyond the host's
// page count: what does not fit stays on the last page. Groups become label rows there. Without
// pages, groups become host groups and parent the entries inside them.
//
// Ranges. Floats and angles get their display and hard ranges; "Autodesk Toxik" gets the hard
// range as display range, and it and "Assimilator" get a slider increment (slider_increment).

#include <string>

#include "framework/quorvane_host.h"

class OFXHost;

namespace OFX {
class ImageEffectDescriptor;
}

// The instance a value object belongs to (null until OFXHost::bind_parameters). Only the point
// reads it: for the current time, the "Source" clip and the project geometry.
struct xParameterBaseOFX {
    OFXHost* host = nullptr;
};

// What the walk needs to know of the host: its name ("OfxPropName") and its page layout.
struct DescribeHost {
    std::string name;
    int max_pages = 0;  // "OfxParamHostPropMaxPages"
    int rows = 0;       // "OfxParamHostPropPageRowColumnCount" [0]
    int columns = 0;    // "OfxParamHostPropPageRowColumnCount" [1]
};

// The current host's values; all empty or 0 before the host described itself.
DescribeHost current_describe_host();

// Whether the walk lays entries out on pages for this host. Negative or zero counts never mean
// pages: some hosts report -1 for "no limit" or leave the values unset.
bool uses_pages(const DescribeHost& host);

// Slider increment for a display span: the first of 1e-7, 5e-7, 1e-6, 5e-6, ... (alternately
// times 5 and times 2) that cuts the span into at most 500 steps, where a value 5 x 10^k must
// give fewer than 500 (span 2.5 gives 0.01). A span of 0 or less, or one that is not finite,
// gives 1e-7: the series has no finite answer for an unbounded span.
double slider_increment(double display_span);

// Defines the "Source" and "Output" clips: RGBA only, no tiles, not masks; the source without
// temporal access.
void describe_clips(OFX::ImageEffectDescriptor& desc);

// Defines one host item per definition of `list` that is not excluded, in list order.
void describe_parameters(OFX::ImageEffectDescriptor& desc, const ParameterList& list,
                         const std::string& plugin_label);
