#pragma once
// The identity of a Quorvane plug-in: what a plug-in library tells the host about itself.
//
// Every library holds exactly one plug-in, and each effect keeps its own identity in its folder
// (<stem>_identity.h), made with make_plugin_identity and handed to register_effect_plugin
// (ofx_host_factory.h). Its identifier is the vendor prefix, ".openFX." and the effect's key;
// hosts store projects under the identifier and the unique id (identifier followed by the major
// and minor version numbers), so none of these texts may ever change. Labels and descriptions
// are kept exactly as they were first published, spelling included.

#include <string>

// Reverse-domain prefix shared by the identifiers of all seven plug-ins.
extern const char* const plugin_vendor_prefix;  // "org.quorvane"

// Every plug-in is version 1.2 and sits in the host's "Quorvane" group.
constexpr unsigned int plugin_version_major = 1;
constexpr unsigned int plugin_version_minor = 2;
extern const char* const plugin_grouping;  // "Quorvane"

// The three integers every instance stores (nothing depends on their values).
constexpr int plugin_first_integer = 1;
constexpr int plugin_second_integer = 2;
constexpr int plugin_third_integer = 3;

struct PluginIdentity {
    std::string key;            // "RadialBlur", ...
    std::string identifier;     // vendor prefix + ".openFX." + key
    std::string label;          // "QV Radial Blur", shown by the host
    std::string description;    // stays with the factory; never sent to the host
    std::string log_file_name;  // below the home folder, e.g. "quorvane/radial_blur_ofx.log"
    bool overlay = false;       // describe installs the "origin" handle (not on the Nuke host)
    std::string layer_clip;     // name of the optional input clip of the plug-in's layer

    // identifier + major + minor, the id the host routes actions by ("...RadialBlur12").
    std::string unique_id() const;
};

// An effect's identity, its identifier formed from `key` by plugin_identifier.
PluginIdentity make_plugin_identity(const char* key, const char* label, const char* description,
                                    const char* log_file_name, bool overlay,
                                    const char* layer_clip);

// vendor prefix + ".openFX." + key; also used by test plug-ins that are not among the seven.
std::string plugin_identifier(const std::string& key);
