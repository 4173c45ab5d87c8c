// What the test host says about itself: the host descriptor settings a plug-in reads at load.
//
// Profiles let one test act as any application: the plug-ins recognise a few hosts by their
// `OfxPropName` and lay out pages by the page limits, so those are plain settings here. A few
// switches say what a host leaves out of the property sets it hands over, how it hands images
// over and how it renders below full size, so that a test meets a plug-in the way that host
// does; a property left out is one the host never defines, and the property suite answers
// kOfxStatErrUnknown for it.
#pragma once

#include <string>
#include <vector>

#include "host/testhost/host_image.h"

namespace testhost {

struct HostProfile {
    std::string name = "org.quorvane.testhost";  // kOfxPropName, compared by plug-ins
    std::string label = "Quorvane test host";     // kOfxPropLabel
    std::vector<int> api_version{1, 4};
    std::vector<int> version{1, 0, 0};
    std::string version_label = "1.0";
    int max_pages = 10;         // kOfxParamHostPropMaxPages (-1 unlimited, 0 no paged layout)
    int page_rows = 20;         // kOfxParamHostPropPageRowColumnCount [0]
    int page_columns = 2;       // kOfxParamHostPropPageRowColumnCount [1]
    int max_parameters = -1;    // kOfxParamHostPropMaxParameters
    bool is_background = false;
    bool supports_overlays = true;
    bool supports_multi_resolution = true;
    bool supports_tiles = true;
    bool temporal_clip_access = true;
    bool multiple_clip_depths = false;
    bool multiple_clip_pars = false;
    bool setable_frame_rate = false;
    bool setable_fielding = false;
    bool custom_interact = false;
    bool string_animation = true;
    bool choice_animation = true;
    bool boolean_animation = true;
    bool custom_animation = true;
    int sequential_render = 0;
    std::vector<std::string> contexts{"OfxImageEffectContextFilter",
                                      "OfxImageEffectContextGeneral"};
    std::vector<std::string> depths{"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"};
    std::vector<std::string> components{"OfxImageComponentRGBA", "OfxImageComponentAlpha"};
    // Optional suites; turning one off makes fetchSuite answer NULL for it.
    bool provide_progress_suite = true;
    bool provide_timeline_suite = true;
    bool provide_message_suite_v2 = true;
    bool provide_interact_suite = true;

    // kOfxImageClipPropConnected on every clip, or only on "Source", "Output" and "Mask".
    bool connected_on_every_clip = true;
    // kOfxImageEffectPropProjectSize, ...Offset and ...Extent on the instance.
    bool project_geometry_on_instance = true;
    // Every input image is handed over unpremultiplied, and the output asked for so, with the
    // clips and images saying "OfxImageUnPreMultiplied"; the host refuses anything else.
    bool straight_images_only = false;
    // How the host's frame buffers keep their rows in memory. An OpenFX image's data is always
    // its bottom row (bounds y1), the next row up row-bytes away; a host whose buffers hold the
    // picture's top row first hands that last row over with negative row bytes.
    RowOrder row_order = RowOrder::BottomUp;
    // How the host renders below full size. The standard way passes the scale asked for; a host
    // that scales the frame to whole pixels passes the scaled size over the full size, per axis
    // (a 97-pixel-wide frame at half size is 49 pixels wide, at render scale 49/97).
    bool whole_pixel_render_scale = false;
    // Clip regions of definition (and the regions a plug-in answers with) in pixels of the frame
    // the host hands over, x times the pixel aspect, instead of canonical coordinates, which at
    // render scale s are 1/s times as large; the project, where the host computes one, is that
    // frame.
    bool regions_in_frame_pixels = false;

    // The plain test host, and hosts the plug-ins tell apart by name.
    static HostProfile generic();
    static HostProfile nuke();         // "uk.co.thefoundry.nuke"
    static HostProfile fusion();       // "com.eyeonline.Fusion"
    static HostProfile toxik();        // "Autodesk Toxik"
    static HostProfile assimilator();  // "Assimilator"
    // The multimedia framework under several video editors, by what it hands over rather than
    // by name: the connected property only on "Source", "Output" and "Mask", no project
    // geometry, straight 8- or 16-bit images in top-down buffers; below full size, frames
    // scaled to whole pixels and regions in their pixels.
    static HostProfile mlt();
    // One of the names above (short names "generic", "nuke", "fusion", "toxik", "assimilator",
    // "mlt" or the host ids); any other text gives the generic profile under that host id.
    static HostProfile by_name(const std::string& name);

    // Whether the host hands images over at `depth`.
    bool offers(PixelDepth depth) const;
    // "8 and 16": the bits of the depths the host hands over.
    std::string offered_bits() const;

    // A frame of `full` pixels rendered at the scale asked for, `scale`, as this host renders
    // it: its render scale, its bounds at that scale, and the project it computes for it
    // (canonical: the full frame, x times `pixel_aspect`; in frame pixels: the scaled frame).
    struct ScaledFrame {
        OfxPointD render_scale{1.0, 1.0};
        OfxRectI bounds{0, 0, 0, 0};
        OfxPointD project_size{0.0, 0.0};
    };
    ScaledFrame frame_at(const OfxRectI& full, OfxPointD scale, double pixel_aspect) const;
};

}  // namespace testhost
