#include "glas_sphere_ofx/glassphere_identity.h"

// The published texts, typos included ("glas").
const PluginIdentity glassphere_identity = make_plugin_identity(
    "Glassphere", "QV Glas Sphere",
    "Orvyn 'Glas Sphere' - Generates a glas sphere with lighting.",
    "quorvane/glassphere_ofx.log", true, "refraction layer");
