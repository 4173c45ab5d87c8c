#include "box_blur_ofx/box_blur_identity.h"

// The published texts, typos included ("abberated").
const PluginIdentity box_blur_identity = make_plugin_identity(
    "BoxBlur", "QV Box Blur",
    "Orvyn 'Box Blur' - Creates a simple or abberated box blur.",
    "quorvane/box_blur_ofx.log", false, "offset layer");
