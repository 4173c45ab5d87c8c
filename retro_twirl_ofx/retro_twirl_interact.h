#pragma once
// The zoom rotator's "origin" handle: the framework's point overlay bound to this effect's
// instance class, and the descriptor the factory installs (on every host but Nuke).

#include "framework/ofx/point_interact.h"
#include "retro_twirl_ofx/retro_twirl_host.h"

using RetroTwirlInteract = OriginInteract<RetroTwirlOFXHost>;
using RetroTwirlOverlayDescriptor = OriginOverlayDescriptor<RetroTwirlOFXHost>;
