#include "framework/plugin_identity.h"

#include <array>

const char* const plugin_vendor_prefix = "org.quorvane";
const char* const plugin_grouping = "Quorvane";

std::string plugin_identifier(const std::string& key)
{
    return std::string(plugin_vendor_prefix) + ".openFX." + key;
}

std::string PluginIdentity::unique_id() const
{
    return identifier + std::to_string(plugin_version_major) +
           std::to_string(plugin_version_minor);
}

namespace {

PluginIdentity make_identity(const char* key, const char* label, const char* description,
                             const char* log_file_name, bool overlay, const char* layer_clip)
{
    PluginIdentity identity;
    identity.key = key;
    identity.identifier = plugin_identifier(key);
    identity.label = label;
    identity.description = description;
    identity.log_file_name = log_file_name;
    identity.overlay = overlay;
    identity.layer_clip = layer_clip;
    return identity;
}

// In PluginKey order. The texts are the published ones, typos included ("Gererates", "glas").
const std::array<PluginIdentity, 7>& identity_table()
{
    static const std::array<PluginIdentity, 7> table = {
        make_identity("RadialBlur", "QV Radial Blur",
                      "Orvyn 'RadialBlur' - Gererates a Radial Blur using selected footage.",
                      "quorvane/radial_blur_ofx.log", true, "selection layer"),
        make_identity("Volumetrics", "QV Volumetrics",
                      "Orvyn 'Volumetrics' - Gererates a fake Volumetrics Light.",
                      "quorvane/volumetrics_ofx.log", true, "selection layer"),
        make_identity("BoxBlur", "QV Box Blur",
                      "Orvyn 'Box Blur' - Creates a simple or abberated box blur.",
                      "quorvane/box_blur_ofx.log", false, "offset layer"),
        make_identity("Highlight", "QV Highlight",
                      "Orvyn 'Highlight' - Simulates a highlight bloom on selected picture parts.",
                      "quorvane/highlight_ofx.log", false, "selection layer"),
        make_identity("Glassphere", "QV Glas Sphere",
                      "Orvyn 'Glas Sphere' - Generates a glas sphere with lighting.",
                      "quorvane/glassphere_ofx.log", true, "refraction layer"),
        make_identity("MosaicPlane", "QV Mosaic Plane",
                      "Orvyn 'Mosaic Plane' - Generates a Mosaic Effect on a virtual plane.",
                      "quorvane/mosaic_plane_ofx.log", true, "offset layer"),
        make_identity("RetroTwirl", "QV Retro Twirl", "Orvyn 'Retro Twirl' aka Zoom Rotator",
                      "quorvane/retro_twirl_ofx.log", true, "alternative layer"),
    };
    return table;
}

}  // namespace

const PluginIdentity& plugin_identity(PluginKey key)
{
    return identity_table()[static_cast<std::size_t>(key)];
}
