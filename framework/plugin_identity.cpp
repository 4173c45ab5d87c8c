/*
 * Builds the identifier and unique id strings from the vendor prefix and an effect key, and fills
 * a PluginIdentity from the texts the effect supplies.
 */
#include "framework/plugin_identity.h"

const char* const plugin_vendor_prefix = "org.quorvane";
const char* const plugin_grouping = "Quorvane";

std::string plugin_identifier(const std::string& key)
{
    return std::string(plugin_vendor_prefix) + ".openFX." + key;
}

std::string PluginIdentity::unique_id() const
{
    // The version numbers are appended with no separator. For the key "RadialBlur" this gives
    // "org.quorvane.openFX.RadialBlur12".
    return identifier + std::to_string(plugin_version_major) +
           std::to_string(plugin_version_minor);
}

PluginIdentity make_plugin_identity(const char* key, const char* label, const char* description,
                                    const char* log_file_name, bool overlay,
                                    const char* layer_clip)
{
    PluginIdentity identity;
    identity.key = key;
    // The identifier is derived from the key here rather than passed in, so the two always agree.
    identity.identifier = plugin_identifier(key);
    identity.label = label;
    identity.description = description;
    identity.log_file_name = log_file_name;
    identity.overlay = overlay;
    identity.layer_clip = layer_clip;
    return identity;
}
