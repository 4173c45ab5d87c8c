#include "mosaic_plane_ofx/mosaic_plane_identity.h"

// The published texts.
const PluginIdentity mosaic_plane_identity = make_plugin_identity(
    "MosaicPlane", "QV Mosaic Plane",
    "Orvyn 'Mosaic Plane' - Generates a Mosaic Effect on a virtual plane.",
    "quorvane/mosaic_plane_ofx.log", true, "offset layer");
