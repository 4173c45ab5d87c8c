// What the test host says about itself: the host descriptor settings a plug-in reads at load.
//
// Profiles let one test act as any application: the plug-ins recognise a few hosts by their
// `OfxPropName` and lay out pages by the page limits, so those are plain settings here.
#pragma once

#include <string>
#include <vector>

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

    // The plain test host, and hosts the plug-ins tell apart by name.
    static HostProfile generic();
    static HostProfile nuke();         // "uk.co.thefoundry.nuke"
    static HostProfile fusion();       // "com.eyeonline.Fusion"
    static HostProfile toxik();        // "Autodesk Toxik"
    static HostProfile assimilator();  // "Assimilator"
    // One of the names above (short names "generic", "nuke", "fusion", "toxik", "assimilator"
    // or the host ids); any other text gives the generic profile under that host id.
    static HostProfile by_name(const std::string& name);
};

}  // namespace testhost
