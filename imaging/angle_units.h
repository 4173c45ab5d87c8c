// Degrees as the parameters give them, radians as the maths takes them.
#pragma once

// The double nearest pi / 180. Render entries multiply by it (a product, not a division by 180),
// as the angles of every effect were tuned with.
constexpr double radians_per_degree = 0.017453292519943295;
