#pragma once
// The identity of the mosaic plane, the one plug-in of libtile_fx: its key, label, description, log
// file, overlay flag and layer clip. Hosts store projects under the identifier, so these texts
// never change.

#include "framework/plugin_identity.h"

extern const PluginIdentity mosaic_plane_identity;
