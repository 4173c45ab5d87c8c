#include "radial_blur_ofx/radial_blur_identity.h"

// The published texts, typos included ("Gererates").
const PluginIdentity radial_blur_identity = make_plugin_identity(
    "RadialBlur", "QV Radial Blur",
    "Orvyn 'RadialBlur' - Gererates a Radial Blur using selected footage.",
    "quorvane/radial_blur_ofx.log", true, "selection layer");
