#pragma once
// The mosaic plane's "origin" handle: the framework's point overlay bound to this effect's
// instance class, and the descriptor the factory installs (on every host but Nuke).

#include "framework/ofx/point_interact.h"
#include "mosaic_plane_ofx/mosaic_plane_host.h"

using MosaicPlaneInteract = OriginInteract<MosaicPlaneOFXHost>;
using MosaicPlaneOverlayDescriptor = OriginOverlayDescriptor<MosaicPlaneOFXHost>;
