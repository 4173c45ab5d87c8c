#pragma once
// The volumetric light's "origin" handle: the framework's point overlay bound to this effect's
// instance class, and the descriptor the factory installs (on every host but Nuke).

#include "framework/ofx/point_interact.h"
#include "volumetrics_ofx/volumetrics_host.h"

using VolumetricsInteract = OriginInteract<VolumetricsOFXHost>;
using VolumetricsOverlayDescriptor = OriginOverlayDescriptor<VolumetricsOFXHost>;
