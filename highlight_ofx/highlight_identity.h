#pragma once
// The identity of the highlight bloom, the one plug-in of libbloom_fx: its key, label, description,
// log file, overlay flag and layer clip. Hosts store projects under the identifier, so these texts
// never change.

#include "framework/plugin_identity.h"

extern const PluginIdentity highlight_identity;
