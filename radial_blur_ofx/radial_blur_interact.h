#pragma once
// The radial blur's "origin" handle: the framework's point overlay bound to this effect's
// instance class, and the descriptor the factory installs (on every host but Nuke).

#include "framework/ofx/point_interact.h"
#include "radial_blur_ofx/radial_blur_host.h"

using RadialBlurInteract = OriginInteract<RadialBlurOFXHost>;
using RadialBlurOverlayDescriptor = OriginOverlayDescriptor<RadialBlurOFXHost>;
