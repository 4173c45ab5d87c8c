#pragma once
// The glass sphere's "origin" handle: the framework's point overlay bound to this effect's
// instance class, and the descriptor the factory installs (on every host but Nuke).

#include "framework/ofx/point_interact.h"
#include "glas_sphere_ofx/glassphere_host.h"

using GlasSphereInteract = OriginInteract<GlassphereOFXHost>;
using GlasSphereOverlayDescriptor = OriginOverlayDescriptor<GlassphereOFXHost>;
