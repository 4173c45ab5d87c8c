#pragma once
// The identity of the radial blur, the one plug-in of libstreak_fx: its key, label, description,
// log file, overlay flag and layer clip. Hosts store projects under the identifier, so these texts
// never change.

#include "framework/plugin_identity.h"

extern const PluginIdentity radial_blur_identity;
