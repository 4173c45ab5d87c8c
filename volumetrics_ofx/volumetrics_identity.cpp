#include "volumetrics_ofx/volumetrics_identity.h"

// The published texts, typos included ("Gererates").
const PluginIdentity volumetrics_identity = make_plugin_identity(
    "Volumetrics", "QV Volumetrics",
    "Orvyn 'Volumetrics' - Gererates a fake Volumetrics Light.",
    "quorvane/volumetrics_ofx.log", true, "selection layer");
