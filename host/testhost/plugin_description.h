// What a plug-in said about itself in its describe actions, in plain data for tests and JSON.
//
// Numbers of every numeric parameter type are doubles here (integers convert exactly); a
// parameter without a value (group, page, push button) has empty value vectors. `properties`
// keeps every property the plug-in set, for anything the plain fields leave out.
#pragma once

#include <string>
#include <vector>

#include "host/testhost/property_set.h"

namespace testhost {

struct ClipDescription {
    std::string name;
    std::string label;
    bool optional = false;
    bool is_mask = false;
    bool supports_tiles = true;
    bool temporal_access = false;
    std::string field_extraction;
    std::vector<std::string> components;
};

struct ParamDescription {
    std::string type;  // "OfxParamTypeDouble", ...
    std::string name;
    std::string label;
    std::string hint;
    std::string parent;              // enclosing group, "" at the root
    std::vector<std::string> pages;  // pages that list it as a child
    std::string script_name;
    bool enabled = true;
    bool animates = false;
    bool secret = false;
    bool persistant = true;
    bool evaluate_on_change = true;
    std::vector<double> default_numbers;  // numeric types, one per dimension
    std::string default_text;             // string types
    std::vector<double> min, max, display_min, display_max;
    std::vector<std::string> options;   // choice
    std::vector<std::string> children;  // page: children in placement order
    double increment = 0.0;             // double types
    int digits = 0;                     // double types
    std::string double_type;            // double types
    PropertySet properties;

    bool has_value() const;  // all but group, page and push button
};

struct ContextDescription {
    std::string context;
    std::vector<ClipDescription> clips;
    std::vector<ParamDescription> params;  // in definition order
    std::vector<std::string> page_order;   // kOfxPluginPropParamPageOrder

    const ParamDescription* param(const std::string& name) const;
    const ClipDescription* clip(const std::string& name) const;
};

struct EffectDescription {
    std::string identifier;
    unsigned version_major = 0;
    unsigned version_minor = 0;
    std::string label, short_label, long_label;
    std::string grouping;
    std::string description;
    std::vector<int> version;
    std::string version_label;
    std::vector<std::string> contexts;
    std::vector<std::string> depths;
    std::string render_thread_safety;
    bool single_instance = false;
    bool host_frame_threading = false;
    bool supports_tiles = true;
    bool supports_multi_resolution = true;
    bool temporal_clip_access = false;
    bool field_render_twice_always = true;
    bool multiple_clip_depths = false;
    bool multiple_clip_pars = false;
    bool has_overlay = false;
    std::vector<std::string> clip_preferences_slave_params;
    PropertySet properties;
};

}  // namespace testhost
