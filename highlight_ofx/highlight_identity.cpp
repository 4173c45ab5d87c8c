#include "highlight_ofx/highlight_identity.h"

// The published texts.
const PluginIdentity highlight_identity = make_plugin_identity(
    "Highlight", "QV Highlight",
    "Orvyn 'Highlight' - Simulates a highlight bloom on selected picture parts.",
    "quorvane/highlight_ofx.log", false, "selection layer");
