#include "retro_twirl_ofx/retro_twirl_identity.h"

// The published texts.
const PluginIdentity retro_twirl_identity = make_plugin_identity(
    "RetroTwirl", "QV Retro Twirl", "Orvyn 'Retro Twirl' aka Zoom Rotator",
    "quorvane/retro_twirl_ofx.log", true, "alternative layer");
