#pragma once
// The identity of the box blur, the one plug-in of libsmear_fx: its key, label, description, log
// file, overlay flag and layer clip. Hosts store projects under the identifier, so these texts
// never change.

#include "framework/plugin_identity.h"

extern const PluginIdentity box_blur_identity;
